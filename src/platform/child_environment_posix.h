#pragma once

#include <string>
#include <string_view>
#include <unistd.h> // environ
#include <vector>

#include "platform/secret_string.h"

// What the POSIX ways of starting a child share: the environment it gets.
namespace quorvane::platform::child_environment {

// The variable name of a "NAME=value" entry (the whole text when it has no '=').
inline std::string_view entry_name(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// The inherited environment with the overrides applied. The result points into environ and into the
// request's strings; it must be used before either changes.
inline std::vector<char*> merged_environment(const std::vector<std::string>& overrides,
                                             const SecretString* secret) {
    std::vector<char*> result;
    for (char** entry = environ; entry && *entry; ++entry)
        result.push_back(*entry);
    const auto apply = [&result](const char* entry) {
        const std::string_view name = entry_name(entry);
        for (char*& existing : result) {
            if (entry_name(existing) == name) {
                existing = const_cast<char*>(entry);
                return;
            }
        }
        result.push_back(const_cast<char*>(entry));
    };
    for (const std::string& entry : overrides)
        apply(entry.c_str());
    // Its bytes end in the string's terminating zero, which std::string keeps after the text.
    if (secret && !secret->empty())
        apply(secret->view().data());
    result.push_back(nullptr);
    return result;
}

} // namespace quorvane::platform::child_environment
