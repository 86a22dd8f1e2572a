#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Writing files so that no reader ever sees half of one. Any thread (the engine's work thread in
// practice); blocking file I/O; never throws.
namespace listener::AtomicFile {

// Creates the folder and every missing folder above it. Nothing when it succeeded or the folder
// exists already, else a human-readable reason naming the folder.
std::optional<std::string> createFolders(const std::string& folder);

// A file written atomically, piece by piece: begin() makes a temporary file in the folder of the
// file's path, append() adds bytes to it, finish() flushes it to disk, and place() renames it
// over a path in the same folder (replacing any file of that name) and flushes the folder. Until
// it is placed, nobody sees any of it under a name without a leading dot; a writer that goes
// without being placed (a failure, or its owner stopped) removes its temporary file, leaving an
// earlier file at the path intact. Each step gives nothing on success, else a human-readable
// reason, and a writer that failed once stays failed. The file gets mode 0644.
class Writer {
public:
    Writer() = default;
    ~Writer() { discard(); }
    Writer(Writer&& other) noexcept;
    Writer& operator=(Writer&& other) noexcept;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // The temporary's name is "." + the path's file name + "." + six letters or digits.
    std::optional<std::string> begin(const std::string& path);
    // Appends bytes. Written data is handed to the disk as it goes (on Linux), so that finish()
    // has little left to wait for.
    std::optional<std::string> append(std::span<const std::uint8_t> bytes);
    std::optional<std::string> finish();
    // path: the file's name in the end, in the folder of begin()'s path.
    std::optional<std::string> place(const std::string& path);
    // Removes the temporary file unless it was placed. Idempotent.
    void discard() noexcept;

    // The temporary file's path while there is one.
    const std::string& temporaryPath() const { return temporary_; }

private:
    std::string path_; // begin()'s path, for the messages
    std::string folder_;
    std::string temporary_;
    int fd_ = -1;
    bool finished_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t handedToDisk_ = 0; // bytes whose write-back was started
    std::uint64_t onDisk_ = 0; // bytes whose write-back has ended
};

// Writes bytes to path atomically (one Writer from begin() to place() at path). Nothing on
// success, else a human-readable reason.
std::optional<std::string> write(const std::string& path, std::span<const std::uint8_t> bytes);

// write()'s temporary file for a file named `name` is "." + name + "." + six letters or digits;
// one whose process died while writing stays behind. Removes, from folder itself (not its
// subfolders), the regular files named so for names that begin with namePrefix and end with
// nameSuffix and that were last modified more than maxAge ago. Returns how many it removed;
// files it cannot examine or remove are left as they are.
std::size_t removeStaleTemporaries(const std::string& folder, std::string_view namePrefix,
    std::string_view nameSuffix, std::chrono::seconds maxAge);

} // namespace listener::AtomicFile
