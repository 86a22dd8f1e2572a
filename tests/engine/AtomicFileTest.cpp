/*
 * Runs file writing and folder creation against the real file system, each test in its own
 * TempFolder. Both calls return an optional error text, where nullopt means success. The tests
 * then inspect the disk too, because a returned success would not reveal a leftover temporary
 * file.
 */
#include "engine/AtomicFile.h"
#include "tests/engine/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace listener {
namespace {

using test::TempFolder;

// The span borrows the string's storage, so a temporary argument lasts only for the full
// expression: call this inside the write call.
std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Counts direct children only; nested entries do not add to the result.
std::size_t entriesIn(const std::string& folder)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

TEST(AtomicFile, writesAndReplacesLeavingNoTemporaryFile)
{
    TempFolder folder;
    const std::string path = folder / "Context bars 1 to 5.wav";
    EXPECT_EQ(AtomicFile::write(path, bytesOf("first")), std::nullopt);
    EXPECT_EQ(test::readText(path), "first");
    EXPECT_EQ(AtomicFile::write(path, bytesOf("second, longer")), std::nullopt);
    EXPECT_EQ(test::readText(path), "second, longer");
    EXPECT_EQ(AtomicFile::write(path, bytesOf("")), std::nullopt);
    EXPECT_EQ(test::readText(path), "");
    EXPECT_EQ(entriesIn(folder.path()), 1u);
    struct stat status { };
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file-type bits. A file left at mkstemp's 0600 would fail here.
    EXPECT_EQ(status.st_mode & 0777, 0644u);
}

TEST(AtomicFile, aFailedWriteReportsWhyAndLeavesThePreviousFile)
{
    TempFolder folder;
    // A folder in the way of the rename: every earlier step succeeds, the last one fails.
    const std::string blocked = folder / "blocked.wav";
    std::filesystem::create_directories(blocked + "/inside");
    const auto error = AtomicFile::write(blocked, bytesOf("data"));
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find(blocked), std::string::npos) << *error;
    EXPECT_TRUE(std::filesystem::is_directory(blocked + "/inside"));
    // The one entry is the blocked.wav folder itself.
    EXPECT_EQ(entriesIn(folder.path()), 1u) << "the temporary file was left behind";

    // The parent folder does not exist, and write is expected to report that, not create it.
    const auto noFolder = AtomicFile::write(folder / "missing/file.wav", bytesOf("data"));
    ASSERT_TRUE(noFolder.has_value());
    EXPECT_NE(noFolder->find("No such file or directory"), std::string::npos) << *noFolder;
}

TEST(AtomicFile, createsFoldersWithIntermediatesOrSaysWhyNot)
{
    TempFolder folder;
    EXPECT_EQ(AtomicFile::createFolders(folder / "a/b/c"), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a/b/c"));
    EXPECT_EQ(AtomicFile::createFolders(folder / "a/b/c"), std::nullopt); // exists already

    test::writeText(folder / "file", "x");
    for (const std::string& path : {folder / "file", folder / "file/sub"}) {
        const auto error = AtomicFile::createFolders(path);
        ASSERT_TRUE(error.has_value()) << path;
        // rfind from position 0 can match only at the start, so 0 means the prefix is there.
        EXPECT_EQ(error->rfind("can't create the folder " + path + ": ", 0), 0u) << *error;
    }
}

} // namespace
} // namespace listener
