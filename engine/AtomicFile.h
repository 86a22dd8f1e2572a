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

// Writes bytes to path atomically: into a temporary file of the same folder, flushed to disk and
// then renamed over path, replacing any file of that name, and the folder flushed after the
// rename. A failure at any step removes the temporary file and leaves an earlier file at path
// intact. Nothing on success, else a human-readable reason. The file gets mode 0644.
std::optional<std::string> write(const std::string& path, std::span<const std::uint8_t> bytes);

// write()'s temporary file for a file named `name` is "." + name + "." + six letters or digits;
// one whose process died while writing stays behind. Removes, from folder itself (not its
// subfolders), the regular files named so for names that begin with namePrefix and end with
// nameSuffix and that were last modified more than maxAge ago. Returns how many it removed;
// files it cannot examine or remove are left as they are.
std::size_t removeStaleTemporaries(const std::string& folder, std::string_view namePrefix,
    std::string_view nameSuffix, std::chrono::seconds maxAge);

} // namespace listener::AtomicFile
