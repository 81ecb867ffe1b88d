#include "update/updater.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/identity.h"
#include "platform/archive.h"
#include "platform/http.h"
#include "platform/install_files.h"
#include "platform/output_file.h"
#include "update/semver.h"

namespace quorvane::update {
namespace {

// Also the name of the Debian package.
constexpr std::string_view kExecutableName = identity::kExecutableName;
// dpkg's lists of the files of each installed package.
constexpr const char* kPackageLists = "/var/lib/dpkg/info";
constexpr std::string_view kEngineFolder = identity::kEngineFolder;
// An installation is a few hundred megabytes at most; an archive that unpacks to far more is hostile.
constexpr platform::UnpackLimits kUnpackLimits{std::uint64_t{4} << 30, 200'000};

std::optional<std::string> string_member(const nlohmann::json& object, std::string_view name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The package's address and signature from one object, when both are there and usable.
bool take_package(const nlohmann::json& object, Update& update) {
    if (!object.is_object())
        return false;
    auto url = string_member(object, "url");
    auto signature = string_member(object, "signature");
    if (!url || !signature || url->empty() || signature->empty())
        return false;
    update.url = std::move(*url);
    update.signature = std::move(*signature);
    return true;
}

class SystemUpdater final : public UpdaterSystem {
public:
    SystemUpdater(std::string ca_bundle, std::filesystem::path installation)
        : m_ca_bundle(std::move(ca_bundle)), m_installation(std::move(installation)) {}

    [[nodiscard]] Result<std::string> https_get(const std::string& url, std::size_t max_bytes,
                                                std::chrono::seconds time_limit) override {
        return platform::https_get(m_installation / platform::kFetchProgram, url, {max_bytes, time_limit},
                                   m_ca_bundle);
    }
    [[nodiscard]] Result<> https_stream(const std::string& url, std::size_t max_bytes,
                                        std::chrono::seconds time_limit,
                                        const std::function<Result<>(std::string_view)>& sink) override {
        return platform::https_stream(m_installation / platform::kFetchProgram, url, {max_bytes, time_limit},
                                      m_ca_bundle, sink);
    }
    [[nodiscard]] Result<std::filesystem::path> make_download_folder() override {
        // Beside the installation, whose parent is ours to write (check_installable); mkdtemp makes it
        // 0700.
        return platform::make_unique_folder(m_installation.parent_path(),
                                            "." + m_installation.filename().string() + ".download-");
    }
    [[nodiscard]] Result<> check_installable() override {
        // An installation from the Debian package is the package manager's to update: replacing it here
        // would leave dpkg's database describing files that are gone. Running as root, the shell could
        // write to it, so the checks below would not stop it.
        if (platform::installed_by_package(m_installation, kExecutableName, kPackageLists))
            return make_error(m_installation.string() + " was installed by the package " +
                              std::string(kExecutableName) + " and is updated with it");
        // The new copy is made beside the installation and swapped with it, and the old copy is then
        // removed: both the folder and its parent must be ours to change.
        TRY(platform::check_writable_folder(m_installation.parent_path()));
        return platform::check_writable_folder(m_installation);
    }
    [[nodiscard]] Result<std::filesystem::path> prepare(const std::filesystem::path& package) override {
        return prepare_package(package, m_installation);
    }
    [[nodiscard]] Result<> swap(const std::filesystem::path& prepared) override {
        return swap_package(prepared, m_installation);
    }
    void discard(const std::filesystem::path& prepared) override {
        std::error_code ignored;
        std::filesystem::remove_all(prepared, ignored);
    }
    void end_process() override {
        // The engine is stopped and the installation swapped: nothing of this process is worth
        // finishing, and the relaunch script waits for it to be gone.
        std::fflush(nullptr);
        std::_Exit(0);
    }

private:
    std::string m_ca_bundle;
    std::filesystem::path m_installation;
};

std::unexpected<Error> refused(const std::string& why) {
    return make_error(UpdateError::PackageRefused, std::string(kPackageRefused) + why);
}

} // namespace

PackageFile::PackageFile(std::filesystem::path folder, std::string version)
    : m_folder(std::move(folder)), m_version(std::move(version)) {}

PackageFile::~PackageFile() {
    remove();
}

void PackageFile::remove() const {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

[[nodiscard]] Result<> check_package_identity(const PackageIdentity& signed_as, const Update& offered,
                                              std::string_view running) {
    if (signed_as.platform != kPlatform)
        return make_error("signed for the platform " + signed_as.platform + ", not " +
                          std::string(kPlatform));
    auto version = parse_version(signed_as.version);
    if (!version)
        return make_error("signed version: " + version.error().message);
    auto manifest = TRY(parse_version(offered.version));
    if (compare_versions(*version, manifest) != std::strong_ordering::equal)
        return make_error("signed as version " + signed_as.version + ", but the manifest offers " +
                          offered.version);
    auto current = TRY(parse_version(running));
    if (compare_versions(*version, current) != std::strong_ordering::greater)
        return make_error("signed as version " + signed_as.version +
                          ", which is not newer than the running " + std::string(running));
    return {};
}

[[nodiscard]] Result<Update> parse_manifest(std::string_view json) {
    const auto manifest = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (manifest.is_discarded() || !manifest.is_object())
        return make_error("invalid manifest: not a JSON object");
    Update update;
    auto version = string_member(manifest, "version");
    if (!version)
        return make_error("invalid manifest: no version");
    update.version = std::move(*version);
    update.notes = string_member(manifest, "notes").value_or("");
    update.pub_date = string_member(manifest, "pub_date").value_or("");

    bool found = false;
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
        for (std::string_view key : kTargetKeys) {
            if (auto entry = platforms->find(key);
                entry != platforms->end() && take_package(*entry, update)) {
                found = true;
                break;
            }
        }
    }
    if (!found && !take_package(manifest, update))
        return make_error("invalid manifest: no package for linux-x86_64");
    if (!update.url.starts_with("https://"))
        return make_error("invalid manifest: package URL is not HTTPS");
    return update;
}

Result<std::unique_ptr<Updater>> Updater::create(const UpdaterSettings& settings, UpdaterSystem& system) {
    if (!settings.endpoint.starts_with("https://"))
        return make_error("update endpoint is not HTTPS: " + settings.endpoint);
    auto key = TRY(parse_public_key(settings.public_key));
    if (auto version = parse_version(settings.current_version); !version)
        return make_error("running version: " + version.error().message);
    TRY(system.check_installable());
    return std::unique_ptr<Updater>(new Updater(settings, key, system));
}

Result<std::optional<Update>> Updater::check() {
    auto body = TRY(m_system.https_get(m_settings.endpoint, kManifestMaxBytes, kManifestTimeLimit));
    auto update = TRY(parse_manifest(body));
    auto offered = TRY(parse_version(update.version));
    // Checked in create(), so it parses.
    const Version running = *parse_version(m_settings.current_version);
    if (compare_versions(offered, running) != std::strong_ordering::greater)
        return std::optional<Update>();
    return std::optional<Update>(std::move(update));
}

Result<std::shared_ptr<PackageFile>> Updater::download(const Update& update) {
    auto verifier = StreamVerifier::create(m_key, update.signature);
    if (!verifier)
        return refused(verifier.error().message);
    auto folder = TRY(m_system.make_download_folder());
    // From here on the folder goes with the object, whatever happens.
    auto package = std::make_shared<PackageFile>(std::move(folder), update.version);
    // Written as the pieces arrive (mode 0600, in a folder only this user can enter); never held whole.
    auto file = platform::OutputFile::create_or_truncate(package->file());
    if (!file)
        return make_error("cannot create " + package->file().string());
    TRY(m_system.https_stream(
        update.url, kPackageMaxBytes, kPackageTimeLimit, [&](std::string_view piece) -> Result<> {
            verifier->update(piece);
            if (auto written = file->write_all(piece); !written)
                return make_error("cannot write the package: " + written.error().message);
            return {};
        }));
    // Nothing is done with the bytes until they are known to come from the holder of the release key,
    // and to be what the manifest offered: a signed older package must not pass for a newer one.
    auto trusted = verifier->finish();
    if (!trusted)
        return refused(trusted.error().message);
    auto identity = parse_trusted_comment(*trusted);
    if (!identity)
        return refused(identity.error().message);
    if (auto bound = check_package_identity(*identity, update, m_settings.current_version); !bound)
        return refused(bound.error().message);
    return package;
}

Result<std::filesystem::path> Updater::prepare(const PackageFile& package) {
    return m_system.prepare(package.file());
}

Result<> Updater::install(const std::filesystem::path& prepared) {
    TRY(m_system.swap(prepared));
    m_system.end_process();
    return {};
}

void Updater::discard(const std::filesystem::path& prepared) {
    m_system.discard(prepared);
}

std::unique_ptr<UpdaterSystem> make_system_updater(std::string ca_bundle,
                                                   std::filesystem::path installation) {
    return std::make_unique<SystemUpdater>(std::move(ca_bundle), std::move(installation));
}

[[nodiscard]] Result<std::filesystem::path> prepare_package(const std::filesystem::path& package,
                                                            const std::filesystem::path& installation) {
    const std::filesystem::path parent = installation.parent_path();
    // A dot folder beside the installation: the same file system, so the swap is one rename.
    auto staging =
        TRY(platform::make_unique_folder(parent, "." + installation.filename().string() + ".update-"));
    auto discard = [&](Error error) -> Result<std::filesystem::path> {
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
        return std::unexpected(std::move(error));
    };
    // The staging folder starts private (mkdtemp); the installation it becomes is readable by all.
    std::error_code error;
    std::filesystem::permissions(staging, std::filesystem::perms(0755), error);
    if (error)
        return discard(Error{"cannot prepare " + staging.string() + ": " + error.message()});
    if (auto unpacked = platform::unpack_tar_gz(package, staging, kUnpackLimits); !unpacked)
        return discard(unpacked.error());

    const auto executable = std::filesystem::symlink_status(staging / kExecutableName, error);
    if (!std::filesystem::is_regular_file(executable) ||
        (executable.permissions() & std::filesystem::perms::owner_exec) == std::filesystem::perms::none)
        return discard(Error{"package holds no executable " + std::string(kExecutableName)});
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(staging / kEngineFolder, error)))
        return discard(Error{"package holds no " + std::string(kEngineFolder) + " folder"});
    return staging;
}

[[nodiscard]] Result<> swap_package(const std::filesystem::path& prepared,
                                    const std::filesystem::path& installation) {
    return platform::exchange_paths(prepared, installation);
}

} // namespace quorvane::update
