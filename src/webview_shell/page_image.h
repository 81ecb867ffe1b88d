#pragma once

// An image a page made (image.new, image.from_bytes, image.from_path): a resource of its document, kept
// as straight (not premultiplied) RGBA, 8 bits a channel, rows top to bottom without padding. Menus and
// tray icons take one by its handle (handle_arg<PageImage>(app, call, "icon")); the toolkit makes its
// own picture from rgba() and the size, e.g. gdk_pixbuf_new_from_data(..., GDK_COLORSPACE_RGB, TRUE, 8,
// width, height, width * 4, ...), keeping the shared_ptr alive for as long as that picture lives.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "webview_shell/page_documents.h"

namespace quorvane::shell {

inline constexpr uint32_t kMaxImageSide = 4096;
inline constexpr std::size_t kMaxImagePixels = std::size_t{kMaxImageSide} * kMaxImageSide;
inline constexpr std::size_t kMaxImageBytes = kMaxImagePixels * 4; // 64 MiB
inline constexpr std::size_t kMaxImagesPerDocument = 64;
// An encoded image (image.from_bytes, image.from_path) may be no larger.
inline constexpr std::size_t kMaxEncodedImageBytes = 16 * 1024 * 1024;

class PageImage final : public PageResource {
public:
    static constexpr std::string_view kKind = "image";

    // Width and height from 1 to kMaxImageSide, at most kMaxImagePixels, and width × height × 4 bytes.
    [[nodiscard]] static Result<std::shared_ptr<PageImage>> make(uint32_t width, uint32_t height,
                                                                 std::vector<uint8_t> rgba);

    std::string_view kind() const override { return kKind; }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    const std::vector<uint8_t>& rgba() const { return m_rgba; }

    PageImage(uint32_t width, uint32_t height, std::vector<uint8_t> rgba)
        : m_width(width), m_height(height), m_rgba(std::move(rgba)) {}

private:
    uint32_t m_width;
    uint32_t m_height;
    std::vector<uint8_t> m_rgba;
};

} // namespace quorvane::shell
