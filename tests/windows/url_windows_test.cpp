// The URL parser on Windows, where UTS #46 comes from the system's icu.dll. Wine has none: hosts that
// need UTS #46 are refused with the reason, every other host parses as everywhere. And this program has
// an icu.dll of its own beside it (planted_icu.cpp), which must never be the one loaded.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

#include "idna_expectation.h"
#include "result_matchers.h"
#include "url/url.h"

namespace quorvane::url {
namespace {

using test_support::FailedWith;
using test_support::Succeeded;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::wstring folder_of_this_program() {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path.substr(0, path.find_last_of(L"\\/"));
}

std::wstring system_folder() {
    wchar_t folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder, length);
}

TEST(UrlWithoutIcu, HostsThatNeedUts46AreRefusedWithTheReason) {
    if (test::system_offers_idna()) {
        GTEST_SKIP() << "this system has icu.dll";
    }
    for (const char* input : {
             "http://b\u00FCcher.example/", // not ASCII
             "http://%C3%A9.com/",          // not ASCII once percent-decoded
             "http://xn--bcher-kva.example/",
             "http://a.XN--9ca.com/",            // punycode must be checked
             "http://\uFF27\uFF4F.com/",         // fullwidth letters that map to ASCII
             "http://\uFF11\uFF12\uFF17.0.0.1/", // fullwidth digits of an IPv4 address
             "file://loc\U0001D400lhost/x",
         }) {
        EXPECT_THAT(parse(input), FailedWith(AllOf(StartsWith(test::kNoIdna), HasSubstr("icu.dll"))))
            << input;
    }
    const std::pair<const char*, const char*> ascii[] = {
        {"http://Example.COM:47831/", "example.com"},
        {"http://axn--b.com/", "axn--b.com"}, // "xn--" only at a label's start means punycode
        {"http://xn-a.com/", "xn-a.com"},
        {"http://%41b.com/", "ab.com"},
        {"http://0x7f.1/", "127.0.0.1"},
        {"http://[::1]/", "[::1]"},
        {"http://ab-.-cd/", "ab-.-cd"},
        {"sc://b\u00FCcher/", "b%C3%BCcher"}, // an opaque host never goes through UTS #46
    };
    for (const auto& [input, host] : ascii) {
        auto url = parse(input);
        ASSERT_THAT(url, Succeeded()) << input;
        EXPECT_EQ(url->hostname(), host) << input;
    }
}

TEST(UrlWithoutIcu, AnIcuDllBesideTheProgramIsNeverLoaded) {
    const std::wstring planted = folder_of_this_program() + L"\\icu.dll";
    ASSERT_NE(::GetFileAttributesW(planted.c_str()), INVALID_FILE_ATTRIBUTES)
        << "the stand-in icu.dll is missing";
    auto url = parse("http://b\u00FCcher.example/");
    if (test::system_offers_idna()) {
        ASSERT_THAT(url, Succeeded());
        EXPECT_EQ(url->hostname(), "xn--bcher-kva.example");
    } else {
        EXPECT_THAT(url, FailedWith(StartsWith(test::kNoIdna)));
    }
    // Whatever is loaded under that name comes from the system folder.
    if (HMODULE loaded = ::GetModuleHandleW(L"icu.dll")) {
        std::wstring path(MAX_PATH, L'\0');
        path.resize(::GetModuleFileNameW(loaded, path.data(), static_cast<DWORD>(path.size())));
        EXPECT_EQ(
            ::CompareStringOrdinal(path.c_str(), -1, (system_folder() + L"\\icu.dll").c_str(), -1, TRUE),
            CSTR_EQUAL);
    }
}

} // namespace
} // namespace quorvane::url
