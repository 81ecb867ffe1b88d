/*
 * Checks the shell's POSIX path functions in two ways: against a handful of literal examples, and
 * against a JSON table of Node's answers. The table is found through the path in
 * QV_POSIX_PATH_EXPECTED and holds one array per kind of call, plus the base folder for the
 * resolve cases. Both tests call the functions directly and share no state.
 */
#include "webview_shell/posix_path.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvane::shell::posix_path {
namespace {

using nlohmann::json;

// The cases page authors meet first, as Node documents them.
TEST(PosixPathTest, DocumentedCases) {
    EXPECT_EQ(normalize("/a/../.."), "/");
    EXPECT_EQ(normalize("/foo/bar//baz/asdf/quux/.."), "/foo/bar/baz/asdf");
    EXPECT_EQ(normalize("../a/./b/"), "../a/b/");
    EXPECT_EQ(normalize(""), ".");
    EXPECT_EQ(extname(".bashrc"), "");
    EXPECT_EQ(extname("index.coffee.md"), ".md");
    EXPECT_EQ(extname("index."), ".");
    EXPECT_EQ(basename("/foo/bar/baz/asdf/quux.html", ".html"), "quux");
    EXPECT_EQ(dirname("/foo/bar/baz/asdf/quux"), "/foo/bar/baz/asdf");
    EXPECT_EQ(join({"/foo", "bar", "baz/asdf", "quux", ".."}), "/foo/bar/baz/asdf");
    EXPECT_EQ(join({}), ".");
    // The absolute first part makes the base folder irrelevant. The next case has only relative
    // parts, so it starts from /home/user, and its ".." takes back "png".
    EXPECT_EQ(resolve({"/foo/bar", "./baz"}, "/home/user"), "/foo/bar/baz");
    EXPECT_EQ(resolve({"wwwroot", "static_files/png/", "../gif/image.gif"}, "/home/user"),
              "/home/user/wwwroot/static_files/gif/image.gif");
    EXPECT_EQ(resolve({}, "/home/user"), "/home/user");
    // The root has no last part, with a suffix to cut or without (Node answers "/" with one).
    EXPECT_EQ(basename("/", "x"), "");
    EXPECT_EQ(basename("//"), "");
}

// Every operation against what Node's path.posix answers for the same input (posix_path_cases.js,
// run by the build).
TEST(PosixPathTest, AnswersAsNodeDoes) {
    std::ifstream file(QV_POSIX_PATH_EXPECTED);
    // Stops here because parsing a stream that did not open would throw, and the failure would not
    // name the path.
    ASSERT_TRUE(file) << "cannot read " << QV_POSIX_PATH_EXPECTED;
    const json expected = json::parse(file);
    const std::string base = expected["base"];
    for (const auto& c : expected["paths"]) {
        const std::string path = c["path"];
        SCOPED_TRACE("path '" + path + "'");
        EXPECT_EQ(basename(path), c["basename"]);
        EXPECT_EQ(dirname(path), c["dirname"]);
        EXPECT_EQ(extname(path), c["extname"]);
        EXPECT_EQ(is_absolute(path), c["is_absolute"]);
        EXPECT_EQ(normalize(path), c["normalize"]);
    }
    for (const auto& c : expected["joins"]) {
        SCOPED_TRACE("join " + c["parts"].dump());
        EXPECT_EQ(join(c["parts"].get<std::vector<std::string>>()), c["joined"]);
    }
    for (const auto& c : expected["resolves"]) {
        SCOPED_TRACE("resolve " + c["parts"].dump());
        // The base comes from the table, not from the test's own working directory, so the answers
        // hold wherever the test runs.
        EXPECT_EQ(resolve(c["parts"].get<std::vector<std::string>>(), base), c["resolved"]);
    }
    for (const auto& c : expected["basenames"]) {
        SCOPED_TRACE("basename " + c["path"].dump() + " " + c["ext"].dump());
        EXPECT_EQ(basename(c["path"].get<std::string>(), c["ext"].get<std::string>()), c["basename"]);
    }
}

} // namespace
} // namespace quorvane::shell::posix_path
