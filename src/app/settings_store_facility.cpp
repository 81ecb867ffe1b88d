/*
 * Answers page commands that begin with "store." by running them on one shared settings store.
 * invoke compares the command with the known names in turn; a name without the prefix, or unknown
 * behind it, yields an empty optional rather than an error. A missing key or a failed open, reload
 * or save leaves invoke early with the error, through TRY.
 */
#include "app/settings_store_facility.h"

namespace quorvane::shell {
namespace {

[[nodiscard]] CommandResult ok(nlohmann::json value = nullptr) {
    return value;
}

// The settings store for pages: the very store (and file) that keeps the server address, so a page and
// the shell never see two different versions of it.
class SettingsStoreFacility final : public Facility {
public:
    explicit SettingsStoreFacility(std::shared_ptr<settings::SettingsStore> store)
        : m_store(std::move(store)) {}
    std::string_view name() const override { return "store"; }

    std::optional<CommandResult> invoke(App&, Window&, const Invocation& call) override {
        const std::string& op = call.command;
        if (!op.starts_with("store."))
            return std::nullopt;
        if (op == "store.load" || op == "store.get_store") {
            // Both names open the same shared store; the arguments are not read, so a page cannot
            // choose another file here.
            TRY(m_store->open());
            return ok();
        }
        if (op == "store.get" || op == "store.set" || op == "store.has" || op == "store.delete") {
            const std::string key = TRY(string_arg(call.args, "key"));
            if (op == "store.get") {
                auto value = m_store->get(key);
                // An absent key is answered with null, just as a key whose stored value is null
                // would be.
                return ok(value ? *value : nlohmann::json(nullptr));
            }
            if (op == "store.set") {
                // Tests for presence, not for content: {"key": "a", "value": null} passes and
                // hands null to set, while {"key": "a"} is an error.
                if (!call.args.contains("value"))
                    return CommandResult(make_error("missing required argument 'value'"));
                m_store->set(key, call.args.at("value"));
                return ok();
            }
            if (op == "store.has")
                return ok(m_store->has(key));
            return ok(m_store->remove(key));
        }
        if (op == "store.clear") {
            m_store->clear();
            return ok();
        }
        if (op == "store.reset") {
            m_store->reset();
            return ok();
        }
        if (op == "store.keys")
            return ok(m_store->keys());
        if (op == "store.values")
            return ok(m_store->values());
        if (op == "store.entries") {
            nlohmann::json entries = nlohmann::json::array();
            // Each entry becomes a pair such as ["a", 1]. The explicit array call matters:
            // nlohmann::json may read a plain list of pairs that start with strings as an object.
            for (auto& [key, value] : m_store->entries())
                entries.push_back(nlohmann::json::array({key, value}));
            return ok(entries);
        }
        if (op == "store.length")
            return ok(m_store->length());
        if (op == "store.reload" || op == "store.save") {
            TRY(op == "store.reload" ? m_store->reload() : m_store->save());
            return ok();
        }
        return std::nullopt;
    }

private:
    std::shared_ptr<settings::SettingsStore> m_store;
};

} // namespace

std::unique_ptr<Facility> make_settings_store_facility(std::shared_ptr<settings::SettingsStore> store) {
    return std::make_unique<SettingsStoreFacility>(std::move(store));
}

} // namespace quorvane::shell
