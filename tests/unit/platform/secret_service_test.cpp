// The Secret Service credential store against real services. Every test starts its own session bus
// (a dbus-daemon that activates nothing), so that nothing here touches the session's keyring, and
// runs each store operation in a probe process, because GLib keeps one session bus per process.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <thread>
#include <vector>

#include "files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// With tmpdir the daemon picks the socket's name under /tmp itself, so the address is known only
// once the daemon has printed it. The policy lets a client own any name, which SilentService needs
// to stand in for other services.
constexpr const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

using quorvane::test_support::TempDir;

// Takes line ends off the end only: "ok\r\n" becomes "ok", while a line break inside the text
// stays.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// A session bus of the test's own with no service directories: nothing on it is started on demand,
// so a Secret Service is there only when a test puts one there.
class PrivateBus {
public:
    // Writes the configuration, starts the daemon and blocks until its first output line, which is
    // the address to connect to. Every later connection and probe relies on that line having been
    // read.
    PrivateBus() {
        const fs::path config = m_dir.path() / "bus.conf";
        std::ofstream(config) << kBusConfig;
        const std::string config_arg = "--config-file=" + config.string();
        GError* error = nullptr;
        // Without --nofork the daemon would go on in another process, and the destructor would
        // kill and collect the wrong one.
        m_daemon = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", "--nofork",
                                    "--print-address=1", config_arg.c_str(), nullptr);
        if (!m_daemon)
            throw std::runtime_error(error->message);
        GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_daemon));
        gsize length = 0;
        char* line = g_data_input_stream_read_line(out, &length, nullptr, nullptr);
        g_object_unref(out);
        // The line is null when the output ends before any line came, as when the daemon exits at
        // once.
        if (!line)
            throw std::runtime_error("dbus-daemon gave no address");
        m_address = line;
        g_free(line);
    }
    // The body of the destructor runs before the members are destroyed, so the daemon has been
    // killed and collected by the time m_dir removes the folder with its configuration and the
    // keyring's data.
    ~PrivateBus() {
        g_subprocess_force_exit(m_daemon);
        g_subprocess_wait(m_daemon, nullptr, nullptr);
        g_object_unref(m_daemon);
    }
    // A copy would kill and release the same daemon a second time.
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return m_address; }
    const fs::path& dir() const { return m_dir.path(); }

    // A connection of the test's own to this bus.
    GDBusConnection* connect() const {
        GError* error = nullptr;
        // This opens a separate connection rather than GLib's shared session bus, so the caller
        // owns it and has to release it. The message bus flag makes GLib register with the daemon,
        // without which calls to names on the bus would not be accepted.
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection)
            throw std::runtime_error(error->message);
        return connection;
    }

private:
    TempDir m_dir;
    GSubprocess* m_daemon = nullptr;
    std::string m_address;
};

// Makes one blocking call with a limit of five seconds. A floating args value is consumed by the
// call, and the caller must unref the reply. A D-Bus error or a timeout becomes an exception,
// which fails the test that made the call.
GVariant* call(GDBusConnection* bus, const char* dest, const char* path, const char* iface,
               const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, dest, path, iface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        // The text is copied first because freeing the error frees its message too.
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error(message);
    }
    return reply;
}

// The question goes to the bus daemon, not to the service, so it gets an answer even while the
// name has no owner and can be used for polling.
bool name_has_owner(GDBusConnection* bus, const char* name) {
    GVariant* reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", name));
    gboolean owned = false;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// gnome-keyring on the private bus with a fresh, unlocked login keyring as the default collection.
void start_keyring(const PrivateBus& bus) {
    // The home, data and runtime folders all lie in the bus's temporary folder, so the keyring
    // neither finds nor changes the keyrings of the user who runs the tests.
    const fs::path home = bus.dir() / "home";
    fs::create_directories(home / "data");
    fs::create_directories(home / "run");
    // A runtime folder is expected to be open to its owner alone, whatever the umask left.
    fs::permissions(home / "run", fs::perms::owner_all);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE));
    g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), true);
    g_subprocess_launcher_setenv(launcher, "HOME", home.c_str(), true);
    g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (home / "data").c_str(), true);
    g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", (home / "run").c_str(), true);
    GError* error = nullptr;
    // The daemon leaves when the bus goes away at the end of the test.
    GSubprocess* keyring = g_subprocess_launcher_spawn(launcher, &error, "gnome-keyring-daemon", "--unlock",
                                                       "--components=secrets", "--daemonize", nullptr);
    g_object_unref(launcher);
    if (!keyring)
        throw std::runtime_error(error->message);
    // The keyring's password goes in through standard input, and closing the input ends it. The
    // started process exits once it has put the daemon in the background, so the wait below
    // returns while the daemon keeps running.
    g_subprocess_communicate_utf8(keyring, "test", nullptr, nullptr, nullptr, nullptr);
    g_subprocess_wait(keyring, nullptr, nullptr);
    g_object_unref(keyring);

    GDBusConnection* connection = bus.connect();
    const auto deadline = Clock::now() + 10s;
    // The daemon takes its name on the bus some time after the launcher has ended, and a probe run
    // before that would find no service. After ten seconds the loop gives up without an error, and
    // the test's own expectations fail instead.
    while (!name_has_owner(connection, "org.freedesktop.secrets") && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    g_object_unref(connection);
}

// Owns a bus name and never answers a call made to it: a service that has hung.
class SilentService {
public:
    // The filter is in place before the name is requested, so no call can arrive under that name
    // and be answered.
    SilentService(const PrivateBus& bus, const char* name) : m_connection(bus.connect()) {
        m_filter = g_dbus_connection_add_filter(m_connection, drop_calls, nullptr, nullptr);
        GVariant* reply = call(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u));
        g_variant_unref(reply);
    }
    // Closing the connection makes the bus release the name. The tests declare this object after
    // their PrivateBus, so it is destroyed first, while the daemon still runs.
    ~SilentService() {
        g_dbus_connection_remove_filter(m_connection, m_filter);
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
    }

private:
    // Without this filter GLib would itself answer a call to an unknown object with an error, and
    // the caller would fail at once instead of waiting. Replies and outgoing messages pass, which
    // lets the RequestName call in the constructor finish.
    static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            // A filter owns the message it is given, so dropping one means releasing it and
            // returning null.
            g_object_unref(message);
            return nullptr;
        }
        return message;
    }

    GDBusConnection* m_connection;
    guint m_filter = 0;
};

// The time runs from just before the probe is started until it has ended, so it includes process
// start; the upper bounds in the tests leave room for that.
struct ProbeAnswer {
    std::string output;
    std::chrono::milliseconds elapsed;
};

// Runs the probe with the given session bus address and arguments.
ProbeAnswer probe(const std::string& bus_address, std::vector<std::string> args) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    // The address is set for the child only, so the test process keeps its own environment.
    g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), true);
    // The array borrows its pointers from args, which lives until the function returns, and the
    // spawn call needs the closing null.
    std::vector<const char*> argv{CREDENTIAL_PROBE};
    for (const auto& arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    if (!process)
        throw std::runtime_error(error->message);
    char* out = nullptr;
    // Reads the output to its end, so a probe with much to say cannot block on a full pipe.
    g_subprocess_communicate_utf8(process, nullptr, nullptr, &out, nullptr, nullptr);
    g_subprocess_wait(process, nullptr, nullptr);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    g_object_unref(process);
    std::string output = out ? out : "";
    g_free(out);
    return {trimmed(output), elapsed};
}

std::string probe_output(const std::string& bus_address, std::vector<std::string> args) {
    return probe(bus_address, std::move(args)).output;
}

// Since each step is a new process, a read can only return what the service has stored, not
// something the writer remembered. The second half asks the service directly, without the store's
// code, what the item looks like.
TEST(SecretServiceStore, WritesReadsAndReplacesTheOneCredential) {
    PrivateBus bus;
    start_keyring(bus);

    EXPECT_EQ(probe_output(bus.address(), {"read"}), "not_found");
    EXPECT_EQ(probe_output(bus.address(), {"write", "first-key"}), "ok");
    EXPECT_EQ(probe_output(bus.address(), {"read"}), "found:first-key");
    // The second key has a space and bytes outside ASCII, so a store that splits or recodes the
    // value would be noticed here and in the byte comparison below.
    EXPECT_EQ(probe_output(bus.address(), {"write", "second k\xC3\xA9y"}), "ok");
    EXPECT_EQ(probe_output(bus.address(), {"read"}), "found:second k\xC3\xA9y");

    // One item, in the default collection, labelled and typed as other tools expect.
    GDBusConnection* connection = bus.connect();
    GVariant* found = call(connection, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                           "org.freedesktop.Secret.Service", "SearchItems",
                           g_variant_new_parsed("({'service': 'quorvane', 'username': 'master-key'},)"));
    // SearchItems returns two lists, the unlocked items and then the locked ones. Child 0 is the
    // unlocked list, and one entry after two writes shows that the second write replaced the
    // first.
    GVariant* unlocked = g_variant_get_child_value(found, 0);
    ASSERT_EQ(g_variant_n_children(unlocked), 1u);
    const char* item = nullptr;
    // "&o" lends a pointer into the reply, so the path is copied before the reply is released.
    g_variant_get_child(unlocked, 0, "&o", &item);
    const std::string item_path = item;
    g_variant_unref(unlocked);
    g_variant_unref(found);

    GVariant* alias = call(connection, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                           "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"));
    const char* default_collection = nullptr;
    g_variant_get(alias, "(&o)", &default_collection);
    // The added slash keeps a collection whose path merely starts with the same letters from
    // matching.
    EXPECT_THAT(item_path, ::testing::StartsWith(std::string(default_collection) + "/"));
    g_variant_unref(alias);

    GVariant* label =
        call(connection, "org.freedesktop.secrets", item_path.c_str(), "org.freedesktop.DBus.Properties",
             "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Label"));
    GVariant* label_value = nullptr;
    // The property comes wrapped in a variant, and "v" hands out a new reference that needs its
    // own unref.
    g_variant_get(label, "(v)", &label_value);
    EXPECT_STREQ(g_variant_get_string(label_value, nullptr), "master-key.quorvane");
    g_variant_unref(label_value);
    g_variant_unref(label);

    // A plain session carries the secret unencrypted, so its bytes can be compared directly. The
    // session belongs to the client that opened it, so GetSecret has to use the same connection.
    GVariant* session = call(connection, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                             "org.freedesktop.Secret.Service", "OpenSession",
                             g_variant_new("(sv)", "plain", g_variant_new_string("")));
    const char* session_path = nullptr;
    g_variant_get(session, "(v&o)", nullptr, &session_path);
    GVariant* secret = call(connection, "org.freedesktop.secrets", item_path.c_str(),
                            "org.freedesktop.Secret.Item", "GetSecret", g_variant_new("(o)", session_path));
    GVariant* value = nullptr;
    const char* content_type = nullptr;
    // The secret is a struct of session, parameters, value and content type, and the two nulls
    // skip the first two. "@ay" gives a new reference, while "&s" only borrows from the reply, so
    // content_type must be checked before the reply is released.
    g_variant_get(secret, "((o@ay@ay&s))", nullptr, nullptr, &value, &content_type);
    gsize length = 0;
    const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(value, &length, 1));
    // The array has no terminating zero, so the string is built from its length.
    EXPECT_EQ(std::string(bytes, length), "second k\xC3\xA9y");
    EXPECT_STREQ(content_type, "text/plain");
    g_variant_unref(value);
    g_variant_unref(secret);
    g_variant_unref(session);
    g_object_unref(connection);
}

// A key about to be replaced is kept in an item of its own, which the credential's reads never pick.
TEST(SecretServiceStore, KeepsAReplacedKeyBesideTheCredential) {
    PrivateBus bus;
    start_keyring(bus);
    ASSERT_EQ(probe_output(bus.address(), {"write", "current-key"}), "ok");

    EXPECT_EQ(probe_output(bus.address(), {"keep", "master-key-replaced-20261214T180512Z", "old-key"}), "ok");

    // A lookup by service alone would match both items and could return old-key here.
    EXPECT_EQ(probe_output(bus.address(), {"read"}), "found:current-key");
    GDBusConnection* connection = bus.connect();
    // The name given to "keep" has to turn up as the item's username attribute, which is what
    // tells it apart from the credential.
    GVariant* found =
        call(connection, "org.freedesktop.secrets", "/org/freedesktop/secrets",
             "org.freedesktop.Secret.Service", "SearchItems",
             g_variant_new_parsed(
                 "({'service': 'quorvane', 'username': 'master-key-replaced-20261214T180512Z'},)"));
    GVariant* unlocked = g_variant_get_child_value(found, 0);
    EXPECT_EQ(g_variant_n_children(unlocked), 1u);
    g_variant_unref(unlocked);
    g_variant_unref(found);
    g_object_unref(connection);
}

// The last read guards against a write that adds a second item beside the foreign one and leaves
// their-key to be found.
TEST(SecretServiceStore, FindsAndUpdatesACredentialThatAnotherToolStored) {
    PrivateBus bus;
    start_keyring(bus);
    ASSERT_EQ(probe_output(bus.address(), {"store-foreign", "their-key"}), "ok");

    EXPECT_EQ(probe_output(bus.address(), {"read"}), "found:their-key");
    EXPECT_EQ(probe_output(bus.address(), {"write", "our-key"}), "ok");
    EXPECT_EQ(probe_output(bus.address(), {"read"}), "found:our-key");
}

TEST(SecretServiceStore, LockedKeyringThatStaysLockedIsUnavailableNotEmpty) {
    PrivateBus bus;
    start_keyring(bus);
    ASSERT_EQ(probe_output(bus.address(), {"write", "the-key"}), "ok");
    ASSERT_EQ(probe_output(bus.address(), {"lock"}), "ok");

    // Nothing on this bus can show the unlock prompt, so the keyring gives up on it at once, as if it had
    // been dismissed.
    EXPECT_EQ(probe_output(bus.address(), {"read"}), "unavailable declined");
    // Only the prefix is compared, since the wording after it is not part of what this test fixes.
    EXPECT_THAT(probe_output(bus.address(), {"write", "other-key"}), ::testing::StartsWith("error:"));
}

TEST(SecretServiceStore, UnlockPromptThatNobodyAnswersEndsAfterItsTimeLimit) {
    PrivateBus bus;
    start_keyring(bus);
    ASSERT_EQ(probe_output(bus.address(), {"write", "the-key"}), "ok");
    ASSERT_EQ(probe_output(bus.address(), {"lock"}), "ok");
    // The keyring asks the owner of this name to show its prompts. With a silent owner the prompt
    // is neither answered nor dismissed, unlike in the test above, where the name has no owner.
    SilentService prompter(bus, "org.gnome.keyring.SystemPrompter");

    // The two limits differ so that the elapsed time tells which one applied: a prompt held to the
    // call limit would end after about 1000 ms and miss the lower bound of 2400 ms.
    const auto answer = probe(bus.address(), {"--call-ms", "1000", "--prompt-ms", "2500", "read"});

    // Left unanswered, the prompt counts as refused.
    EXPECT_EQ(answer.output, "unavailable declined");
    // The prompt got its own, longer limit, and the read ended soon after it.
    EXPECT_GE(answer.elapsed, 2400ms);
    EXPECT_LT(answer.elapsed, 6000ms);
}

// The background mirror of a key whose prompt the user refused: a keyring that would have to ask is
// left alone at once, and one that is open takes the key without anybody being asked.
TEST(SecretServiceStore, WithoutPromptsALockedKeyringIsLeftAloneAndAnOpenOneIsUsed) {
    PrivateBus bus;
    start_keyring(bus);
    ASSERT_EQ(probe_output(bus.address(), {"--no-prompts", "write", "the-key"}), "ok");
    EXPECT_EQ(probe_output(bus.address(), {"--no-prompts", "read"}), "found:the-key");
    ASSERT_EQ(probe_output(bus.address(), {"lock"}), "ok");
    // A prompter that would keep any prompt up: nothing may wait for it.
    SilentService prompter(bus, "org.gnome.keyring.SystemPrompter");

    // The prompt limit of 20 seconds is far above the 3 seconds allowed below, so a probe that
    // waited for a prompt could not pass unnoticed.
    const auto read = probe(bus.address(), {"--prompt-ms", "20000", "--no-prompts", "read"});
    // The answer lacks "declined" because nobody was asked; the write below must not claim a
    // refusal either.
    EXPECT_EQ(read.output, "unavailable");
    EXPECT_LT(read.elapsed, 3000ms);
    const auto write = probe(bus.address(), {"--prompt-ms", "20000", "--no-prompts", "write", "other-key"});
    EXPECT_THAT(write.output, ::testing::StartsWith("error:"));
    EXPECT_THAT(write.output, ::testing::Not(::testing::HasSubstr("declined")));
    EXPECT_LT(write.elapsed, 3000ms);
}

TEST(SecretServiceStore, ServiceThatNeverAnswersIsUnavailableAfterTheCallLimit) {
    PrivateBus bus;
    // No keyring is started here. The name has an owner, so calls are delivered, but no reply
    // comes and only the caller's own limit can end them.
    SilentService hung(bus, "org.freedesktop.secrets");

    const auto read = probe(bus.address(), {"--call-ms", "1000", "read"});
    EXPECT_EQ(read.output, "unavailable");
    // The lower bound shows that the probe really waited for its limit of 1000 ms; the upper one
    // fails if four such waits follow one another.
    EXPECT_GE(read.elapsed, 900ms);
    EXPECT_LT(read.elapsed, 4000ms);

    const auto write = probe(bus.address(), {"--call-ms", "1000", "write", "key"});
    EXPECT_THAT(write.output, ::testing::StartsWith("error:"));
    EXPECT_LT(write.elapsed, 4000ms);
}

TEST(SecretServiceStore, NoServiceOrNoBusIsUnavailableAtOnce) {
    PrivateBus bus;
    const std::string no_socket = "unix:path=" + (bus.dir() / "no-such-socket").string();
    // The three cases are a running bus without the service, an address that offers no usable
    // transport, and a socket path that does not exist. No call limit is passed, so the bound of 2
    // seconds tests the store's behaviour with its default settings.
    for (const std::string& address : {bus.address(), std::string("disabled:"), no_socket}) {
        SCOPED_TRACE(address);
        const auto read = probe(address, {"read"});
        EXPECT_EQ(read.output, "unavailable");
        EXPECT_LT(read.elapsed, 2000ms);
        EXPECT_THAT(probe_output(address, {"write", "key"}), ::testing::StartsWith("error:"));
    }
}

} // namespace
