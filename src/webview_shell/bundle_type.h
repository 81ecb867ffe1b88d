#pragma once

#include <filesystem>
#include <string_view>

namespace quorvane::shell {

// The file the release bundle's installation folder carries to say what it is; its text is
// kTarballBundle. The build tree and an installation from source have none.
inline constexpr std::string_view kBundleTypeFile = "bundle-type";
inline constexpr std::string_view kTarballBundle = "tarball";

// How the installation folder (the running executable's) came to be: "deb" when dpkg's list of
// `package` names it (the record the updater trusts too), "tarball" when it is the release bundle's,
// "source" otherwise (a build tree, or `cmake --install`). Reads files: call it off the UI thread.
std::string_view bundle_type(const std::filesystem::path& installation, std::string_view package,
                             const std::filesystem::path& package_lists);

} // namespace quorvane::shell
