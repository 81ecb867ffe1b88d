#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "webview_shell/commands.h"
#include "webview_shell/facility.h"
#include "webview_shell/permissions.h"

namespace quorvane::shell {

class App;
class Window;

// Decides one call from a page: the permission check first, then the application's own command or
// the facility operation it names. A refused or unknown call changes nothing and gets a message that
// says why; the shell logs nothing.
CommandResult dispatch_invocation(App& app, Window& window, const Invocation& call, const PermissionSet& permissions,
                                  std::string_view https_origin, const CommandDispatcher& commands,
                                  const std::vector<std::unique_ptr<Facility>>& facilities);

} // namespace quorvane::shell
