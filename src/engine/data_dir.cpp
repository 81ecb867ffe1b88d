/*
 * Chooses the engine's data folder and writes its diagnostic files. The data folder comes from the
 * override first, then from the platform's per-user folder with the product folder added, and last
 * from the bare product name. The status writer ignores its failures, while the diagnostic
 * appender hands them to its caller.
 */
#include "engine/data_dir.h"

#include "base/text.h"
#include "platform/output_file.h"
#include "platform/paths.h"

namespace quorvane::engine {
namespace {

constexpr std::string_view kProductFolder = "Quorvane";

} // namespace

std::optional<std::filesystem::path> data_dir_override(const platform::Environment& env) {
    // Used exactly as given (no product folder added), once it holds more than white space.
    if (auto override_dir = env.get_utf8("QUORVANE_DATA_DIR")) {
        // White space around the path is dropped: " /srv/data " gives /srv/data, and a value of
        // blanks alone counts as unset.
        const std::string_view trimmed = text::trim(*override_dir);
        if (!trimmed.empty())
            return text::path_from_utf8(trimmed);
    }
    return std::nullopt;
}

std::filesystem::path resolve_data_dir(const platform::Environment& env) {
    if (auto override_dir = data_dir_override(env))
        return *override_dir;
    if (auto base = platform::local_app_data_folder(env))
        return *base / kProductFolder;
    return std::filesystem::path(kProductFolder);
}

std::filesystem::path temp_dir(const platform::Environment& env) {
    return platform::temporary_folder(env);
}

void write_engine_status(const platform::Environment& env, std::string_view message) {
    auto file = platform::OutputFile::create_or_truncate(temp_dir(env) / kEngineStatusFile);
    if (!file)
        return;
    (void)file->write_all(message);
}

Result<> append_diagnostic(const std::filesystem::path& path, std::string_view bytes) {
    // A failed open returns its error from here, so the write below runs only on an open file.
    auto file = TRY(platform::OutputFile::open_for_append(path));
    return file.write_all(bytes);
}

} // namespace quorvane::engine
