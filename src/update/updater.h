#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/minisign.h"

namespace quorvane::update {

// Manifest target keys, looked up in this order before the top-level `url` and `signature`.
inline constexpr std::string_view kTargetKeys[] = {"linux-x86_64-tarball", "linux-x86_64"};

// Limits of the two downloads. The package must fit in memory whole, since it is verified before a
// single byte of it is unpacked.
inline constexpr std::size_t kManifestMaxBytes = 1 << 20;
inline constexpr std::chrono::seconds kManifestTimeLimit{60};
inline constexpr std::size_t kPackageMaxBytes = std::size_t{512} << 20;
inline constexpr std::chrono::seconds kPackageTimeLimit{30 * 60};

// The updater's settings, from the build-time configuration and the running installation.
struct UpdaterSettings {
    std::string endpoint;        // https://…/latest.json
    std::string public_key;      // base64 of the Minisign public key file
    std::string ca_bundle;       // CA bundle for the endpoint, or empty for the system's store
    std::string current_version; // the running build's version
};

// An offered update, as the manifest describes it for this platform.
struct Update {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;
};

// Reads an update manifest: `version`, optional `notes` and `pub_date`, and the package's `url` and
// `signature` from the first target key present, else from the top level.
[[nodiscard]] Result<Update> parse_manifest(std::string_view json);

// What the updater needs from the system; the application passes the real one, tests a fake.
class UpdaterSystem {
public:
    virtual ~UpdaterSystem() = default;
    [[nodiscard]] virtual Result<std::string> https_get(const std::string& url, std::size_t max_bytes,
                                                        std::chrono::seconds time_limit) = 0;
    // Whether an installation can be replaced at all (a system package's folder cannot).
    [[nodiscard]] virtual Result<> check_installable() = 0;
    // Replaces the installation with the package's content.
    [[nodiscard]] virtual Result<> install(std::string_view package) = 0;
    // Ends the process with exit code 0; returns only where a test says so.
    virtual void end_process() = 0;
};

// The operations of the update cycle, and of the updater operations pages may call.
class AppUpdater {
public:
    virtual ~AppUpdater() = default;
    // The offered update when it is strictly newer than the running version, else nothing.
    [[nodiscard]] virtual Result<std::optional<Update>> check() = 0;
    // The package, already verified against the configured public key.
    [[nodiscard]] virtual Result<std::string> download(const Update& update) = 0;
    // Installs a verified package and ends the process; returns only when ending it did not happen.
    [[nodiscard]] virtual Result<> install(std::string_view package) = 0;
};

class Updater final : public AppUpdater {
public:
    // Fails for an endpoint that is not HTTPS, a public key that does not parse, a running version
    // that is not a semantic version, or an installation that cannot be replaced.
    [[nodiscard]] static Result<std::unique_ptr<Updater>> create(const UpdaterSettings& settings,
                                                                 UpdaterSystem& system);

    [[nodiscard]] Result<std::optional<Update>> check() override;
    [[nodiscard]] Result<std::string> download(const Update& update) override;
    [[nodiscard]] Result<> install(std::string_view package) override;

private:
    Updater(UpdaterSettings settings, PublicKey key, UpdaterSystem& system)
        : m_settings(std::move(settings)), m_key(key), m_system(system) {}
    UpdaterSettings m_settings;
    PublicKey m_key;
    UpdaterSystem& m_system;
};

// The real system: HTTPS through the installation's fetch program (libcurl), the installation folder
// replaced by install_package, and the process ended with exit code 0.
std::unique_ptr<UpdaterSystem> make_system_updater(std::string ca_bundle, std::filesystem::path installation);

// Replaces the installation folder with the package (a .tar.gz of an installation folder's content):
// unpacks it into a new sibling folder, checks that it holds an executable `quorvane-desktop` and an
// `engine` folder, swaps the two folders in one step and removes the old copy. Until the swap, the
// installation is untouched and the new folder is removed again on failure.
[[nodiscard]] Result<> install_package(std::string_view package, const std::filesystem::path& installation);

} // namespace quorvane::update
