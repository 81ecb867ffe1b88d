/*
 * Streams a compressed tar from memory to disk, one entry at a time: one libarchive handle
 * decompresses and parses, the other creates what is on disk. Each header passes the count, name,
 * type and size checks before anything of that entry is written. The name is split into steps
 * once, and those steps serve both the link check and the path built under the folder. The helpers
 * work on text alone and never look at the disk. The first failure ends the unpack.
 */
#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <optional>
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

// Whether a symbolic link stored at `entry_steps` with the text `target` resolves, lexically, to a
// place inside the folder. Links made by the archive itself are checked the same way, so no chain of
// links can lead out either.
bool link_stays_inside(const std::vector<std::string>& entry_steps, std::string_view target) {
    if (target.empty() || target.front() == '/')
        return false;
    std::vector<std::string> where(entry_steps.begin(), entry_steps.end());
    if (!where.empty())
        where.pop_back(); // the link's own folder
    // For a link at "a/b/link" the walk starts in "a/b". The target "../../c" climbs to the top
    // and ends at "c", which is accepted; "../../../c" has nothing left to drop at its third "..",
    // so it is refused. A target that leaves and comes back is refused too.
    for (std::string_view step : steps_of(target)) {
        if (step != "..") {
            where.emplace_back(step);
        } else if (where.empty()) {
            return false;
        } else {
            where.pop_back();
        }
    }
    return true;
}

} // namespace

[[nodiscard]] Result<> unpack_tar_gz(std::string_view archive, const std::filesystem::path& folder,
                                     const UnpackLimits& limits) {
    Reader reader;
    Writer writer;
    if (!reader.a || !writer.a)
        return make_error("cannot unpack: out of memory");
    // Only gzip and tar are enabled, so libarchive does not try its other formats on the input.
    archive_read_support_filter_gzip(reader.a);
    archive_read_support_format_tar(reader.a);
    if (archive_read_open_memory(reader.a, archive.data(), archive.size()) != ARCHIVE_OK)
        return make_error("not a tar.gz archive: " + archive_message(reader.a, "unreadable"));
    // Names are checked here before they are placed under the folder; libarchive refuses ".." and
    // writing through a link on disk on top of that.
    archive_write_disk_set_options(writer.a, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                 ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                 ARCHIVE_EXTRACT_NO_OVERWRITE);

    std::uint64_t entries = 0;
    std::uint64_t total = 0;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.a, &entry);
        if (status == ARCHIVE_EOF)
            break;
        // Warnings count as damage too, since anything but ARCHIVE_OK stops here.
        if (status != ARCHIVE_OK)
            return make_error("damaged archive: " + archive_message(reader.a, "unreadable entry"));
        const char* raw_name = archive_entry_pathname(entry);
        // A copy, because the entry's path is replaced further down while later messages still
        // show the archived name. A missing name becomes empty and is refused below.
        const std::string name = raw_name ? raw_name : "";
        // Counted before the check, so a limit of 2 fails on the third header and a limit of 0 on
        // the first. Entries for the folder itself count as well.
        if (++entries > limits.max_entries)
            return make_error("archive has more than " + std::to_string(limits.max_entries) + " entries");
        auto steps = relative_steps(name);
        if (!steps)
            return make_error("archive entry outside the folder: " + name);
        // A hard link is a property of the entry rather than a file type, so the type check below
        // cannot be relied on to catch it.
        if (archive_entry_hardlink(entry))
            return make_error("archive entry is a hard link: " + name);
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(*steps, target))
                return make_error("archive link leads outside the folder: " + name);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return make_error("archive entry is not a file, folder or link: " + name);
        }
        if (steps->empty()) // "./" itself: the folder exists already
            continue;
        if (type == AE_IFREG) {
            const la_int64_t size = archive_entry_size(entry);
            // Adds the size the header declares, before the file is created: with a limit of 100,
            // files of 60 and 50 bytes fail at the second, and the first stays on disk. A missing
            // size adds nothing.
            total += size > 0 ? static_cast<std::uint64_t>(size) : 0;
            if (total > limits.max_total_bytes)
                return make_error("archive unpacks to more than " + std::to_string(limits.max_total_bytes) +
                                  " bytes");
        }
        std::filesystem::path target = folder;
        for (const auto& step : *steps)
            target /= step;
        // The writer creates whatever path the entry carries, so the full path must be set before
        // the header is written.
        archive_entry_set_pathname(entry, target.c_str());
        // Drops the three special bits: 04755 becomes 0755.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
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
                // The block belongs to the reader and is valid only until the next read. Its
                // offset is passed on because a sparse file may skip ranges.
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
    // libarchive may put off folder permissions until the close, so its result is checked here;
    // the destructor would discard a failure.
    if (archive_write_close(writer.a) != ARCHIVE_OK)
        return make_error("cannot unpack: " + archive_message(writer.a, "write failed"));
    return {};
}

} // namespace quorvane::platform
