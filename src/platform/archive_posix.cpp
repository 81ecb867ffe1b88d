#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvane::platform {
namespace {

// The destructor frees the handle on each return path. libarchive's free functions accept null, so
// a failed allocation needs no special case.
struct Reader {
    struct archive* a = archive_read_new();
    ~Reader() { archive_read_free(a); }
};
struct Writer {
    struct archive* a = archive_write_disk_new();
    ~Writer() { archive_write_free(a); }
};

std::string archive_message(struct archive* a, std::string_view fallback) {
    // Null when libarchive has recorded no error text, hence the fallback.
    const char* text = archive_error_string(a);
    return text ? text : std::string(fallback);
}

// The parts of a slash-separated name, empty ones and "." dropped.
std::vector<std::string_view> steps_of(std::string_view name) {
    // These are views into the caller's text, so they must not outlive it.
    std::vector<std::string_view> steps;
    std::size_t start = 0;
    // The end position itself is still a valid start, giving one last empty step that is dropped.
    // For "a//b/" the starts are 0, 2, 3 and 5, and the result is "a", "b".
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view step = name.substr(start, end - start);
        if (!step.empty() && step != ".")
            steps.push_back(step);
        start = end + 1;
    }
    return steps;
}

// The steps of a relative name, or nothing when it is absolute, empty or climbs with "..".
std::optional<std::vector<std::string>> relative_steps(std::string_view name) {
    if (name.empty() || name.front() == '/')
        return std::nullopt;
    std::vector<std::string> steps;
    for (std::string_view step : steps_of(name)) {
        if (step == "..")
            return std::nullopt;
        steps.emplace_back(step);
    }
    // A name such as "./" gives an empty list, which is not the same as nothing: it means the
    // folder itself.
    return steps;
}

std::string joined(const std::vector<std::string>& steps) {
    std::string name;
    for (const auto& step : steps) {
        if (!name.empty())
            name += '/';
        name += step;
    }
    return name;
}

// Why a symbolic link stored at `entry_steps` with the text `target` is refused, or nothing when it
// resolves to a place inside the folder without passing through, or ending at, any of the archive's
// links (`links`, by their joined steps). Each step is taken as the kernel would, so a ".." after a step
// into a link cannot be read textually past the link: such a link is refused outright.
std::optional<std::string> link_refusal(const std::vector<std::string>& entry_steps, std::string_view target,
                                        const std::set<std::string>& links) {
    if (target.empty() || target.front() == '/')
        return "archive link leads outside the folder: ";
    std::vector<std::string> where(entry_steps.begin(), entry_steps.end());
    if (!where.empty())
        where.pop_back(); // the link's own folder
    for (std::string_view step : steps_of(target)) {
        if (step != "..") {
            where.emplace_back(step);
            if (links.contains(joined(where)))
                return "archive link leads through another link: ";
        } else if (where.empty()) {
            return "archive link leads outside the folder: ";
        } else {
            where.pop_back();
        }
    }
    return std::nullopt;
}

} // namespace

[[nodiscard]] Result<> unpack_tar_gz(const std::filesystem::path& archive,
                                     const std::filesystem::path& folder, const UnpackLimits& limits) {
    Reader reader;
    Writer writer;
    if (!reader.a || !writer.a)
        return make_error("cannot unpack: out of memory");
    archive_read_support_filter_gzip(reader.a);
    archive_read_support_format_tar(reader.a);
    if (archive_read_open_filename(reader.a, archive.c_str(), 64 * 1024) != ARCHIVE_OK)
        return make_error("not a tar.gz archive: " + archive_message(reader.a, "unreadable"));
    // Names are checked here before they are placed under the folder; libarchive refuses ".." and
    // writing through a link on disk on top of that.
    archive_write_disk_set_options(writer.a, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                 ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                 ARCHIVE_EXTRACT_NO_OVERWRITE);

    std::uint64_t entries = 0;
    std::uint64_t total = 0;
    // Every link of the archive and its target, checked once all are known: a link may lead through
    // one that comes later.
    std::set<std::string> link_names;
    std::vector<std::pair<std::vector<std::string>, std::string>> links;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.a, &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            return make_error("damaged archive: " + archive_message(reader.a, "unreadable entry"));
        const char* raw_name = archive_entry_pathname(entry);
        const std::string name = raw_name ? raw_name : "";
        if (++entries > limits.max_entries)
            return make_error("archive has more than " + std::to_string(limits.max_entries) + " entries");
        auto steps = relative_steps(name);
        if (!steps)
            return make_error("archive entry outside the folder: " + name);
        if (archive_entry_hardlink(entry))
            return make_error("archive entry is a hard link: " + name);
        for (std::size_t depth = 1; depth < steps->size(); ++depth) {
            if (link_names.contains(
                    joined({steps->begin(), steps->begin() + static_cast<std::ptrdiff_t>(depth)})))
                return make_error("archive entry is placed through a link: " + name);
        }
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || steps->empty())
                return make_error("archive link leads outside the folder: " + name);
            if (auto refusal = link_refusal(*steps, target, {}))
                return make_error(*refusal + name);
            link_names.insert(joined(*steps));
            links.emplace_back(*steps, target);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return make_error("archive entry is not a file, folder or link: " + name);
        }
        if (steps->empty()) // "./" itself: the folder exists already
            continue;
        if (type == AE_IFREG) {
            const la_int64_t size = archive_entry_size(entry);
            total += size > 0 ? static_cast<std::uint64_t>(size) : 0;
            if (total > limits.max_total_bytes)
                return make_error("archive unpacks to more than " + std::to_string(limits.max_total_bytes) +
                                  " bytes");
        }
        std::filesystem::path target = folder;
        for (const auto& step : *steps)
            target /= step;
        archive_entry_set_pathname(entry, target.c_str());
        // Nobody but the owner may change the installation, whatever the packer's umask was.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        // Owned by whoever installs, never by the ids the archive names.
        archive_entry_set_uid(entry, ::geteuid());
        archive_entry_set_gid(entry, ::getegid());

        if (archive_write_header(writer.a, entry) != ARCHIVE_OK)
            return make_error("cannot unpack " + name + ": " + archive_message(writer.a, "write failed"));
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t length = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int read = archive_read_data_block(reader.a, &block, &length, &offset);
                if (read == ARCHIVE_EOF)
                    break;
                if (read != ARCHIVE_OK)
                    return make_error("damaged archive: " + archive_message(reader.a, "truncated data"));
                if (archive_write_data_block(writer.a, block, length, offset) != ARCHIVE_OK)
                    return make_error("cannot unpack " + name + ": " +
                                      archive_message(writer.a, "write failed"));
            }
        }
        if (archive_write_finish_entry(writer.a) != ARCHIVE_OK)
            return make_error("cannot unpack " + name + ": " + archive_message(writer.a, "write failed"));
    }
    if (entries == 0)
        return make_error("archive is empty");
    for (const auto& [steps, target] : links) {
        if (auto refusal = link_refusal(steps, target, link_names))
            return make_error(*refusal + joined(steps));
    }
    if (archive_write_close(writer.a) != ARCHIVE_OK)
        return make_error("cannot unpack: " + archive_message(writer.a, "write failed"));
    return {};
}

} // namespace quorvane::platform
