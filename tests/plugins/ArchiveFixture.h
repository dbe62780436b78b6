/*
 * Shared helpers for the archive tests. Each ArchiveTest gets its own temporary folder, and
 * packages are written into it by the obxwrite writer or as raw bytes. Snapshot and ErrorOf turn a
 * folder tree and an archive failure into values a test can compare.
 */
#pragma once
// A scratch folder per test, packages written into it, and a snapshot of a
// folder tree to show that a refused extraction changed nothing.

#include "ObxPackage.h"
#include "plugins/ZLBArchive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace ombrix::test {

namespace fs = std::filesystem;

inline std::string ReadWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty string, not an error.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWhole(const fs::path& path, const std::string& bytes)
{
    // Parent folders are made first, so a test can write a deep path in one call.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every file and folder below root (hidden ones too), with files' contents.
inline std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    if (!fs::exists(root))
        return tree;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        // Keys are relative to root, so two targets with equal contents give equal snapshots;
        // folders map to the marker "<folder>".
        const std::string relative = fs::relative(item.path(), root).string();
        tree[relative] = item.is_directory() ? std::string("<folder>") : ReadWhole(item.path());
    }
    return tree;
}

// The archive error's text, or "" when the call succeeds.
template <typename F>
std::string ErrorOf(F&& call)
{
    // Only TZLBArchiveError is caught; any other exception still fails the test.
    try {
        call();
    } catch (const TZLBArchiveError& error) {
        return error.what();
    }
    return "";
}

inline obxwrite::TObxEntry MakeEntry(std::string folder, std::string name, std::string content, bool stored = false)
{
    obxwrite::TObxEntry entry;
    entry.Folder = std::move(folder);
    entry.Name = std::move(name);
    entry.Content = std::move(content);
    entry.Stored = stored;
    return entry;
}

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "obx-test-XXXXXX").string();
        // mkdtemp replaces the X's in place, giving each test a folder of its own.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        // Errors are ignored, so a test that failed halfway still tears down.
        fs::remove_all(Dir, ignored);
    }

    std::string Write(const obxwrite::TObxPackage& package, const std::string& name = "package.obx")
    {
        const fs::path path = Dir / name;
        package.WriteFile(path.string());
        return path.string();
    }

    // For bytes the package writer would not produce.
    std::string WriteBytes(const std::string& bytes, const std::string& name = "package.obx")
    {
        const fs::path path = Dir / name;
        WriteWhole(path, bytes);
        return path.string();
    }

    fs::path Dir;
};

} // namespace ombrix::test
