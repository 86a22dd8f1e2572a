/*
 * Replaces a file by writing a hidden sibling and renaming it over the target, and clears out
 * siblings that earlier writes left behind. write() splits the path into folder and name, creates
 * the temporary there, fills it through writeAll() and renames it once its data is flushed.
 * removeStaleTemporaries() recognises leftovers by the same name pattern, so the pattern in
 * write() and the test in isTemporaryName() must change together. No state is kept between calls.
 */
#include "engine/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace listener::AtomicFile {

namespace {

std::string reason(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

// "/a/b.wav" gives "/a", "/b.wav" gives "/" and a bare "b.wav" gives ".", so the result can always
// be opened as a folder.
std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes)
{
    // write() may take fewer bytes than offered: if 4 of 10 are taken, the span shrinks to the
    // last 6 and the loop goes on. Empty input succeeds at once.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // A signal arrived before anything was written; the same bytes are offered again.
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// The characters mkostemp puts in place of "XXXXXX".
constexpr std::size_t uniqueLength = 6;

bool isTemporaryName(std::string_view file, std::string_view namePrefix, std::string_view nameSuffix)
{
    // "." + prefix + anything + suffix + "." + six letters or digits
    const std::size_t fixed = 1 + namePrefix.size() + nameSuffix.size() + 1 + uniqueLength;
    // The length test comes first: it keeps the subtraction below from wrapping and the prefix
    // from overlapping the suffix.
    if (file.size() < fixed || file[0] != '.' || file.substr(1, namePrefix.size()) != namePrefix)
        return false;
    // With prefix "Context " and suffix ".wav", ".Context 1-5.wav.a1B2c3" has 23 characters, so
    // the tail starts at 23 - 6 - 1 - 4 = 12 and reads ".wav.a1B2c3".
    const std::string_view tail = file.substr(file.size() - uniqueLength - 1 - nameSuffix.size());
    if (tail.substr(0, nameSuffix.size()) != nameSuffix || tail[nameSuffix.size()] != '.')
        return false;
    for (const char c : tail.substr(nameSuffix.size() + 1)) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit)
            return false;
    }
    return true;
}

} // namespace

std::optional<std::string> createFolders(const std::string& folder)
{
    try {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return "can't create the folder " + folder + ": " + error.message();
        if (!std::filesystem::is_directory(folder, error))
            return "can't create the folder " + folder + ": " + std::strerror(ENOTDIR);
        return std::nullopt;
    } catch (const std::exception&) {
        return "can't create the folder " + folder + ": out of memory";
    }
}

std::optional<std::string> write(const std::string& path, std::span<const std::uint8_t> bytes)
{
    try {
        const std::string folder = folderOf(path);
        // A hidden name, so that the companion app's folder listing does not show it while it
        // is being written.
        std::string pattern = folder + "/." + nameOf(path) + ".XXXXXX";
        // mkostemp overwrites the X's in place, so it needs a writable, terminated buffer, which
        // afterwards holds the real name for unlink and rename.
        std::vector<char> temporary(pattern.begin(), pattern.end());
        temporary.push_back('\0');
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0)
            return reason("can't create a file in " + folder, errno);

        auto fail = [&](const std::string& what) -> std::optional<std::string> {
            // Saved first, since close and unlink can change errno.
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.data());
            return reason(what, error);
        };
        if (!writeAll(fd, bytes))
            return fail("can't write " + path);
        // mkostemp creates the file readable by its owner only.
        if (::fchmod(fd, 0644) != 0)
            return fail("can't write " + path);
        // Flushed before the rename, so that a crash can't leave path naming a file whose data
        // never reached the disk.
        if (::fsync(fd) != 0)
            return fail("can't write " + path);
        // fail() is not used from here on: Linux releases the descriptor even when close reports
        // an error, and a second close could hit one another thread has just opened.
        if (::close(fd) != 0) {
            const int error = errno;
            ::unlink(temporary.data());
            return reason("can't write " + path, error);
        }
        if (::rename(temporary.data(), path.c_str()) != 0) {
            const int error = errno;
            ::unlink(temporary.data());
            return reason("can't replace " + path, error);
        }
        // Make the rename itself durable. The file is in place by now, so a failure here is not
        // reported as a failed write.
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)::fsync(dir);
            ::close(dir);
        }
        return std::nullopt;
    } catch (const std::exception&) {
        return "can't write " + path + ": out of memory";
    }
}

std::size_t removeStaleTemporaries(const std::string& folder, std::string_view namePrefix,
    std::string_view nameSuffix, std::chrono::seconds maxAge)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    const int dirFD = ::dirfd(dir);
    // At time 10000 with a maxAge of 3600 the limit is 6400: a file modified at 6399 goes, one at
    // 6400 stays.
    const std::time_t oldest = std::time(nullptr) - static_cast<std::time_t>(maxAge.count());
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTemporaryName(entry->d_name, namePrefix, nameSuffix))
            continue;
        struct stat status { };
        // A symbolic link is examined itself, not its target, so it fails the regular-file test
        // and stays.
        if (::fstatat(dirFD, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        // A write in progress touches its file far more often than this; a temporary untouched
        // for so long belongs to a process that is gone.
        if (status.st_mtime < oldest && ::unlinkat(dirFD, entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

} // namespace listener::AtomicFile
