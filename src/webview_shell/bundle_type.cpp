#include "webview_shell/bundle_type.h"

#include <fstream>
#include <string>

#include "platform/install_files.h"

namespace quorvane::shell {

std::string_view bundle_type(const std::filesystem::path& installation, std::string_view package,
                             const std::filesystem::path& package_lists) {
    if (platform::installed_by_package(installation, package, package_lists))
        return "deb";
    // A line of text, a newline after it or not; anything else (a folder, a longer file) is no mark.
    std::ifstream marker(installation / kBundleTypeFile);
    std::string text;
    if (marker && std::getline(marker, text) && text == kTarballBundle && marker.peek() == EOF)
        return "tarball";
    return "source";
}

} // namespace quorvane::shell
