#include "platform/credential_store.h"

#include <chrono>
#include <libsecret/secret.h>
#include <string>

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

// One store operation, on the thread that calls the store (a worker: it may take as long as a prompt
// stays up). It owns a main context that is the thread's default while the operation runs, so
// libsecret's asynchronous calls, and the D-Bus replies they wait for, come back there; nothing else
// runs on it. Each step is started and the context served until its answer comes or the deadline
// passes (a timeout source on the same context bounds each wait). At the deadline the operation is
// cancelled, and if the step still has not answered after a grace period the operation is given up:
// the caller gets the fallback answer and the shell goes on. (libsecret 0.20 can fail to finish a prompt
// that was cancelled.) Nothing of the caller's loop, nor a thread of its own, is involved.
class Operation {
public:
    explicit Operation(CredentialStoreLimits limits)
        : limits(limits), m_context(glib::RefPtr<GMainContext>::adopt(g_main_context_new())),
          m_deadline(Clock::now() + limits.call) {
        g_main_context_push_thread_default(m_context.get());
    }
    ~Operation() { g_main_context_pop_thread_default(m_context.get()); }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Called around a step that may put a prompt in front of the user, so that a person gets time to
    // answer but a silent service does not.
    void begin_prompt() {
        m_deadline = Clock::now() + limits.unlock_prompt;
        m_prompting = true;
    }
    void end_prompt() {
        m_deadline = Clock::now() + limits.call;
        m_prompting = false;
    }
    void decline() { m_declined = true; }
    // A prompt was refused (dismissed, or given up on when its time ran out).
    bool declined() const { return m_declined; }
    // The operation was given up: its answer is the fallback, whatever the work made of it.
    bool abandoned() const { return m_abandoned; }

    // Starts a step (`start` passes the callback and its data to a libsecret call) and serves the
    // context until it answers. Returns its result, owned by the caller, or nullptr once the operation
    // has been given up.
    template <class Start>
    GAsyncResult* await(Start start) {
        if (m_abandoned)
            return nullptr;
        // Left behind, never freed, by a step that is given up: its answer may still come later, to a
        // context nobody serves any more.
        auto* pending = new Pending;
        start(
            +[](GObject*, GAsyncResult* result, gpointer data) {
                static_cast<Pending*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
            },
            pending);
        while (!pending->result) {
            const auto now = Clock::now();
            if (!m_cancelled && now >= m_deadline) {
                // A prompt nobody answered in its time counts as refused, like one that was dismissed.
                if (m_prompting)
                    m_declined = true;
                // Cancelling dismisses an open prompt and ends the pending D-Bus calls.
                g_cancellable_cancel(cancellable());
                m_cancelled = true;
                m_deadline = now + kCancelGrace;
                continue;
            }
            if (m_cancelled && now >= m_deadline) {
                m_abandoned = true;
                return nullptr;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - now);
            GSource* bound = g_timeout_source_new(static_cast<guint>(left.count()));
            g_source_set_callback(
                bound, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(bound, m_context.get());
            g_main_context_iteration(m_context.get(), TRUE);
            g_source_destroy(bound);
            g_source_unref(bound);
        }
        GAsyncResult* result = pending->result;
        delete pending;
        return result;
    }

    const CredentialStoreLimits limits;
    GCancellable* cancellable() const { return m_cancellable.get(); }

private:
    struct Pending {
        GAsyncResult* result = nullptr;
    };
    const glib::RefPtr<GMainContext> m_context;
    const glib::RefPtr<GCancellable> m_cancellable = glib::RefPtr<GCancellable>::adopt(g_cancellable_new());
    Clock::time_point m_deadline;
    bool m_prompting = false;
    bool m_cancelled = false;
    bool m_declined = false;
    bool m_abandoned = false;
};

// An awaited result, released when it goes.
using Answer = glib::RefPtr<GAsyncResult>;

// Runs one store operation on the calling thread within its limits, and reports whether a prompt was
// refused. An operation that was given up answers `fallback`.
template <class T, class Work>
T run_operation(CredentialStoreLimits limits, T (*fallback)(), Work work, bool& declined) {
    declined = false;
    Operation operation(limits);
    T result = guarded(
        "secret service", [&] { return work(operation); }, fallback);
    declined = operation.declined();
    if (operation.abandoned())
        return fallback();
    return result;
}

void free_items(GList* items) {
    g_list_free_full(items, g_object_unref);
}
using ItemList = glib::UniquePtr<GList, free_items>;

SecretService* open_service(Operation& op, GError** error) {
    // A service object of our own rather than libsecret's process-wide one: it is used by this one
    // operation alone, and an abandoned operation keeps nothing that a later one shares.
    const Answer answer = Answer::adopt(op.await([&](GAsyncReadyCallback done, gpointer data) {
        secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, op.cancellable(), done,
                            data);
    }));
    return answer ? secret_service_open_finish(answer.get(), error) : nullptr;
}

GList* search_items(Operation& op, SecretService* service, GHashTable* attributes, GError** error) {
    const Answer answer = Answer::adopt(op.await([&](GAsyncReadyCallback done, gpointer data) {
        secret_service_search(service, master_key_schema(), attributes, SECRET_SEARCH_ALL, op.cancellable(),
                              done, data);
    }));
    if (!answer) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "the Secret Service did not answer");
        return nullptr;
    }
    return secret_service_search_finish(service, answer.get(), error);
}

bool load_secret(Operation& op, SecretItem* item, GError** error) {
    const Answer answer = Answer::adopt(op.await([&](GAsyncReadyCallback done, gpointer data) {
        secret_item_load_secret(item, op.cancellable(), done, data);
    }));
    return answer && secret_item_load_secret_finish(item, answer.get(), error);
}

bool set_secret(Operation& op, SecretItem* item, SecretValue* value, GError** error) {
    const Answer answer = Answer::adopt(op.await([&](GAsyncReadyCallback done, gpointer data) {
        secret_item_set_secret(item, value, op.cancellable(), done, data);
    }));
    if (!answer) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "the Secret Service did not answer");
        return false;
    }
    return secret_item_set_secret_finish(item, answer.get(), error);
}

bool store_item(Operation& op, SecretService* service, GHashTable* attributes, const char* label,
                SecretValue* value, GError** error) {
    const Answer answer = Answer::adopt(op.await([&](GAsyncReadyCallback done, gpointer data) {
        secret_service_store(service, master_key_schema(), attributes, SECRET_COLLECTION_DEFAULT, label,
                             value, op.cancellable(), done, data);
    }));
    if (!answer) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "the Secret Service did not answer");
        return false;
    }
    return secret_service_store_finish(service, answer.get(), error);
}

// Asks the service to unlock the items that are locked; it may ask the user for the keyring password.
// Whether that worked shows when the items are used: a refused prompt or a failed unlock leaves them
// locked, and the service then gives no secret for them and takes none. Without prompts they stay
// locked.
void unlock_locked_items(Operation& job, SecretService* service, GList* items) {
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
    const Answer answer = Answer::adopt(job.await([&](GAsyncReadyCallback done, gpointer data) {
        secret_service_unlock(service, locked, job.cancellable(), done, data);
    }));
    const gint unlocked = answer ? secret_service_unlock_finish(service, answer.get(), nullptr, nullptr) : 0;
    job.end_prompt();
    g_list_free(locked);
    if (unlocked < static_cast<gint>(count))
        job.decline();
}

// Storing a new item into the default collection without anybody being asked: only when the collection
// exists and is unlocked. Otherwise the service would ask for the keyring's password, or for one for a
// new keyring.
bool default_collection_open(Operation& job, SecretService* service) {
    const Answer answer = Answer::adopt(job.await([&](GAsyncReadyCallback done, gpointer data) {
        secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                    job.cancellable(), done, data);
    }));
    if (!answer)
        return false;
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretCollection) collection = secret_collection_for_alias_finish(answer.get(), &error);
    return collection && !secret_collection_get_locked(collection);
}

// Stores a new item in the default collection, which may have to be unlocked or created first; either
// asks the user, unless prompts are not allowed, when a store that would ask is refused instead.
bool store_in_default_collection(Operation& job, SecretService* service, GHashTable* attributes,
                                 const char* label, SecretValue* value, GError** error) {
    if (!job.limits.prompts) {
        if (!default_collection_open(job, service)) {
            g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                "the keyring is locked or missing and may not ask for a password now");
            return false;
        }
        return store_item(job, service, attributes, label, value, error);
    }
    job.begin_prompt();
    const bool stored = store_item(job, service, attributes, label, value, error);
    job.end_prompt();
    // A keyring that had to be unlocked or created and was not: the prompt was refused.
    if (!stored)
        job.decline();
    return stored;
}

CredentialRead unavailable() {
    return {CredentialStatus::unavailable, {}};
}

[[nodiscard]] Result<> no_answer() {
    return make_error("the Secret Service did not answer");
}

CredentialRead read_work(Operation& job) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) service = open_service(job, &error);
    if (!service)
        return unavailable();
    g_autoptr(GHashTable) attributes = master_key_attributes();
    ItemList found{search_items(job, service, attributes, &error)};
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
        if (!load_secret(job, item, &load_error)) {
            if (g_cancellable_is_cancelled(job.cancellable()))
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

[[nodiscard]] Result<> write_work(Operation& job, std::string_view secret) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) service = open_service(job, &error);
    if (!service)
        return failure("no Secret Service", error);
    g_autoptr(SecretValue) value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), kContentType);
    g_autoptr(GHashTable) attributes = master_key_attributes();
    ItemList found{search_items(job, service, attributes, &error)};
    if (error)
        return failure("the Secret Service could not search", error);

    if (found.get()) {
        // Every item that a read could pick gets the key, so that no stale copy is left to be found.
        unlock_locked_items(job, service, found.get());
        for (GList* l = found.get(); l; l = l->next) {
            // An item that is still locked is refused by the service itself.
            SecretItem* item = SECRET_ITEM(l->data);
            if (!set_secret(job, item, value, &error))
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
[[nodiscard]] Result<> keep_work(Operation& job, const std::string& username, std::string_view secret) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) service = open_service(job, &error);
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

    // Each call runs on the calling thread (a worker) and returns within its limits.
    CredentialRead read() override {
        return run_operation<CredentialRead>(m_limits, unavailable, read_work, m_declined);
    }

    [[nodiscard]] Result<> write(std::string_view secret) override {
        return run_operation<Result<>>(
            m_limits, no_answer, [secret](Operation& job) { return write_work(job, secret); }, m_declined);
    }

    [[nodiscard]] Result<> keep(std::string_view username, std::string_view secret) override {
        const std::string name(username);
        return run_operation<Result<>>(
            m_limits, no_answer, [&name, secret](Operation& job) { return keep_work(job, name, secret); },
            m_declined);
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
