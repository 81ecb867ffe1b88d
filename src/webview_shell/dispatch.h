#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "webview_shell/bridge/protocol.h"
#include "webview_shell/command_dispatcher.h"
#include "webview_shell/facility.h"
#include "webview_shell/permissions.h"

namespace quorvane::shell {

class App;
class Window;

// Decides one call from a page: the permission check first, then the application's own command or
// the facility operation it names. A refused or unknown call changes nothing and gets a message that
// says why; the shell logs nothing. `reply` hears the outcome once, on the main thread: at once, or
// when the facility's operation answers later.
void dispatch_invocation(App& app, Window& window, const Invocation& call, const PermissionSet& permissions,
                         std::string_view https_origin, const CommandDispatcher& commands,
                         const std::vector<std::unique_ptr<Facility>>& facilities, Reply reply,
                         const std::function<bool(std::string_view)>* local_listener_ours = nullptr);

// A call as it arrives from the bridge, its arguments still JSON text.
struct BridgeMessage {
    std::string_view command;
    std::string_view args_json;
    // The address of the calling document, taken when the bridge was installed into it.
    std::string_view document_url;
    bool top_frame = false;
    // The serial of the window's document when the message arrived (page_documents.h).
    uint64_t document = 0;
};

// Decides a call straight off the bridge: a call from a document that is not the one shown in the
// window (`shown_url`, the address recorded when its load committed) or from a page that is not
// admitted is refused before its arguments are read, and arguments over the bridge's limit are never
// parsed (the web process refuses them too, but it is only as trustworthy as the pages it runs).
// Then as dispatch_invocation.
void dispatch_message(App& app, Window& window, const BridgeMessage& message, std::string_view shown_url,
                      const PermissionSet& permissions, std::string_view https_origin,
                      const CommandDispatcher& commands,
                      const std::vector<std::unique_ptr<Facility>>& facilities, Reply reply,
                      const std::function<bool(std::string_view)>* local_listener_ours = nullptr);

} // namespace quorvane::shell
