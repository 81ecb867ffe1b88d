#include "webview_shell/page_image.h"

#include <string>

namespace quorvane::shell {

Result<std::shared_ptr<PageImage>> PageImage::make(uint32_t width, uint32_t height,
                                                   std::vector<uint8_t> rgba) {
    if (width == 0 || width > kMaxImageSide)
        return make_error("invalid argument 'width': expected an integer from 1 to " +
                          std::to_string(kMaxImageSide));
    if (height == 0 || height > kMaxImageSide)
        return make_error("invalid argument 'height': expected an integer from 1 to " +
                          std::to_string(kMaxImageSide));
    const std::size_t bytes = std::size_t{width} * height * 4;
    if (rgba.size() != bytes)
        return make_error("invalid argument 'rgba': expected " + std::to_string(bytes) +
                          " bytes (width × height × 4), got " + std::to_string(rgba.size()));
    return std::make_shared<PageImage>(width, height, std::move(rgba));
}

} // namespace quorvane::shell
