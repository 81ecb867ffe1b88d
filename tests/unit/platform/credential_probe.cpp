// Runs one credential store operation against whatever Secret Service the environment's session bus
// offers, and prints the answer on standard output. The tests start it with a bus of their choosing:
// GLib keeps one session bus per process, so each bus needs a process of its own.
//   credential_probe [--call-ms N] [--prompt-ms N] read            -> found:<secret> | not_found |
//   unavailable credential_probe [--call-ms N] [--prompt-ms N] write <secret>  -> ok | error:<message>
//   credential_probe keep <username> <secret>                          -> ok | error:<message>
//   credential_probe store-foreign <secret>   stores an item with the same service and username under
//                                             another application's schema, as another tool would
//   credential_probe lock                     locks the default collection

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libsecret/secret.h>
#include <string>

#include "platform/credential_store.h"

namespace {

using quorvane::platform::CredentialStatus;

int store_foreign(const char* secret) {
    SecretSchema schema{};
    schema.name = "org.example.OtherTool";
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    g_autoptr(GError) error = nullptr;
    if (!secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "stored by another tool", secret,
                                    nullptr, &error, "service", "quorvane", "username", "master-key",
                                    nullptr)) {
        std::printf("error:%s\n", error ? error->message : "?");
        return 1;
    }
    std::printf("ok\n");
    return 0;
}

int lock_default_collection() {
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        std::printf("error:%s\n", error->message);
        return 1;
    }
    g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (!collection) {
        std::printf("error:%s\n", error ? error->message : "no default collection");
        return 1;
    }
    GList* objects = g_list_append(nullptr, collection);
    const int locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    if (locked != 1) {
        std::printf("error:%s\n", error ? error->message : "not locked");
        return 1;
    }
    std::printf("ok\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    quorvane::platform::CredentialStoreLimits limits;
    int i = 1;
    for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        if (std::strcmp(argv[i], "--no-prompts") == 0) {
            limits.prompts = false;
            --i;
            continue;
        }
        const std::chrono::milliseconds value(std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--call-ms") == 0)
            limits.call = value;
        else if (std::strcmp(argv[i], "--prompt-ms") == 0)
            limits.unlock_prompt = value;
    }
    if (i >= argc)
        return 2;
    const std::string command = argv[i];
    if (command == "store-foreign" && i + 1 < argc)
        return store_foreign(argv[i + 1]);
    if (command == "lock")
        return lock_default_collection();

    auto store = quorvane::platform::system_credential_store(limits);
    if (command == "read") {
        auto answer = store->read();
        switch (answer.status) {
        case CredentialStatus::found:
            std::printf("found:%.*s\n", static_cast<int>(answer.secret.size()), answer.secret.view().data());
            break;
        case CredentialStatus::not_found:
            std::printf("not_found\n");
            break;
        case CredentialStatus::unavailable:
            std::printf(store->declined_prompt() ? "unavailable declined\n" : "unavailable\n");
            break;
        }
        return 0;
    }
    if ((command == "write" && i + 1 < argc) || (command == "keep" && i + 2 < argc)) {
        auto written = command == "write" ? store->write(argv[i + 1]) : store->keep(argv[i + 1], argv[i + 2]);
        if (written)
            std::printf("ok\n");
        else
            std::printf("error:%s%s\n", store->declined_prompt() ? "declined:" : "",
                        written.error().message.c_str());
        return 0;
    }
    return 2;
}
