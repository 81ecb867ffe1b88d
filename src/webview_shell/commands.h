#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorvane::shell {

class App;

// One call from page script, as the page bridge delivers it. The origin fields are taken by trusted code
// in the web process when the bridge is installed into the calling document, never from anything page
// script can set and never from the page's live address.
struct Invocation {
    std::string command; // "get_server_url", or a facility operation such as "store.get"
    nlohmann::json args; // always an object
    std::string window_label;
    std::string page_url; // the calling document's address
    bool top_frame = false;
    // The serial of the calling document (page_documents.h), as the window counted it when the call
    // arrived.
    uint64_t document = 0;
};

using CommandResult = Result<nlohmann::json>;
// Answers a page's call, once, on the main thread.
using Reply = std::move_only_function<void(CommandResult)>;
using CommandFn = std::function<CommandResult(App&, const nlohmann::json& args)>;
// A command that answers for its caller's document (the window, the page, the frame), beyond the
// admission every command needs.
using CallerCommandFn = std::function<CommandResult(App&, const Invocation& call)>;

// Argument helpers for command handlers: a clear message when a member is missing or of the wrong type.
[[nodiscard]] Result<std::string> string_arg(const nlohmann::json& args, std::string_view name);
[[nodiscard]] Result<uint32_t> u32_arg(const nlohmann::json& args, std::string_view name);
// A member that may be left out (or be null); when given, it must be a string.
[[nodiscard]] Result<std::optional<std::string>> optional_string_arg(const nlohmann::json& args,
                                                                     std::string_view name);
// An array whose every element is a string (an empty array included).
[[nodiscard]] Result<std::vector<std::string>> string_list_arg(const nlohmann::json& args,
                                                               std::string_view name);
[[nodiscard]] Result<bool> bool_arg(const nlohmann::json& args, std::string_view name);
// A whole number from -2147483648 to 2147483647 (a coordinate, an offset).
[[nodiscard]] Result<int32_t> i32_arg(const nlohmann::json& args, std::string_view name);
// Whether the optional member `name` is given: present and not null.
bool has_arg(const nlohmann::json& args, std::string_view name);
// A string of standard base64 (RFC 4648, with padding) decoded; at most `max_bytes` once decoded.
[[nodiscard]] Result<std::vector<uint8_t>> base64_arg(const nlohmann::json& args, std::string_view name,
                                                      std::size_t max_bytes);
// Standard base64 with padding, as base64_arg reads it.
std::string to_base64(const std::vector<uint8_t>& bytes);

} // namespace quorvane::shell
