/*
 * Answers a page's `image.` commands by turning raw RGBA, encoded bytes or a file path into a
 * PageImage held under a numeric handle, and by reading size and pixels back through such a
 * handle. Input becomes a Pixels value first, directly for `image.new` and on a worker for the two
 * decoding commands, and keep() then makes the image and registers it for the calling document.
 * Errors travel as Result values from the helpers to the reply. The facility holds no images
 * itself; its one field is the lifetime whose token accompanies the posted jobs.
 */
#include "webview_shell/image_facility.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/guarded.h"
#include "base/lifetime.h"
#include "base/unique_fd.h"
#include "base/worker_pool.h"
#include "glib_toolkit/ref_ptr.h"
#include "webview_shell/page_image.h"
#include "webview_shell/shell_app.h"

namespace quorvane::shell {
namespace {

// Worded for the end of an "expected ..." message. The format names decode() compares, in two
// places, have to change together with this text.
constexpr std::string_view kFormats = "a PNG, JPEG or ICO image";

// Rows run without padding, four bytes to a pixel. With a width of 3, the pixel at x 1, y 2 starts
// at byte (2 * 3 + 1) * 4 = 28.
struct Pixels {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// Decodes PNG, JPEG or ICO bytes into straight RGBA. `what` starts the error texts ("invalid argument
// 'bytes'", "'/path/x'"). Stops reading as soon as the image says it is too large, so that no decoder
// ever holds more than the cap.
Result<Pixels> decode(const std::vector<uint8_t>& bytes, const std::string& what) {
    auto loader = glib::RefPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    // The signal handler captures nothing, since it must convert to a plain C function pointer, so
    // its findings come back through this struct.
    struct Seen {
        bool too_large = false;
        bool wrong_format = false;
    } seen;
    g_signal_connect(loader.get(), "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader* l, gint w, gint h, gpointer data) {
                         auto* s = static_cast<Seen*>(data);
                         if (w <= 0 || h <= 0 || static_cast<uint32_t>(w) > kMaxImageSide ||
                             static_cast<uint32_t>(h) > kMaxImageSide)
                             s->too_large = true;
                         // The format is already known when the size is, so an unwanted one is
                         // noticed here, before the rest of the data is fed in.
                         GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(l);
                         g_autofree gchar* name = format ? gdk_pixbuf_format_get_name(format) : nullptr;
                         if (!name || (g_strcmp0(name, "png") != 0 && g_strcmp0(name, "jpeg") != 0 &&
                                       g_strcmp0(name, "ico") != 0))
                             s->wrong_format = true;
                     }),
                     &seen);
    g_autoptr(GError) error = nullptr;
    constexpr std::size_t kChunk = 64 * 1024;
    bool written = true;
    // The flags are looked at between chunks, which is why the input isn't written in one call.
    // 150,000 bytes go in as 65,536, 65,536 and 18,928; empty input skips the loop and ends as an
    // error below, for want of a pixbuf.
    for (std::size_t at = 0; at < bytes.size() && !seen.too_large && !seen.wrong_format; at += kChunk) {
        const std::size_t n = std::min(kChunk, bytes.size() - at);
        if (!gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, n, &error)) {
            written = false;
            break;
        }
    }
    g_autoptr(GError) close_error = nullptr;
    // A loader must be closed before its last reference goes, also after an early stop. An early
    // stop can make closing fail as well, so the result is judged only after the two flags.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &close_error);
    const std::string expected = what + ": expected " + std::string(kFormats);
    // Comes before the size check, so that an oversized image of another format is reported for
    // its format.
    if (seen.wrong_format)
        return make_error(expected);
    if (seen.too_large)
        return make_error(what + ": the image is larger than " + std::to_string(kMaxImageSide) + " × " +
                          std::to_string(kMaxImageSide) + " pixels");
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!written || !closed || !decoded)
        return make_error(expected);
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader.get());
    g_autofree gchar* name = format ? gdk_pixbuf_format_get_name(format) : nullptr;
    if (!name || (g_strcmp0(name, "png") != 0 && g_strcmp0(name, "jpeg") != 0 && g_strcmp0(name, "ico") != 0))
        return make_error(expected);
    // Always four channels of 8 bits, whatever the file held.
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) != 4)
        return make_error(expected);
    Pixels pixels;
    pixels.width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
    pixels.height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* data = gdk_pixbuf_read_pixels(pixbuf);
    // The pixbuf may pad its rows, so each is copied on its own: source offsets step by the
    // stride, target offsets by this packed length.
    const std::size_t row = std::size_t{pixels.width} * 4;
    pixels.rgba.resize(row * pixels.height);
    for (uint32_t y = 0; y < pixels.height; ++y)
        std::memcpy(pixels.rgba.data() + y * row, data + std::size_t(y) * stride, row);
    return pixels;
}

// Reads a regular file of at most kMaxEncodedImageBytes, never waiting on a pipe or a device.
Result<std::vector<uint8_t>> read_image_file(const std::string& path) {
    const std::string named = "'" + path + "'";
    // O_NONBLOCK lets the open of a pipe without a writer return at once, and O_NOCTTY keeps a
    // terminal from becoming the process's controlling one.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        return make_error("cannot read " + named + ": " + std::strerror(errno));
    struct stat st;
    // Asks the open descriptor, not the path, so the file checked is the one read even if the path
    // is replaced meanwhile. Directories, which open fine read-only, are turned away here.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return make_error(named + " is not a file: expected " + std::string(kFormats));
    // Has to precede the allocation below, which takes its size from the file.
    if (static_cast<uint64_t>(st.st_size) > kMaxEncodedImageBytes)
        return make_error(named + " is larger than " + std::to_string(kMaxEncodedImageBytes / 1024 / 1024) +
                          " MiB");
    std::vector<uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return make_error("cannot read " + named + ": " + std::strerror(errno));
        // The file got shorter after its size was taken; the resize below drops the unread tail.
        // Bytes appended meanwhile are not read.
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    bytes.resize(have);
    return bytes;
}

class ImageFacility final : public Facility {
public:
    std::string_view name() const override { return "image"; }

    // Returns false, with the reply untouched, for a command it doesn't know. True means the reply
    // was used or has moved into a posted job.
    bool start(App& app, Window&, const Invocation& call, Reply& reply) override {
        const std::string& op = call.command;
        if (!op.starts_with("image."))
            return false;
        // Empties the caller's reply as it calls it, so each path may answer once at most.
        auto answer = [&](CommandResult result) { std::exchange(reply, nullptr)(std::move(result)); };
        const DocumentRef document = calling_document(call);
        if (op == "image.new") {
            auto made = made_new(call.args);
            if (!made) {
                answer(std::unexpected(made.error()));
                return true;
            }
            answer(keep(app, document, std::move(*made)));
            return true;
        }
        if (op == "image.from_bytes") {
            auto bytes = base64_arg(call.args, "bytes", kMaxEncodedImageBytes);
            if (!bytes) {
                answer(std::unexpected(bytes.error()));
                return true;
            }
            on_worker(app, document, std::exchange(reply, nullptr),
                      [bytes = std::move(*bytes)] { return decode(bytes, "invalid argument 'bytes'"); });
            return true;
        }
        if (op == "image.from_path") {
            auto path = string_arg(call.args, "path");
            if (path && !path->starts_with("/"))
                path = make_error("invalid argument 'path': expected an absolute path");
            // Catches both a missing or unusable argument and the relative path replaced by an
            // error just above.
            if (!path) {
                answer(std::unexpected(path.error()));
                return true;
            }
            on_worker(app, document, std::exchange(reply, nullptr),
                      [path = std::move(*path)]() -> Result<Pixels> {
                          auto bytes = TRY(read_image_file(path));
                          return decode(bytes, "'" + path + "'");
                      });
            return true;
        }
        if (op == "image.size") {
            auto image = handle_arg<PageImage>(app, call, "image");
            if (!image)
                answer(std::unexpected(image.error()));
            else
                answer(nlohmann::json{{"width", (*image)->width()}, {"height", (*image)->height()}});
            return true;
        }
        if (op == "image.rgba") {
            auto image = handle_arg<PageImage>(app, call, "image");
            if (!image) {
                answer(std::unexpected(image.error()));
                return true;
            }
            // Up to 64 MiB of pixels: encoded on a worker; the pixels never change, so sharing them is safe.
            base::post_and_reply(
                app.workers(), app.ui_runner(), m_lifetime.token(),
                [image = std::move(*image)] {
                    return CommandResult(nlohmann::json(to_base64(image->rgba())));
                },
                std::exchange(reply, nullptr));
            return true;
        }
        return false;
    }

private:
    // Stops at the first bad argument. The byte count isn't compared with the dimensions here;
    // keep() hands all three to PageImage::make and passes on its error.
    static Result<Pixels> made_new(const nlohmann::json& args) {
        const uint32_t width = TRY(u32_arg(args, "width"));
        const uint32_t height = TRY(u32_arg(args, "height"));
        auto rgba = TRY(base64_arg(args, "rgba", kMaxImageBytes));
        return Pixels{width, height, std::move(rgba)};
    }

    static CommandResult keep(App& app, const DocumentRef& document, Pixels pixels) {
        auto image = TRY(PageImage::make(pixels.width, pixels.height, std::move(pixels.rgba)));
        const uint32_t handle =
            TRY(page_documents(app).add(document, std::move(image), kMaxImagesPerDocument));
        return nlohmann::json(handle);
    }

    // Runs `work` on the worker pool and leaves keep() to the second function, so a worker never
    // touches the document's handles. Anything guarded() stops in `work` becomes an ordinary error
    // result, and the page still gets an answer.
    template <class Work>
    void on_worker(App& app, DocumentRef document, Reply reply, Work work) {
        base::post_and_reply(
            app.workers(), app.ui_runner(), m_lifetime.token(),
            [work = std::move(work)]() mutable {
                return guarded(
                    "image", [&] { return work(); },
                    [] { return Result<Pixels>(make_error("the image could not be decoded")); });
            },
            [&app, document = std::move(document), reply = std::move(reply)](Result<Pixels> pixels) mutable {
                if (!pixels) {
                    reply(std::unexpected(pixels.error()));
                    return;
                }
                // A document that went meanwhile keeps nothing (add refuses it).
                reply(keep(app, document, std::move(*pixels)));
            });
    }

    base::Lifetime m_lifetime; // last: ends first
};

} // namespace

std::unique_ptr<Facility> make_image_facility() {
    return std::make_unique<ImageFacility>();
}

} // namespace quorvane::shell
