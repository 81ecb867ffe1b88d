#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/minisign.h"

namespace quorvane::update {

// Manifest target keys, looked up in this order before the top-level `url` and `signature`.
inline constexpr std::string_view kTargetKeys[] = {"linux-x86_64-tarball", "linux-x86_64"};

// Limits of the two downloads. The package goes to a private file as it arrives and is verified on the
// way, before a single byte of it is unpacked.
inline constexpr std::size_t kManifestMaxBytes = 1 << 20;
inline constexpr std::chrono::seconds kManifestTimeLimit{60};
inline constexpr std::size_t kPackageMaxBytes = std::size_t{512} << 20;
inline constexpr std::chrono::seconds kPackageTimeLimit{30 * 60};

// The platform a package must be signed for.
inline constexpr std::string_view kPlatform = "linux-x86_64";

// The start of a download failure that is the package's own (its signature, or what it was signed as),
// as opposed to the network's: the same package would fail again.
inline constexpr std::string_view kPackageRefused = "package refused: ";

// The kinds of update failure that callers decide on; every other one is generic.
enum class UpdateError {
    // The package's own fault (its text starts with kPackageRefused): the same package would fail again.
    PackageRefused = 1,
};
constexpr ErrorDomain error_domain(UpdateError) {
    return ErrorDomain::Update;
}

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

// A downloaded package: a file readable by its user alone, in a folder of its own that is removed with
// this object.
class PackageFile {
public:
    PackageFile(std::filesystem::path folder, std::string version);
    ~PackageFile();
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    std::filesystem::path file() const { return m_folder / "package.tar.gz"; }
    // Removes the file and its folder now, once it has been unpacked: the shell may end before this
    // object does.
    void remove() const;
    // The version it was signed as, which is also the one the manifest offered.
    const std::string& version() const { return m_version; }

private:
    std::filesystem::path m_folder;
    std::string m_version;
};

// What the updater needs from the system; the application passes the real one, tests a fake.
class UpdaterSystem {
public:
    virtual ~UpdaterSystem() = default;
    [[nodiscard]] virtual Result<std::string> https_get(const std::string& url, std::size_t max_bytes,
                                                        std::chrono::seconds time_limit) = 0;
    // The body handed to `sink` piece by piece; complete only when the call succeeds.
    [[nodiscard]] virtual Result<> https_stream(const std::string& url, std::size_t max_bytes,
                                                std::chrono::seconds time_limit,
                                                const std::function<Result<>(std::string_view)>& sink) = 0;
    // A new empty folder that only this user can enter, for one download.
    [[nodiscard]] virtual Result<std::filesystem::path> make_download_folder() = 0;
    // Whether an installation can be replaced at all (a system package's folder cannot).
    [[nodiscard]] virtual Result<> check_installable() = 0;
    // Unpacks the package into a new folder beside the installation and checks it; the installation
    // itself is untouched. Answers that folder.
    [[nodiscard]] virtual Result<std::filesystem::path> prepare(const std::filesystem::path& package) = 0;
    // Swaps a prepared folder with the installation in one step; the prepared folder's name then holds
    // the previous installation.
    [[nodiscard]] virtual Result<> swap(const std::filesystem::path& prepared) = 0;
    // Removes a prepared folder that was not swapped in.
    virtual void discard(const std::filesystem::path& prepared) = 0;
    // Ends the process with exit code 0; returns only where a test says so.
    virtual void end_process() = 0;
};

// The operations of the update cycle, and of the updater operations pages may call.
class AppUpdater {
public:
    virtual ~AppUpdater() = default;
    // The offered update when it is strictly newer than the running version, else nothing.
    [[nodiscard]] virtual Result<std::optional<Update>> check() = 0;
    // The package in a private file, verified against the configured public key as it arrived, and
    // signed as the offered version for this platform, which is newer than the running one. A failure
    // of the package itself is an UpdateError::PackageRefused, its text starting with kPackageRefused.
    [[nodiscard]] virtual Result<std::shared_ptr<PackageFile>> download(const Update& update) = 0;
    // The package unpacked and checked beside the installation, which is untouched (see
    // UpdaterSystem::prepare).
    [[nodiscard]] virtual Result<std::filesystem::path> prepare(const PackageFile& package) = 0;
    // Swaps the prepared folder in and ends the process; returns only when the swap failed (the
    // installation is then as it was) or ending the process did not happen.
    [[nodiscard]] virtual Result<> install(const std::filesystem::path& prepared) = 0;
    // Removes a prepared folder that will not be installed.
    virtual void discard(const std::filesystem::path& prepared) = 0;
};

class Updater final : public AppUpdater {
public:
    // Fails for an endpoint that is not HTTPS, a public key that does not parse, a running version
    // that is not a semantic version, or an installation that cannot be replaced.
    [[nodiscard]] static Result<std::unique_ptr<Updater>> create(const UpdaterSettings& settings,
                                                                 UpdaterSystem& system);

    [[nodiscard]] Result<std::optional<Update>> check() override;
    [[nodiscard]] Result<std::shared_ptr<PackageFile>> download(const Update& update) override;
    [[nodiscard]] Result<std::filesystem::path> prepare(const PackageFile& package) override;
    [[nodiscard]] Result<> install(const std::filesystem::path& prepared) override;
    void discard(const std::filesystem::path& prepared) override;

private:
    Updater(UpdaterSettings settings, PublicKey key, UpdaterSystem& system)
        : m_settings(std::move(settings)), m_key(key), m_system(system) {}
    UpdaterSettings m_settings;
    PublicKey m_key;
    UpdaterSystem& m_system;
};

// Whether the signed identity of a package binds it to the offered update: the version it was signed as
// is the manifest's (by semantic-version precedence), its platform is this one, and it is strictly
// newer than `running`. The error says which does not hold.
[[nodiscard]] Result<> check_package_identity(const PackageIdentity& signed_as, const Update& offered,
                                              std::string_view running);

// The real system: HTTPS through the installation's fetch program (libcurl), downloads in a private
// folder beside the installation, the installation folder prepared and swapped by prepare_package and
// swap_package, and the process ended with exit code 0.
std::unique_ptr<UpdaterSystem> make_system_updater(std::string ca_bundle, std::filesystem::path installation);

// Unpacks the package file (a .tar.gz of an installation folder's content) into a new sibling folder of
// the installation, and checks that it holds an executable `quorvane-desktop` and an `engine` folder.
// The installation is untouched, and the new folder is removed again on failure. Answers the folder.
[[nodiscard]] Result<std::filesystem::path> prepare_package(const std::filesystem::path& package,
                                                            const std::filesystem::path& installation);

// Swaps a prepared folder with the installation in one step. The previous installation is then at the
// prepared folder's name, kept until the new one has started (see update_cycle.h).
[[nodiscard]] Result<> swap_package(const std::filesystem::path& prepared,
                                    const std::filesystem::path& installation);

} // namespace quorvane::update
