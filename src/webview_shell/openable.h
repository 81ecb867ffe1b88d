#pragma once

#include <string_view>

namespace quorvane::shell {

// Whether an address may be handed to the desktop's default handler: http, https, mailto and tel only,
// so a page can neither open local files nor start programs through a handler.
bool is_openable_address(std::string_view address);

} // namespace quorvane::shell
