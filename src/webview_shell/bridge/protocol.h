#pragma once

// The messages between the web-process extension and the application. Shared by both sides so that
// the names and the parameter layouts cannot drift apart.
namespace quorvane::bridge {

// Web process → application: "(sssb)": command, arguments as JSON text, the calling frame's address,
// whether the calling frame is the top frame.
inline constexpr const char* kInvokeMessage = "quorvane.invoke";
inline constexpr const char* kInvokeSignature = "(sssb)";

// Application → web process, as the reply: "(bs)": success, then the result as JSON text on success or
// the rejection message on failure.
inline constexpr const char* kReplyMessage = "quorvane.reply";
inline constexpr const char* kReplySignature = "(bs)";

} // namespace quorvane::bridge
