/*
 * Normalises paths and finds free names, using the platform's rename_unless_taken.
 */
#include "platform/files.h"

#include <string>

namespace quorvane::platform {

std::filesystem::path without_trailing_separator(std::filesystem::path path) {
    // The root "/" has no filename and is its own parent; has_relative_path ends the loop there.
    while (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return path;
}

Result<std::filesystem::path> rename_to_free_name(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
    // Far more numbers than anybody keeps copies; beyond them something else is wrong.
    constexpr int kMaxNumber = 1000;
    for (int number = 0; number <= kMaxNumber; ++number) {
        std::filesystem::path candidate = to;
        if (number > 0)
            candidate += "." + std::to_string(number);
        // Only a taken name moves on to the next number; an error returns at once through TRY.
        if (TRY(rename_unless_taken(from, candidate)))
            return candidate;
    }
    return make_error("no free name for " + to.string());
}

} // namespace quorvane::platform
