#include "platform/credential_store.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <libsecret/secret.h>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/guarded.h"
#include "base/identity.h"
#include "glib_toolkit/ref_ptr.h"
#include "glib_toolkit/unique_ptr.h"

// The credential lives in the Secret Service as one item with the attributes service = "quorvane" and
// username = "master-key", labelled "master-key.quorvane", in the default collection; its secret is
// the key text, content type text/plain.

namespace quorvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kServiceAttribute = "quorvane";
constexpr const char* kUsernameAttribute = "master-key";
constexpr const char* kLabel = "master-key.quorvane";
constexpr const char* kContentType = "text/plain";
// After a deadline has passed the work is cancelled; this is how long it may take to notice.
constexpr auto kCancelGrace = 1s;

// The item is identified by its two attributes alone, whoever wrote it: an item that a tool such as
// secret-tool stored with the same service and username is the same credential. libsecret would
// otherwise also require its own schema name attribute, and such an item would go unseen while the
// shell went on to make a new key.
const SecretSchema* master_key_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = QUORVANE_APP_ID_TEXT ".MasterKey";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

GHashTable* attributes_for(const char* username) {
    return secret_attributes_build(master_key_schema(), "service", kServiceAttribute, "username", username,
                                   nullptr);
}

GHashTable* master_key_attributes() {
    return attributes_for(kUsernameAttribute);
}

// The state one store operation shares with the thread that does its work. The thread may outlive
// the call when the Secret Service does not give up after cancellation, so the state is shared.
template <class T>
struct Job {
    explicit Job(CredentialStoreLimits limits) : limits(limits), deadline(Clock::now() + limits.call) {}
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Called from the work around a step that may put a prompt in front of the user, so that a person
    // gets time to answer but a silent service does not.
    void begin_prompt() {
        std::lock_guard lock(mutex);
        deadline = Clock::now() + limits.unlock_prompt;
        prompting = true;
    }
    void end_prompt() {
        std::lock_guard lock(mutex);
        deadline = Clock::now() + limits.call;
        prompting = false;
    }

    const CredentialStoreLimits limits;
    const glib::RefPtr<GCancellable> cancellable = glib::RefPtr<GCancellable>::adopt(g_cancellable_new());
    std::mutex mutex;
    std::condition_variable finished;
    Clock::time_point deadline;
    // Guarded by `mutex`: a prompt is up, or was refused (dismissed, or given up on when its time ran
    // out).
    bool prompting = false;
    bool declined = false;
    std::optional<T> result;
};

// Runs the work on its own thread and waits for it within the job's deadline. When the deadline
// passes, the work is cancelled, and if it still has not returned after a grace period it is left
// behind: the caller gets the fallback answer and the shell goes on. (libsecret 0.20 can fail to
// finish a prompt that was cancelled, and its blocking call then never returns.)
// libsecret's blocking calls run their own main context, so the work needs no loop of ours, and the
// caller's loop is never entered.
template <class T>
T run_bounded(CredentialStoreLimits limits, T (*fallback)(), std::function<T(Job<T>&)> work, bool& declined) {
    declined = false;
    std::shared_ptr<Job<T>> job;
    std::thread worker;
    try {
        job = std::make_shared<Job<T>>(limits);
        worker = std::thread([job, work = std::move(work), fallback] {
            std::optional<T> result;
            result.emplace(guarded(
                "secret service", [&] { return work(*job); }, fallback));
            std::lock_guard lock(job->mutex);
            job->result = std::move(result);
            job->finished.notify_all();
        });
    } catch (...) {
        return fallback();
    }

    std::unique_lock lock(job->mutex);
    while (!job->result && Clock::now() < job->deadline)
        job->finished.wait_until(lock, job->deadline);
    if (!job->result) {
        // A prompt nobody answered in its time counts as refused, like one that was dismissed.
        if (job->prompting)
            job->declined = true;
        lock.unlock();
        // Cancelling dismisses an open prompt and ends the work's pending D-Bus calls.
        g_cancellable_cancel(job->cancellable.get());
        lock.lock();
        job->finished.wait_for(lock, kCancelGrace, [&] { return job->result.has_value(); });
    }
    declined = job->declined;
    if (!job->result) {
        lock.unlock();
        worker.detach();
        return fallback();
    }
    T result = std::move(*job->result);
    lock.unlock();
    worker.join();
    return result;
}

void free_items(GList* items) {
    g_list_free_full(items, g_object_unref);
}
using ItemList = glib::UniquePtr<GList, free_items>;

SecretService* open_service(GCancellable* cancellable, GError** error) {
    // A service object of our own rather than libsecret's process-wide one: it is used by this one
    // operation's thread alone, and an abandoned operation keeps nothing that a later one shares.
    return secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable,
                                    error);
}

// Asks the service to unlock the items that are locked; it may ask the user for the keyring password.
// Whether that worked shows when the items are used: a refused prompt or a failed unlock leaves them
// locked, and the service then gives no secret for them and takes none. Without prompts they stay
// locked.
template <class T>
void unlock_locked_items(Job<T>& job, SecretService* service, GList* items) {
    if (!job.limits.prompts)
        return;
    GList* locked = nullptr;
    guint count = 0;
    for (GList* l = items; l; l = l->next) {
        if (secret_item_get_locked(SECRET_ITEM(l->data))) {
            locked = g_list_prepend(locked, l->data);
            ++count;
        }
    }
    if (!locked)
        return;
    job.begin_prompt();
    const gint unlocked =
        secret_service_unlock_sync(service, locked, job.cancellable.get(), nullptr, nullptr);
    job.end_prompt();
    g_list_free(locked);
    if (unlocked < static_cast<gint>(count)) {
        std::lock_guard lock(job.mutex);
        job.declined = true;
    }
}

// Storing a new item into the default collection without anybody being asked: only when the collection
// exists and is unlocked. Otherwise the service would ask for the keyring's password, or for one for a
// new keyring.
template <class T>
bool default_collection_open(Job<T>& job, SecretService* service) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, job.cancellable.get(), &error);
    return collection && !secret_collection_get_locked(collection);
}

// Stores a new item in the default collection, which may have to be unlocked or created first; either
// asks the user, unless prompts are not allowed, when a store that would ask is refused instead.
template <class T>
bool store_in_default_collection(Job<T>& job, SecretService* service, GHashTable* attributes,
                                 const char* label, SecretValue* value, GError** error) {
    if (!job.limits.prompts) {
        if (!default_collection_open(job, service)) {
            g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                "the keyring is locked or missing and may not ask for a password now");
            return false;
        }
        return secret_service_store_sync(service, master_key_schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                         label, value, job.cancellable.get(), error);
    }
    job.begin_prompt();
    const bool stored =
        secret_service_store_sync(service, master_key_schema(), attributes, SECRET_COLLECTION_DEFAULT, label,
                                  value, job.cancellable.get(), error);
    job.end_prompt();
    if (!stored) {
        // A keyring that had to be unlocked or created and was not: the prompt was refused.
        std::lock_guard lock(job.mutex);
        job.declined = true;
    }
    return stored;
}

CredentialRead unavailable() {
    return {CredentialStatus::unavailable, {}};
}

[[nodiscard]] Result<> no_answer() {
    return make_error("the Secret Service did not answer");
}

CredentialRead read_work(Job<CredentialRead>& job) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) service = open_service(job.cancellable.get(), &error);
    if (!service)
        return unavailable();
    g_autoptr(GHashTable) attributes = master_key_attributes();
    ItemList found{secret_service_search_sync(service, master_key_schema(), attributes, SECRET_SEARCH_ALL,
                                              job.cancellable.get(), &error)};
    if (error)
        return unavailable();
    if (!found.get())
        return {CredentialStatus::not_found, {}};
    unlock_locked_items(job, service, found.get());
    // Each item on its own: one that is still locked gives no secret, and the others still count. Only
    // when no item gives one is the answer "unavailable" rather than "not found".
    SecretItem* newest = nullptr;
    for (GList* l = found.get(); l; l = l->next) {
        SecretItem* item = SECRET_ITEM(l->data);
        g_autoptr(GError) load_error = nullptr;
        if (!secret_item_load_secret_sync(item, job.cancellable.get(), &load_error)) {
            if (g_cancellable_is_cancelled(job.cancellable.get()))
                return unavailable();
            continue;
        }
        g_autoptr(SecretValue) value = secret_item_get_secret(item);
        // Normally there is one item. Should there be several (another collection, another tool), the
        // one changed last is the current key.
        if (value && (!newest || secret_item_get_modified(item) > secret_item_get_modified(newest)))
            newest = item;
    }
    if (!newest)
        return unavailable();
    // The value keeps the secret in libsecret's non-pageable memory and wipes it when released.
    g_autoptr(SecretValue) value = secret_item_get_secret(newest);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    return {CredentialStatus::found, SecretString(std::string_view(bytes, length))};
}

[[nodiscard]] Result<> failure(const char* what, const GError* error) {
    return make_error(std::string(what) + (error ? std::string(": ") + error->message : std::string()));
}

[[nodiscard]] Result<> write_work(Job<Result<>>& job, std::string_view secret) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) service = open_service(job.cancellable.get(), &error);
    if (!service)
        return failure("no Secret Service", error);
    g_autoptr(SecretValue) value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), kContentType);
    g_autoptr(GHashTable) attributes = master_key_attributes();
    ItemList found{secret_service_search_sync(service, master_key_schema(), attributes, SECRET_SEARCH_ALL,
                                              job.cancellable.get(), &error)};
    if (error)
        return failure("the Secret Service could not search", error);

    if (found.get()) {
        // Every item that a read could pick gets the key, so that no stale copy is left to be found.
        unlock_locked_items(job, service, found.get());
        for (GList* l = found.get(); l; l = l->next) {
            // An item that is still locked is refused by the service itself.
            SecretItem* item = SECRET_ITEM(l->data);
            if (!secret_item_set_secret_sync(item, value, job.cancellable.get(), &error))
                return failure("the Secret Service refused the credential", error);
        }
        return {};
    }

    // Storing into the default collection may have to unlock it, or create it when there is none.
    if (!store_in_default_collection(job, service, attributes, kLabel, value, &error))
        return failure("the Secret Service refused the credential", error);
    return {};
}

// A new item of its own, in the default collection like the credential, that nothing of the shell reads
// or writes again: it is there for the user.
[[nodiscard]] Result<> keep_work(Job<Result<>>& job, const std::string& username, std::string_view secret) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) service = open_service(job.cancellable.get(), &error);
    if (!service)
        return failure("no Secret Service", error);
    g_autoptr(SecretValue) value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), kContentType);
    g_autoptr(GHashTable) attributes = attributes_for(username.c_str());
    const std::string label = username + "." + kServiceAttribute;
    if (!store_in_default_collection(job, service, attributes, label.c_str(), value, &error))
        return failure("the Secret Service refused the copy", error);
    return {};
}

class SecretServiceCredentialStore final : public CredentialStore {
public:
    explicit SecretServiceCredentialStore(CredentialStoreLimits limits) : m_limits(limits) {}

    CredentialRead read() override {
        return run_bounded<CredentialRead>(m_limits, unavailable, read_work, m_declined);
    }

    [[nodiscard]] Result<> write(std::string_view secret) override {
        // The work may outlive this call, so it holds its own copy of the secret.
        std::shared_ptr<SecretString> copy;
        try {
            copy = std::make_shared<SecretString>(secret);
        } catch (...) {
            return no_answer();
        }
        return run_bounded<Result<>>(
            m_limits, no_answer, [copy](Job<Result<>>& job) { return write_work(job, copy->view()); },
            m_declined);
    }

    [[nodiscard]] Result<> keep(std::string_view username, std::string_view secret) override {
        std::shared_ptr<SecretString> copy;
        std::shared_ptr<std::string> name;
        try {
            copy = std::make_shared<SecretString>(secret);
            name = std::make_shared<std::string>(username);
        } catch (...) {
            return no_answer();
        }
        return run_bounded<Result<>>(
            m_limits, no_answer,
            [copy, name](Job<Result<>>& job) { return keep_work(job, *name, copy->view()); }, m_declined);
    }

    bool declined_prompt() const override { return m_declined; }

private:
    CredentialStoreLimits m_limits;
    bool m_declined = false;
};

} // namespace

std::unique_ptr<CredentialStore> system_credential_store(CredentialStoreLimits limits) {
    return std::make_unique<SecretServiceCredentialStore>(limits);
}

} // namespace quorvane::platform
