#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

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

} // namespace listener::AtomicFile
