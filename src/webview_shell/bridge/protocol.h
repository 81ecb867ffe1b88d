#pragma once

#include <cstddef>

// The messages between the web-process extension and the application. Shared by both sides so that
// the names and the parameter layouts cannot drift apart.
namespace quorvane::bridge {

// Web process → application: "(sssbt)": command, arguments as JSON text, the address of the calling
// document when the bridge was installed into it, whether the calling frame is the top frame, and the
// number the extension gave that document then (random, never 0).
inline constexpr const char* kInvokeMessage = "quorvane.invoke";
inline constexpr const char* kInvokeSignature = "(sssbt)";

// Application → web process: "(ts)": a document's number (as its calls carry it) and a script, which
// runs in the top frame only while that document is the one shown there; otherwise it is dropped. No
// reply. However the application's view of the page lags behind the web process (a load that has
// committed there but not yet been reported), a script never reaches the next document.
inline constexpr const char* kDeliverMessage = "quorvane.deliver";
inline constexpr const char* kDeliverSignature = "(ts)";

// Application → web process, as the reply: "(bs)": success, then the result as JSON text on success or
// the rejection message on failure.
inline constexpr const char* kReplyMessage = "quorvane.reply";
inline constexpr const char* kReplySignature = "(bs)";

// Application → web process: no parameters. Answered, with a reply of the same name and no parameters,
// at the page's second animation frame after it arrives: the first frame's rendering has been drawn
// and sent to the application by then, ahead of the reply on the same channel. Never answered while the
// page shows no frames (hidden) or once its document is gone.
inline constexpr const char* kFirstFrameMessage = "quorvane.first-frame";

// Web process → application: no parameters, no reply. The user has put the focus into an editable
// field (a text input, a text area or editable content) of the page, in any frame; sent at most once per
// document. The spell checker's dictionaries are loaded only then: a mail window that is only read
// never pays for them.
inline constexpr const char* kEditingMessage = "quorvane.editing";

// The web process refuses a call beyond these before sending it (the application checks them again).
inline constexpr std::size_t kMaxArgumentsBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxCommandBytes = 256;
inline constexpr const char* kArgumentsTooLarge = "arguments larger than 16 MiB";
inline constexpr const char* kCommandTooLong = "command name longer than 256 bytes";

} // namespace quorvane::bridge
