// Holds the includes under src/ to the layer table of README.md (its "Layers" section): a folder of
// src/ may include only the folders its row names, and a folder named with headers in brackets only
// for those headers.
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = QV_SOURCE_DIR;

// What a row allows of one folder: all of it (no headers named) or the named headers alone.
using Allowed = std::map<std::string, std::set<std::string>>;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The rows of the table in the README's "Layers" section: `| `folder` | `a`, `b` (`x.h`), … |`.
std::map<std::string, Allowed> layer_table() {
    std::istringstream readme(read_text(kSource / "README.md"));
    std::map<std::string, Allowed> table;
    const std::regex row(R"(^\| `([^`]+)` \|(.*)\|\s*$)");
    const std::regex entry(R"(`([^`]+)`(?:\s*\(([^)]*)\))?)");
    const std::regex header(R"(`([^`]+\.h)`)");
    bool in_section = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("## "))
            in_section = line == "## Layers";
        std::smatch m;
        if (!in_section || !std::regex_match(line, m, row))
            continue;
        Allowed& allowed = table[m[1]];
        const std::string rest = m[2];
        for (std::sregex_iterator e(rest.begin(), rest.end(), entry), end; e != end; ++e) {
            std::set<std::string>& headers = allowed[(*e)[1]];
            const std::string note = (*e)[2];
            for (std::sregex_iterator h(note.begin(), note.end(), header); h != end; ++h)
                headers.insert((*h)[1]);
        }
    }
    return table;
}

std::set<std::string> source_folders() {
    std::set<std::string> folders;
    for (const auto& entry : fs::directory_iterator(kSource / "src"))
        if (entry.is_directory())
            folders.insert(entry.path().filename().string());
    return folders;
}

// Every file of src/ with the row that governs it: its folder, or its own name for a file directly in
// src/ (the executable's main.cpp).
std::vector<std::pair<fs::path, std::string>> source_files() {
    std::vector<std::pair<fs::path, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(kSource / "src")) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp" && extension != ".in"))
            continue;
        const fs::path relative = entry.path().lexically_relative(kSource / "src");
        files.emplace_back(entry.path(), relative.begin()->string());
    }
    return files;
}

TEST(Layers, TheTablePlacesEveryFolderOfSrcAndNamesNoOther) {
    const auto table = layer_table();
    const auto folders = source_folders();
    ASSERT_FALSE(table.empty()) << "README.md has no layer table under \"## Layers\"";
    for (const auto& folder : folders)
        EXPECT_TRUE(table.contains(folder)) << "src/" << folder << " has no row in the layer table";
    for (const auto& [name, allowed] : table) {
        EXPECT_TRUE(folders.contains(name) || fs::is_regular_file(kSource / "src" / name))
            << "the layer table has a row for " << name << ", which src/ does not hold";
        for (const auto& [folder, headers] : allowed) {
            EXPECT_TRUE(folders.contains(folder))
                << name << "'s row names " << folder << ", no folder of src/";
            for (const auto& header : headers)
                EXPECT_TRUE(fs::is_regular_file(kSource / "src" / folder / header))
                    << name << "'s row names " << folder << "/" << header << ", which does not exist";
        }
    }
}

TEST(Layers, EveryIncludeOfAnotherFolderIsInTheTable) {
    const auto table = layer_table();
    const auto folders = source_folders();
    const std::regex include(R"re(^\s*#\s*include\s+"([^/"]+)/([^"]+)")re");
    std::vector<std::string> wrong;
    for (const auto& [file, own] : source_files()) {
        std::istringstream text(read_text(file));
        const auto row = table.find(own);
        for (std::string line; std::getline(text, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, include) || m[1] == own || !folders.contains(m[1]))
                continue;
            const std::string target = m[1];
            const std::string header = m[2];
            bool allowed = false;
            if (row != table.end())
                if (const auto it = row->second.find(target); it != row->second.end())
                    allowed = it->second.empty() || it->second.contains(header);
            if (!allowed)
                wrong.push_back(file.lexically_relative(kSource).string() + ": #include \"" + target + "/" +
                                header + "\"");
        }
    }
    EXPECT_THAT(wrong, ::testing::IsEmpty()) << "includes the layer table of README.md does not allow";
}

} // namespace
