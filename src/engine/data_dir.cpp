#include "engine/data_dir.h"

#include "base/text.h"
#include "platform/output_file.h"

namespace quorvane::engine {
namespace {

constexpr std::string_view kProductFolder = "Quorvane";

} // namespace

std::filesystem::path resolve_data_dir(const platform::Environment& env) {
    // An explicit override wins, used exactly as given (no product folder added), once it holds more
    // than white space.
    if (auto override_dir = env.get_utf8("QUORVANE_DATA_DIR")) {
        const std::string_view trimmed = text::trim(*override_dir);
        if (!trimmed.empty())
            return std::filesystem::path(std::string(trimmed));
    }
    // The XDG base directory rules ignore a relative XDG_DATA_HOME (and so an empty one).
    if (auto xdg = env.get_utf8("XDG_DATA_HOME")) {
        std::filesystem::path base(*xdg);
        if (base.is_absolute())
            return base / kProductFolder;
    }
    if (auto home = env.get_utf8("HOME"))
        return std::filesystem::path(*home) / ".local" / "share" / kProductFolder;
    return std::filesystem::path(kProductFolder);
}

std::filesystem::path temp_dir(const platform::Environment& env) {
    // Paths are bytes here: any absolute value is taken as it is. A folder that does not exist is not
    // replaced by the next one: whoever set the variable decided where diagnostics go, and the writes
    // that fail there are the ones that are allowed to fail. The runtime folder comes before /tmp because
    // it belongs to the user alone, where /tmp is shared with every other user of the machine.
    for (const char* variable : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
        if (auto value = env.get(variable)) {
            std::filesystem::path folder(*value);
            if (folder.is_absolute())
                return folder;
        }
    }
    return std::filesystem::path("/tmp");
}

void write_engine_status(const platform::Environment& env, std::string_view message) {
    auto file = platform::OutputFile::create_or_truncate(temp_dir(env) / kEngineStatusFile);
    if (!file)
        return;
    (void)file->write_all(message);
}

bool append_diagnostic(const std::filesystem::path& path, std::string_view bytes) {
    auto file = platform::OutputFile::open_for_append(path);
    return file && file->write_all(bytes);
}

} // namespace quorvane::engine
