#pragma once

#include <memory>

#include "webview_shell/facility.h"

namespace quorvane::shell {

// Images for pages ("image.*"): made from RGBA pixels, from PNG, JPEG or ICO bytes or from such a file,
// kept as resources of the calling document (page_image.h). Decoding, reading and encoding run on the
// application's workers.
std::unique_ptr<Facility> make_image_facility();

} // namespace quorvane::shell
