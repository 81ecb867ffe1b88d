/*
 * Turns a start's arguments into a request and back again, and builds the script that passes a
 * mail address to a page.
 */
#include "app/start_request.h"

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace quorvane::app {
namespace {

constexpr std::string_view kMailtoScheme = "mailto:";

bool is_mailto(std::string_view arg) {
    if (arg.size() < kMailtoScheme.size())
        return false;
    // Only the argument is lowered, as the constant is lower case already: "MailTo:x" matches too.
    for (size_t i = 0; i < kMailtoScheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(arg[i])) != kMailtoScheme[i])
            return false;
    return true;
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F).
bool has_control_character(std::string_view utf8) {
    for (size_t i = 0; i < utf8.size();) {
        // Bytes that cannot be decoded count as a control character, which also ends the loop, as
        // they give no length to advance by.
        const auto point = text::code_point_at(utf8, i);
        if (!point)
            return true;
        // Compares code points, not bytes: U+0085 (C2 85) is caught, while U+00C9 (C3 89) passes
        // although its second byte lies in the same range.
        if (point->value < 0x20 || (point->value >= 0x7f && point->value <= 0x9f))
            return true;
        i += point->length;
    }
    return false;
}

} // namespace

Result<StartRequest> read_start_request(const std::vector<std::string>& args) {
    StartRequest request;
    for (const std::string& arg : args) {
        if (arg == kQuitOption) {
            request.quit = true;
            continue;
        }
        // Once an address is kept, later ones are skipped unchecked, so a malformed second one
        // causes no error; a later --quit still counts.
        if (!is_mailto(arg) || request.mailto)
            continue;
        if (!text::is_valid_utf8(arg))
            return make_error("the mail address is refused: it is not UTF-8 text");
        if (has_control_character(arg))
            return make_error("the mail address is refused: it holds a control character");
        request.mailto = arg;
    }
    return request;
}

std::vector<std::string> handover_arguments(const StartRequest& request) {
    std::vector<std::string> args;
    if (request.quit)
        args.emplace_back(kQuitOption);
    if (request.mailto)
        args.push_back(*request.mailto);
    return args;
}

// The address must be valid UTF-8, as read_start_request ensures, because dump throws otherwise.
// Its JSON quoting keeps quotes and backslashes inside the string literal.
std::string mailto_event_script(const std::string& address) {
    return "window.dispatchEvent(new CustomEvent('quorvane:mailto',{detail:" +
           nlohmann::json(address).dump() + "}))";
}

} // namespace quorvane::app
