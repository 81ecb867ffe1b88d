// The platform layer's Windows implementations against the real system calls (run under Wine in the
// test command). The program doubles as the child process of the spawn tests: started with "--child",
// it reports what it was given instead of running the tests.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>
#include <wincred.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "files.h"
#include "platform/credential_store.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/output_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/relaunch.h"
#include "platform/thread.h"
#include "platform/win32.h"
#include "single_instance/windows_instance.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// ---- the child ---------------------------------------------------------------------------------------

// Writes what a launched engine would see: its folder, a variable, what standard input holds; then a
// line on standard error. With "--sleep" it waits until it is terminated.
int child_main(int argc, char** argv) {
    // The first argument has already been matched as "--child" by main, so the mode, if there is
    // one, is the second.
    if (argc > 2 && std::string_view(argv[2]) == "--sleep") {
        ::Sleep(INFINITE);
        return 0;
    }
    // The second name is in lower case, while the parent sets it in other spellings, so this
    // lookup also relies on names ignoring case.
    const std::optional<std::string> value = process_environment().get("QV_CHILD_VALUE");
    const std::optional<std::string> mixed = process_environment().get("qv_child_case");
    std::string input;
    char buffer[64];
    DWORD got = 0;
    // Reads until the end of input or an error. If the child had been given an input that stays
    // open, it would block here and the parent's wait would not return.
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0)
        input.append(buffer, got);
    // The parent tests compare this text whole or search it for a line, so a change of layout has
    // to be made in them as well.
    std::string report = "cwd=" + fs::current_path().string() + "\nvalue=" + value.value_or("<unset>") +
                         "\ncase=" + mixed.value_or("<unset>") + "\ninput=" + std::to_string(input.size()) +
                         "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), report.data(), static_cast<DWORD>(report.size()), &written,
                nullptr);
    const std::string note = "to standard error\n";
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), note.data(), static_cast<DWORD>(note.size()), &written,
                nullptr);
    // Differs from 0 and from the 1 of a terminated child, so the parent can tell that the child
    // ran to its end.
    return 7;
}

// Throws on failure because ASSERT cannot be used in a function that returns a value; GoogleTest
// reports the exception as a failure of the running test.
fs::path self_path() {
    auto path = executable_path();
    if (!path)
        throw std::runtime_error(path.error().message);
    return *path;
}

// ---- environment, folders --------------------------------------------------------------------------

TEST(WindowsEnvironment, ValuesAreUtf8AndInvalidUtf16CountsAsAbsent) {
    // The last character lies outside the 16-bit range: two units in UTF-16 but a single four-byte
    // sequence in UTF-8, so the conversion has to join the pair.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"QV_TEST_TEXT", L"J\u00fcrgen \u4e2d \U0001F511"));
    EXPECT_EQ(process_environment().get("QV_TEST_TEXT"), "J\u00fcrgen \u4e2d \U0001F511");
    // Names are not case-sensitive on Windows.
    EXPECT_EQ(process_environment().get("qv_test_text"), "J\u00fcrgen \u4e2d \U0001F511");

    // 0xD800 is the first half of a pair, and "b" is not a second half. Such text has no valid
    // UTF-8 form, so get reports no value instead of a replacement character.
    const wchar_t unpaired[] = {L'a', 0xD800, L'b', 0};
    ASSERT_TRUE(::SetEnvironmentVariableW(L"QV_TEST_TEXT", unpaired));
    EXPECT_EQ(process_environment().get("QV_TEST_TEXT"), std::nullopt);

    // An empty string sets the variable to nothing, while a null pointer removes it. get has to
    // keep the two apart.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"QV_TEST_TEXT", L""));
    EXPECT_EQ(process_environment().get("QV_TEST_TEXT"), "");
    ASSERT_TRUE(::SetEnvironmentVariableW(L"QV_TEST_TEXT", nullptr));
    EXPECT_EQ(process_environment().get("QV_TEST_TEXT"), std::nullopt);
    // A value longer than the first buffer comes back whole (the system's limit is 32767 characters).
    const std::wstring long_value(30000, L'x');
    ASSERT_TRUE(::SetEnvironmentVariableW(L"QV_TEST_TEXT", long_value.c_str()));
    // Compared inside EXPECT_TRUE, so a failure does not print the 30000 characters.
    EXPECT_TRUE(process_environment().get("QV_TEST_TEXT") == std::string(30000, 'x'));
    ::SetEnvironmentVariableW(L"QV_TEST_TEXT", nullptr);
}

// The variables come from a map, so the profile of the user running the test plays no part.
// LOCALAPPDATA wins whenever it is present, then USERPROFILE with "\AppData\Local" added; with
// neither there is no folder, and HOME is not consulted.
TEST(WindowsPaths, LocalAppDataRules) {
    struct Case {
        std::map<std::string, std::string, std::less<>> env;
        std::optional<std::wstring> expected;
    };
    const Case cases[] = {
        {{{"LOCALAPPDATA", "C:\\Users\\J\u00fcrgen\\AppData\\Local"}, {"USERPROFILE", "C:\\Users\\other"}},
         L"C:\\Users\\J\u00fcrgen\\AppData\\Local"},
        // Set but empty still counts: the data directory then becomes the relative product folder.
        {{{"LOCALAPPDATA", ""}, {"USERPROFILE", "C:\\Users\\me"}}, L""},
        {{{"USERPROFILE", "C:\\Users\\me"}}, L"C:\\Users\\me\\AppData\\Local"},
        {{{"HOME", "C:\\elsewhere"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto folder = local_app_data_folder(MapEnvironment(c.env));
        // Both sides must agree on presence first, since the comparison below dereferences both.
        ASSERT_EQ(folder.has_value(), c.expected.has_value());
        if (folder) {
            EXPECT_EQ(folder->wstring(), *c.expected);
        }
    }
}

TEST(WindowsPaths, TemporaryFolderFallsBackToGetTempPathW) {
    // Wine has no GetTempPath2W, so this is the fallback; both read TMP first.
    TempDir dir("qv-tmp");
    wchar_t saved[MAX_PATH + 1];
    // The length is 0 when TMP is unset or empty, and the restore below then removes the variable
    // again.
    const DWORD saved_length = ::GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1);
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TMP", dir.path().c_str()));
    const fs::path folder = temporary_folder(process_environment());
    ::SetEnvironmentVariableW(L"TMP", saved_length ? saved : nullptr);
    // The system's answer ends in a separator.
    EXPECT_EQ(folder.wstring(), dir.path().wstring() + L"\\");
}

TEST(WindowsPaths, ExecutableAndKnownFolders) {
    const fs::path self = self_path();
    // Ties the test to the file name the program is built under, so renaming the test program
    // means changing it here too.
    EXPECT_EQ(self.filename(), "platform_windows_tests.exe");
    EXPECT_TRUE(self.is_absolute());
    EXPECT_EQ(executable_dir()->wstring(), self.parent_path().wstring());
    EXPECT_EQ(executable_file_name("node"), "node.exe");
    auto roaming = settings_base_folder(process_environment());
    ASSERT_TRUE(roaming) << roaming.error().message;
    EXPECT_TRUE(roaming->is_absolute());
}

// ---- credential store --------------------------------------------------------------------------------

constexpr wchar_t kTarget[] = L"master-key.quorvane";

// These tests work on the real credential store of the user running them, under the same target
// name the store uses. The credential is deleted before each test so that it starts from nothing,
// and afterwards so that none is left behind, which also removes one that was there before the
// run.
class WindowsCredentials : public ::testing::Test {
protected:
    // Deleting fails when there is no such credential, which is the usual case, so the result is
    // ignored.
    void SetUp() override { ::CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0); }
    void TearDown() override { ::CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0); }

    // Writes raw bytes past the store, to produce blobs that the store's own write, which takes
    // text, is not used for. The casts are needed because the structure declares its pointers
    // non-const; CredWriteW only reads through them.
    static void write_blob(const std::vector<BYTE>& blob) {
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = const_cast<wchar_t*>(kTarget);
        credential.UserName = const_cast<wchar_t*>(L"master-key");
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = const_cast<BYTE*>(blob.data());
        // An ASSERT in a helper leaves only the helper, not the test that called it.
        ASSERT_TRUE(::CredWriteW(&credential, 0));
    }
};

TEST_F(WindowsCredentials, RoundTripStoresTheKeyAsAGenericUtf16Credential) {
    auto store = system_credential_store();
    // A missing credential is a status of its own and not a failure of the read.
    EXPECT_EQ(store->read().status, CredentialStatus::not_found);

    const std::string key = "k\u00e9y \U0001F511 0123";
    ASSERT_TRUE(store->write("old"));
    ASSERT_TRUE(store->write(key)); // replaces
    const CredentialRead read = store->read();
    EXPECT_EQ(read.status, CredentialStatus::found);
    EXPECT_EQ(read.secret.view(), key);

    // Read with the system call and not through the store, so that the stored form itself is
    // checked and not just that write and read agree with each other.
    PCREDENTIALW raw = nullptr;
    ASSERT_TRUE(::CredReadW(kTarget, CRED_TYPE_GENERIC, 0, &raw));
    EXPECT_EQ(std::wstring(raw->UserName), L"master-key");
    // write_blob uses local-machine persistence instead, and the store reads such a credential as
    // well, as the empty blob in the next test shows.
    EXPECT_EQ(raw->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(raw->TargetAlias, nullptr);
    // UTF-16LE without a terminating zero: "k", "é", " ", a surrogate pair, " 0123".
    const std::wstring wide = L"k\u00e9y \U0001F511 0123";
    // The text has 11 UTF-16 units, the last two-unit character included, so the blob has 22
    // bytes. A stored terminating zero would make it 24.
    ASSERT_EQ(raw->CredentialBlobSize, wide.size() * 2);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        EXPECT_EQ(raw->CredentialBlob[2 * i], wide[i] & 0xFF);
        EXPECT_EQ(raw->CredentialBlob[2 * i + 1], wide[i] >> 8);
    }
    ::CredFree(raw);
}

// Bytes that cannot be turned into text are reported like a missing credential, so a caller sees
// one case and never half a key.
TEST_F(WindowsCredentials, BlobsThatAreNotUtf16HoldNoKey) {
    auto store = system_credential_store();
    const std::vector<std::vector<BYTE>> unusable = {
        {'a', 0, 'b'},        // odd length
        {'a', 0, 0x00, 0xD8}, // an unpaired high surrogate at the end
        {0x00, 0xDC, 'a', 0}, // a lone low surrogate
    };
    for (const auto& blob : unusable) {
        write_blob(blob);
        EXPECT_EQ(store->read().status, CredentialStatus::not_found) << blob.size();
    }
    // No bytes at all are valid text of length zero, so this credential is found and its secret is
    // empty.
    write_blob({});
    const CredentialRead empty = store->read();
    EXPECT_EQ(empty.status, CredentialStatus::found);
    EXPECT_TRUE(empty.secret.empty());
}

TEST_F(WindowsCredentials, KeptKeyIsASecondCredentialBesideTheOneItNeverReplaces) {
    // The target is the kept name followed by ".quorvane". It is deleted first because keep
    // refuses a name that exists, so a leftover from an interrupted run would fail the test.
    const std::wstring kept_target = L"master-key-replaced-20261214T210000Z.quorvane";
    ::CredDeleteW(kept_target.c_str(), CRED_TYPE_GENERIC, 0);
    auto store = system_credential_store();
    ASSERT_TRUE(store->write("current"));
    ASSERT_TRUE(store->keep("master-key-replaced-20261214T210000Z", "old \u00e9"));

    PCREDENTIALW raw = nullptr;
    ASSERT_TRUE(::CredReadW(kept_target.c_str(), CRED_TYPE_GENERIC, 0, &raw));
    EXPECT_EQ(std::wstring(raw->UserName), L"master-key-replaced-20261214T210000Z");
    EXPECT_EQ(raw->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    // The blob has no terminating zero, so the length must be passed: 10 bytes / 2 = 5 characters.
    EXPECT_EQ(
        std::wstring(reinterpret_cast<const wchar_t*>(raw->CredentialBlob), raw->CredentialBlobSize / 2),
        L"old \u00e9");
    ::CredFree(raw);
    EXPECT_EQ(store->read().secret.view(), "current");

    // A kept key of the same name is never overwritten, nor is the credential itself taken for one.
    EXPECT_FALSE(store->keep("master-key-replaced-20261214T210000Z", "newer"));
    // With ".quorvane" added this name would be kTarget, where the key in use is stored.
    EXPECT_FALSE(store->keep("master-key", "newer"));
    EXPECT_FALSE(store->keep("", "newer"));
    ASSERT_TRUE(::CredReadW(kept_target.c_str(), CRED_TYPE_GENERIC, 0, &raw));
    EXPECT_EQ(raw->CredentialBlobSize, 10u);
    ::CredFree(raw);
    EXPECT_EQ(store->read().secret.view(), "current");
    ::CredDeleteW(kept_target.c_str(), CRED_TYPE_GENERIC, 0);
}

// ---- processes ---------------------------------------------------------------------------------------

// A folder with the two capture files open, and a request that writes into them.
struct Launched {
    // Members are built in this order and destroyed in reverse: the files need the paths, the
    // paths need the folder, and the files are closed before the folder object goes.
    TempDir dir{"qv-spawn"};
    fs::path out = dir.path() / "stdout.log";
    fs::path err = dir.path() / "stderr.log";
    OutputFile out_file = open(out);
    OutputFile err_file = open(err);
    // The request holds the addresses of the two files, so the Launched object must outlive its
    // use. argv is left for each test to fill in.
    SpawnRequest request() const {
        SpawnRequest r;
        r.program = self_path();
        r.working_directory = dir.path();
        r.standard_output = &out_file;
        r.standard_error = &err_file;
        return r;
    }
    // Runs while the members are being initialised, where no ASSERT is possible, so a failure is
    // thrown.
    static OutputFile open(const fs::path& path) {
        auto file = OutputFile::create_or_truncate(path);
        if (!file)
            throw std::runtime_error(file.error().message);
        return std::move(*file);
    }
};

TEST(WindowsProcess, ChildGetsEnvironmentFolderAndRedirectsAndHandsBackItsExitCode) {
    Launched run;
    // The space and the accent show that the folder name reaches the child as it is.
    const fs::path work = run.dir.path() / "work \u00e9";
    fs::create_directory(work);
    // Needed in this process only while the child is created, since the child gets its own copy of
    // the environment; it is removed right after the spawn.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"QV_Child_Case", L"inherited"));

    SpawnRequest request = run.request();
    request.argv = {self_path().string(), "--child"};
    request.working_directory = work;
    // The second entry replaces the inherited variable whatever the case of its name.
    request.environment_overrides = {"QV_CHILD_VALUE=v\u00e4lue with spaces", "QV_CHILD_CASE=replaced"};
    // The secret entry comes last and wins over an override of the same name.
    const SecretString secret("qv_child_value=k\u00e9y with spaces");
    // Handed over by address, so the secret has to stay alive until the spawn call has returned.
    request.secret_environment_entry = &secret;
    auto child = spawn_process(request);
    ::SetEnvironmentVariableW(L"QV_Child_Case", nullptr);
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_GT(child->pid(), 0);

    // A second handle, opened before the wait. It keeps the process object alive, so the exit code
    // can still be read after child has collected it, and the process id cannot be reused
    // meanwhile.
    win32::Handle watch(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                      static_cast<DWORD>(child->pid())));
    ASSERT_TRUE(watch);
    ASSERT_TRUE(child->wait());
    DWORD code = 0;
    ASSERT_TRUE(::GetExitCodeProcess(watch.get(), &code));
    EXPECT_EQ(code, 7u);
    EXPECT_FALSE(child->wait()); // collected once

    // The value is the secret entry's although its name is in lower case and the override's in
    // capitals. "replaced" shows that the inherited variable was not kept beside the override, and
    // input=0 that the child found nothing to read.
    EXPECT_EQ(read_file(run.out),
              "cwd=" + work.string() + "\nvalue=k\u00e9y with spaces\ncase=replaced\ninput=0\n");
    EXPECT_EQ(read_file(run.err), "to standard error\n");
}

TEST(WindowsProcess, StopTerminatesWithExitCodeOneAndOnlyOnce) {
    Launched run;
    SpawnRequest request = run.request();
    // The program to start is named in the request, so argv[0] can be any text. With "--sleep" the
    // child does not end by itself, so only the stop below can end it.
    request.argv = {"child", "--child", "--sleep"};
    auto child = spawn_process(request);
    ASSERT_TRUE(child) << child.error().message;
    // As in the test above, this handle is what lets the exit code be read once the child has been
    // collected.
    win32::Handle watch(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                      static_cast<DWORD>(child->pid())));
    ASSERT_TRUE(watch);

    ASSERT_TRUE(child->stop_group(std::chrono::seconds(3)));
    DWORD code = 0;
    // Read straight after the stop, so the process must have ended by the time stop_group returns:
    // for one still running the code would be STILL_ACTIVE and not 1.
    ASSERT_TRUE(::GetExitCodeProcess(watch.get(), &code));
    EXPECT_EQ(code, 1u);
    // Once collected, the child cannot be reached through this object again.
    EXPECT_FALSE(child->stop_group(std::chrono::seconds(3)));

    // A moved-from child holds nothing.
    ChildProcess moved = std::move(*child);
    EXPECT_FALSE(child->stop_group(std::chrono::seconds(3)));
}

TEST(WindowsEnvironment, TakenSecretIsGoneForTheRuntimeTheSystemAndLaterChildren) {
    // Set through the C runtime, as a variable given at start is in both its table and the system's.
    ASSERT_EQ(::_wputenv_s(L"QV_CHILD_VALUE", L"s\u00e9cret \U0001F511"), 0);
    auto taken = take_from_process_environment("QV_CHILD_VALUE");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->view(), "s\u00e9cret \U0001F511");

    wchar_t buffer[8];
    EXPECT_EQ(::GetEnvironmentVariableW(L"QV_CHILD_VALUE", buffer, 8), 0u);
    // A length of 0 is also the answer for an empty value. The error code is what shows that the
    // variable is gone.
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    // These two read the C runtime's own tables, narrow and wide, which SetEnvironmentVariableW
    // does not touch. Removing the variable from the system alone would leave the secret readable
    // here.
    EXPECT_EQ(std::getenv("QV_CHILD_VALUE"), nullptr);
    EXPECT_EQ(::_wgetenv(L"QV_CHILD_VALUE"), nullptr);
    EXPECT_FALSE(take_from_process_environment("QV_CHILD_VALUE"));

    // No overrides are set, so the child sees the environment as this process has it after the
    // take.
    Launched run;
    SpawnRequest request = run.request();
    request.argv = {"child", "--child"};
    auto child = spawn_process(request);
    ASSERT_TRUE(child) << child.error().message;
    ASSERT_TRUE(child->wait());
    EXPECT_NE(read_file(run.out).find("\nvalue=<unset>\n"), std::string::npos) << read_file(run.out);
}

// The folder exists and only the program is missing. The error must come from spawn_process
// itself, not from a later wait.
TEST(WindowsProcess, ProgramThatCannotStartIsAnErrorWithTheSystemsText) {
    Launched run;
    SpawnRequest request = run.request();
    request.program = run.dir.path() / "missing.exe";
    request.argv = {"missing"};
    auto child = spawn_process(request);
    ASSERT_FALSE(child);
    // Only checked for not being empty, since the wording depends on the system and its language.
    EXPECT_FALSE(child.error().message.empty());
}

TEST(WindowsProcess, CommandLineQuotingRoundTripsThroughTheSystemsParser) {
    // An empty argument must be written as a pair of quotes or it would vanish, and spaces and
    // tabs need quotes to stay inside one argument. Backslashes are plain text except before a
    // double quote, where each has to be doubled. The first entry stands in the program's place,
    // which the parser reads by simpler rules, so the harder ones follow it.
    const std::vector<std::wstring> arguments = {L"C:\\Program Files\\app.exe",
                                                 L"plain",
                                                 L"",
                                                 L"two words",
                                                 L"say \"hi\"",
                                                 L"trailing\\",
                                                 L"back\\\\slashes \\\"quoted\\\"",
                                                 L"tab\there",
                                                 L"end with space\\ ",
                                                 L"\u00e9\u4e2d"};
    const std::wstring line = win32::command_line(arguments);
    int count = 0;
    // The array and its strings are one allocation, released with a single LocalFree.
    LPWSTR* parsed = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    // Must stop the test when the counts differ, because the loop below indexes both lists with
    // the same number.
    ASSERT_EQ(count, static_cast<int>(arguments.size())) << std::string(line.begin(), line.end());
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(arguments[i] == parsed[i]) << i;
    ::LocalFree(parsed);
}

// ---- files -------------------------------------------------------------------------------------------

TEST(WindowsFiles, CaptureFileHeldWithoutSharingCannotBeOpened) {
    TempDir dir("qv-files");
    const fs::path path = dir.path() / "quorvane-engine-stdout.log";
    write_file(path, "old output");
    {
        // A share mode of 0 makes any other attempt to open the file fail for as long as this
        // handle lives.
        win32::Handle held(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        auto file = OutputFile::create_or_truncate(path);
        ASSERT_FALSE(file);
        EXPECT_NE(file.error().message.find(path.string()), std::string::npos);
    }
    // The refused attempt must not have emptied the file.
    EXPECT_EQ(read_file(path), "old output");

    // Our own file is shared for reading, writing and deletion while we write it, and opening empties it.
    auto file = OutputFile::create_or_truncate(path);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(file->write_all("new"));
    // Sharing is checked both ways: the access asked for here must be allowed by the file we hold
    // open, and the share flags given here must allow our own writing.
    win32::Handle reader(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(reader);
    reader.close();
    EXPECT_EQ(read_file(path), "new");
    // Our file is still open at this point, so the deletion succeeds only because that handle
    // shares deletion. The reader was closed above.
    EXPECT_TRUE(::DeleteFileW(path.c_str()));
}

TEST(WindowsFiles, AtomicReplaceLeavesOldOrNewContentAndNoTemporaryFile) {
    TempDir dir("qv-files");
    const fs::path key = dir.path() / "a" / "b \u00e9" / "master.key";
    ASSERT_TRUE(create_directories(key.parent_path(), fs::perms::owner_all));
    ASSERT_TRUE(create_directories(key.parent_path(), fs::perms::owner_all)); // exists: fine
    ASSERT_TRUE(write_file_atomically(key, "first\n", fs::perms::owner_read | fs::perms::owner_write));
    // The file already exists now, so this write takes the path that replaces it.
    ASSERT_TRUE(write_file_atomically(key, "second\n", fs::perms::owner_read | fs::perms::owner_write));
    EXPECT_EQ(read_secret_file(key)->view(), "second\n");

    {
        // A reader that does not allow deletion blocks the rename; the old content stays.
        win32::Handle held(::CreateFileW(key.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        auto replaced = write_file_atomically(key, "third\n", fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_FALSE(replaced);
    }
    EXPECT_EQ(read_secret_file(key)->view(), "second\n");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(key.parent_path()))
        ++entries;
    // One entry means master.key alone: neither the two writes that worked nor the one that failed
    // left a temporary file beside it.
    EXPECT_EQ(entries, 1);

    // A file where a folder must be, a folder where a file must be, a device.
    EXPECT_FALSE(create_directories(key / "below", fs::perms::owner_all));
    EXPECT_FALSE(read_secret_file(key.parent_path()));
    // NUL can be opened and read without an error, so a successful open is not enough to accept a
    // key file.
    EXPECT_FALSE(read_secret_file(L"NUL"));
    EXPECT_FALSE(read_secret_file(dir.path() / "missing.key"));
}

TEST(WindowsFiles, RenameToFreeNameNeverReplacesAndExistenceIsTold) {
    TempDir dir("qv-files");
    const fs::path aside = dir.path() / "master.key.bad";
    write_file(aside, "kept earlier");
    // Anything in the way counts, a folder too.
    fs::create_directory(aside.string() + ".1");
    for (const char* content : {"first", "second"})
        write_file(dir.path() / content, content);

    // The plain name is taken by the file and ".1" by the folder, so the first free name is ".2".
    // The next call finds that one taken as well and gets ".3".
    auto first = rename_to_free_name(dir.path() / "first", aside);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->filename(), "master.key.bad.2");
    auto second = rename_to_free_name(dir.path() / "second", aside);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->filename(), "master.key.bad.3");
    EXPECT_EQ(read_file(aside), "kept earlier");
    EXPECT_EQ(read_file(*second), "second");
    EXPECT_FALSE(rename_to_free_name(dir.path() / "missing", aside));

    struct Case {
        fs::path path;
        bool exists;
    };
    const Case cases[] = {
        {aside, true},
        {dir.path(), true},
        {dir.path() / "missing", false},
        {dir.path() / "missing" / "below", false},
        // Under a file there is nothing, rather than an error.
        {aside / "below", false},
    };
    for (const Case& c : cases) {
        auto exists = path_exists(c.path);
        // The outer result tells whether the question could be answered, the inner one what the
        // answer is. A path that does not exist is an answer, false, and not an error.
        ASSERT_TRUE(exists) << c.path << ": " << exists.error().message;
        EXPECT_EQ(*exists, c.exists) << c.path;
    }
}

// ---- sockets, randomness, threads --------------------------------------------------------------------

// A listener on 127.0.0.1 with a port of the system's choice.
struct Listener {
    SOCKET socket = INVALID_SOCKET;
    std::uint16_t port = 0;
    // Starts Winsock itself, since a test creates its listener before it calls any of the platform
    // functions, and socket fails without it.
    Listener() {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The port stays zero, which asks the system to choose a free one; getsockname then reads
        // the choice back into the same structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof(address);
        ::bind(socket, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(socket, 4);
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
        // The structure holds the port in network byte order.
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::closesocket(socket); }
};

TEST(WindowsNet, ConnectsSendsAndReceivesAndTimesOut) {
    Listener listener;
    // Takes the two connections in the order the test makes them, answers the first and holds the
    // second open in silence for 1500 ms. That is longer than the 200 ms receive time-out set
    // below, so the wait there ends by the time-out and not because the peer closed.
    std::thread server([&] {
        SOCKET peer = ::accept(listener.socket, nullptr, nullptr);
        char request[128] = {};
        ::recv(peer, request, sizeof request, 0);
        ::send(peer, "HTTP/1.1 200 OK\r\n", 17, 0);
        // The second connection is accepted and never answered.
        SOCKET silent = ::accept(listener.socket, nullptr, nullptr);
        ::Sleep(1500);
        ::closesocket(silent);
        ::closesocket(peer);
    });

    auto address = ip_literal_address("127.0.0.1", listener.port);
    ASSERT_TRUE(address);
    auto socket = connect_with_timeout(*address, std::chrono::milliseconds(400));
    ASSERT_TRUE(socket) << socket.error().message;
    EXPECT_TRUE(set_receive_timeout(*socket, std::chrono::milliseconds(800)));
    EXPECT_TRUE(set_send_timeout(*socket, std::chrono::milliseconds(800)));
    ASSERT_TRUE(send_all(*socket, "GET /api/health HTTP/1.1\r\n\r\n"));
    std::array<char, 64> buffer{};
    auto received = receive_once(*socket, buffer);
    ASSERT_TRUE(received) << received.error().message;
    EXPECT_EQ(std::string_view(buffer.data(), *received).substr(0, 12), "HTTP/1.1 200");

    // Connecting succeeds even if the server has not reached its second accept yet, because the
    // system completes connections for a listening socket by itself.
    auto silent = connect_with_timeout(*address, std::chrono::milliseconds(400));
    ASSERT_TRUE(silent);
    ASSERT_TRUE(set_receive_timeout(*silent, std::chrono::milliseconds(200)));
    EXPECT_FALSE(receive_once(*silent, buffer)); // the receive time-out ends the wait
    // The thread still uses the listener's socket, so it must end before the listener is
    // destroyed.
    server.join();

    // Takes bare numeric addresses only: no host names, and no square brackets as in a URL. Names
    // go through resolve_addresses.
    EXPECT_TRUE(ip_literal_address("::1", 80));
    EXPECT_FALSE(ip_literal_address("localhost", 80));
    EXPECT_FALSE(ip_literal_address("[::1]", 80));
    auto resolved = resolve_addresses("localhost", 47831);
    ASSERT_TRUE(resolved) << resolved.error().message;
    // Whether localhost gives an IPv4 address, an IPv6 one or both depends on the system, so no
    // particular address is expected.
    EXPECT_FALSE(resolved->empty());
}

TEST(WindowsNet, NothingListeningIsAnError) {
    std::uint16_t port;
    {
        // Lives just long enough to be given a port. Once it is closed, the number belongs to no
        // listener.
        Listener closed;
        port = closed.port;
    }
    auto address = ip_literal_address("127.0.0.1", port);
    ASSERT_TRUE(address);
    // Nothing listens, so nothing is ours. (Wine reports no owning process for any socket, so the
    // positive case, a listener of this user, shows only on Windows itself.)
    EXPECT_FALSE(listener_of_this_user(*address));
    // A refusal and a time-out both count as the expected failure.
    EXPECT_FALSE(connect_with_timeout(*address, std::chrono::milliseconds(400)));
}

TEST(WindowsRandom, BytesDifferBetweenDraws) {
    auto a = secure_random_bytes(32);
    auto b = secure_random_bytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    // Two draws of 32 bytes agree by chance once in 2^256, so equal values mean the source is not
    // random.
    EXPECT_NE(*a, *b);
}

TEST(WindowsThread, WorkRunsWithTheRequestedStack) {
    // 6 MiB of stack is more than a Windows thread gets by default (1 MiB).
    bool ran = false;
    // Asks for 8 MiB, which leaves 2 MiB beside the array. The variable ran may be captured by
    // reference because the call returns after the thread has ended.
    ASSERT_TRUE(run_on_thread_and_join(8u << 20, [&] {
        std::vector<char> marker;
        // volatile keeps the accesses from being optimised away. Writing the first and the last
        // byte reaches both ends of the array, and reading back 1 + 2 = 3 shows that both held.
        volatile char big[6u << 20];
        big[0] = 1;
        big[sizeof big - 1] = 2;
        ran = big[0] + big[sizeof big - 1] == 3;
    }));
    EXPECT_TRUE(ran);
}

TEST(WindowsThread, LoweredPriorityIsTheLowestShortOfIdle) {
    // Starts as the value GetThreadPriority returns on failure, so neither work that did not run
    // nor a failed query can pass for the expected priority.
    int priority = THREAD_PRIORITY_ERROR_RETURN;
    // Runs on a thread of its own, so the lowered priority does not stay with the thread that runs
    // the other tests.
    ASSERT_TRUE(run_on_thread_and_join(1u << 20, [&] {
        lower_current_thread_priority();
        priority = ::GetThreadPriority(::GetCurrentThread());
    }));
    EXPECT_EQ(priority, THREAD_PRIORITY_LOWEST);
}

// ---- single instance ---------------------------------------------------------------------------------

TEST(WindowsSingleInstance, LaterStartsHandTheirArgumentsToTheRunningInstance) {
    using instance::claim_single_instance;
    using instance::InstanceStart;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<InstanceStart> received;
    // The process id keeps test programs that run at the same time from claiming each other's
    // name.
    const std::string name = "app.quorvane.test-" + std::to_string(::GetCurrentProcessId());
    // The callback is for later starts: this call's own "ignored" must not show up in received. It
    // may run on another thread than the test, hence the mutex and the condition variable.
    auto first = claim_single_instance(name, {{"ignored"}, "C:\\"}, [&](InstanceStart start) {
        std::lock_guard lock(mutex);
        received.push_back(std::move(start));
        arrived.notify_all();
    });
    ASSERT_TRUE(first) << first.error().message;
    // The member first is set only for the running instance and holds its claim on the name until
    // it is reset.
    ASSERT_TRUE(first->first);

    // A second start (here from the same process, which the system treats alike) is handed over.
    const InstanceStart second{{"--flag", "two words", "\u00e9", ""}, "C:\\work \u00e9"};
    auto again =
        claim_single_instance(name, second, [](InstanceStart) { FAIL() << "not the running instance"; });
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_FALSE(again->first);
    {
        std::unique_lock lock(mutex);
        // The predicate is checked before waiting, so a message that came before this line is not
        // missed. The lock is held again afterwards, while received is read.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return !received.empty(); }));
        EXPECT_EQ(received[0].arguments, second.arguments);
        EXPECT_EQ(received[0].working_folder, second.working_folder);
    }

    // Once the running instance is gone, the next start runs.
    first->first.reset();
    // Needs the reset above: while the first claim is held, this start would be handed over like
    // the second one.
    auto next = claim_single_instance(name, {}, [](InstanceStart) {});
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_TRUE(next->first);
}

// ---- relaunch ----------------------------------------------------------------------------------------

TEST(WindowsRelaunch, PowerShellGetsTheTemplateWithThePathAndFiveArguments) {
    const RelaunchCommand command = relaunch_command(L"C:\\Program Files\\Quorvane\\quorvane-desktop.exe");
    EXPECT_EQ(command.program.filename(), "powershell.exe");
    EXPECT_TRUE(command.program.is_absolute());
    // The script waits 14 seconds, then tries up to 12 times with 5 seconds between tries. It
    // gives up if the program is already running, and otherwise tries to open the program and
    // engine\node.exe with no sharing, which fails while either is in use. Only when both open
    // does it start the program and leave the loop, so it ends after about 14 + 12 * 5 = 74
    // seconds at the latest.
    const std::string script =
        "$e='C:\\Program Files\\Quorvane\\quorvane-desktop.exe'; Start-Sleep -Seconds 14; for($i=0;$i -lt "
        "12;$i++){ "
        "if(Get-Process quorvane-desktop -EA SilentlyContinue){ break }; $ok=$true; try{ "
        "$f=[IO.File]::Open($e,'Open','Read','None'); $f.Close() }catch{ $ok=$false }; if($ok){ try{ "
        "$n=[IO.File]::Open((Join-Path (Split-Path $e) 'engine\\node.exe'),'Open','Read','None'); $n.Close() "
        "}catch{ $ok=$false } }; if($ok){ Start-Process -FilePath $e; break }; Start-Sleep -Seconds 5 }";
    EXPECT_EQ(command.arguments,
              (std::vector<std::string>{"-NoProfile", "-WindowStyle", "Hidden", "-Command", script}));

    // The command line the process gets: the script is one argument, in double quotes.
    std::vector<std::wstring> wide{command.program.wstring()};
    for (const std::string& argument : command.arguments)
        wide.push_back(*win32::to_wide(argument));
    const std::wstring line = win32::command_line(wide);
    // The tail leaves out the program's path, which depends on where the system is installed. The
    // script holds no double quotes, so the pair around it is all the quoting it needs.
    const std::wstring tail =
        L" -NoProfile -WindowStyle Hidden -Command \"" + *win32::to_wide(script) + L"\"";
    EXPECT_TRUE(line.ends_with(tail));
}

TEST(WindowsRelaunch, QuotesInThePathStayInsideTheString) {
    const RelaunchCommand command = relaunch_command(L"C:\\Users\\O'Brien\\x\u2019; calc; \u2018\\q.exe");
    EXPECT_TRUE(command.arguments.back().starts_with(
        "$e='C:\\Users\\O''Brien\\x\u2019\u2019; calc; \u2018\u2018\\q.exe'; Start-Sleep"))
        << command.arguments.back();
}

} // namespace
} // namespace quorvane::platform

int main(int argc, char** argv) {
    // Has to come before GoogleTest starts: a child that ran the tests instead would start
    // children of its own, and its exit code and output would not be those the spawn tests expect.
    if (argc > 1 && std::string_view(argv[1]) == "--child")
        return quorvane::platform::child_main(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
