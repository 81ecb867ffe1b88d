#pragma once

// What a start asks of the shell through its command line: to quit the running shell, or to write to a
// `mailto:` address (the desktop entry hands the address over as `%u`). Read by the executable before
// it claims the single instance, so that a refused argument ends the start before it hands anything
// over, and again by the running shell from what a later start handed over.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorvane::app {

inline constexpr const char* kQuitOption = "--quit";

struct StartRequest {
    bool quit = false;
    // The first `mailto:` URL among the arguments, as given.
    std::optional<std::string> mailto;
    bool operator==(const StartRequest&) const = default;
};

// Reads the arguments of a start (without the program's name). Everything but `--quit` and `mailto:`
// URLs is ignored, as it always was; of several `mailto:` URLs the first counts. A `mailto:` URL with a
// control character or bytes that are not UTF-8 is refused with the reason.
[[nodiscard]] Result<StartRequest> read_start_request(const std::vector<std::string>& args);

// The arguments that carry `request` to the running shell.
std::vector<std::string> handover_arguments(const StartRequest& request);

// The script that tells the page the user asked to write to `address`: the window event
// `quorvane:mailto` with the address as its detail.
std::string mailto_event_script(const std::string& address);

} // namespace quorvane::app
