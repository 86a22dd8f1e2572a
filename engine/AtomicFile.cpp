/*
 * Replaces a file in one step: the bytes go to a hidden temporary in the target's folder, which is
 * then renamed over the target. A Writer carries one descriptor and one temporary path through
 * begin(), append() any number of times, finish() and place(); write() runs that sequence for a
 * single buffer. A failed write, flush, close or rename leads to discard(), after which the later
 * steps refuse to work until begin() is called again. removeStaleTemporaries() recognises
 * leftovers by the name pattern that begin() produces.
 */
#include "engine/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>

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

// The temporary has to share the target's folder because rename() can't cross file systems.
// "a.wav" gives ".", "/a.wav" gives "/" and "/x/a.wav" gives "/x".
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

// write() may take fewer bytes than asked, so the span shrinks until nothing is left. When this
// returns false, errno still holds the failed write's error.
bool writeAll(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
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
    // The length check comes first: it keeps the subtraction below from wrapping and stops prefix
    // and suffix from matching the same characters.
    if (file.size() < fixed || file[0] != '.' || file.substr(1, namePrefix.size()) != namePrefix)
        return false;
    // For ".Context 1.wav.aB3xYz" (21 characters) with suffix ".wav", the tail starts at 21 - 6 -
    // 1 - 4 = 10 and is ".wav.aB3xYz".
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
    // The error_code overload still allocates, as do the messages, so running out of memory can
    // throw here.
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

Writer::Writer(Writer&& other) noexcept
{
    *this = std::move(other);
}

Writer& Writer::operator=(Writer&& other) noexcept
{
    if (this != &other) {
        // Drops this writer's own unfinished file first; otherwise its descriptor would leak and
        // its temporary would stay behind.
        discard();
        path_ = std::move(other.path_);
        folder_ = std::move(other.folder_);
        temporary_ = std::move(other.temporary_);
        fd_ = std::exchange(other.fd_, -1);
        finished_ = std::exchange(other.finished_, false);
        written_ = std::exchange(other.written_, 0);
        handedToDisk_ = std::exchange(other.handedToDisk_, 0);
        onDisk_ = std::exchange(other.onDisk_, 0);
        // A moved-from string has unspecified contents. Left uncleared, it could make the source's
        // destructor unlink the file that now belongs here.
        other.temporary_.clear();
    }
    return *this;
}

std::optional<std::string> Writer::begin(const std::string& path)
{
    try {
        // A reused Writer gives up its earlier unplaced file and starts with zeroed counters.
        discard();
        path_ = path;
        folder_ = folderOf(path);
        // A hidden name, so that the companion app's folder listing does not show it while it
        // is being written.
        std::string pattern = folder_ + "/." + nameOf(path) + ".XXXXXX";
        // mkostemp() fills in the X's inside pattern itself, so afterwards pattern is the real
        // path of the new file.
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0)
            return reason("can't create a file in " + folder_, errno);
        fd_ = fd;
        temporary_ = std::move(pattern);
        return std::nullopt;
    } catch (const std::exception&) {
        discard();
        return "can't write " + path + ": out of memory";
    }
}

std::optional<std::string> Writer::append(std::span<const std::uint8_t> bytes)
{
    try {
        if (fd_ < 0 || finished_)
            return "can't write " + path_ + ": the file is not open";
        if (!writeAll(fd_, bytes)) {
            // Saved before discard(), whose close() and unlink() may change errno.
            const int error = errno;
            discard();
            return reason("can't write " + path_, error);
        }
        // The file starts empty and is written in sequence, so this count is also the file offset
        // used for the ranges below.
        written_ += bytes.size();
#if defined(__linux__)
        // Write-back in steps: start it for what came since the last step, and wait for the step
        // before, so that at most two steps are ever waited for at once and finish()'s flush has
        // little left. Failures are left to finish()'s fsync, which reports them.
        constexpr std::uint64_t step = 1u << 20;
        // With appends of 256 KiB, the fourth reaches 1 MiB and starts write-back of the first MiB
        // without waiting. The eighth waits for that MiB, then starts the second.
        if (written_ - handedToDisk_ >= step) {
            if (handedToDisk_ > onDisk_) {
                (void)::sync_file_range(fd_, static_cast<off_t>(onDisk_),
                    static_cast<off_t>(handedToDisk_ - onDisk_),
                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
                onDisk_ = handedToDisk_;
            }
            (void)::sync_file_range(fd_, static_cast<off_t>(handedToDisk_),
                static_cast<off_t>(written_ - handedToDisk_), SYNC_FILE_RANGE_WRITE);
            handedToDisk_ = written_;
        }
#endif
        return std::nullopt;
    } catch (const std::exception&) {
        discard();
        return std::string("out of memory");
    }
}

std::optional<std::string> Writer::finish()
{
    try {
        if (fd_ < 0 || finished_)
            return "can't write " + path_ + ": the file is not open";
        // mkostemp() creates the file readable by its owner only, hence the mode change. The flush
        // must precede the rename in place(), or a crash could leave the final name on incomplete
        // contents.
        if (::fchmod(fd_, 0644) != 0 || ::fsync(fd_) != 0) {
            const int error = errno;
            discard();
            return reason("can't write " + path_, error);
        }
        // Given up before close(), so that discard() can't close the same number again after
        // another thread has been handed it.
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) {
            const int error = errno;
            discard();
            return reason("can't write " + path_, error);
        }
        finished_ = true;
        return std::nullopt;
    } catch (const std::exception&) {
        discard();
        return std::string("out of memory");
    }
}

std::optional<std::string> Writer::place(const std::string& path)
{
    try {
        if (!finished_)
            return "can't write " + path + ": the file is not complete";
        if (::rename(temporary_.c_str(), path.c_str()) != 0) {
            const int error = errno;
            discard();
            return reason("can't replace " + path, error);
        }
        // The temporary name no longer exists; clearing it leaves the destructor nothing to
        // unlink.
        temporary_.clear();
        finished_ = false;
        // Make the rename itself durable. The file is in place by now, so a failure here is not
        // reported as a failed write.
        const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)::fsync(dir);
            ::close(dir);
        }
        return std::nullopt;
    } catch (const std::exception&) {
        discard();
        return std::string("out of memory");
    }
}

// Resetting the descriptor and path makes a repeated call do nothing. The result of unlink() is
// ignored, as there is nobody to report it to.
void Writer::discard() noexcept
{
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
    finished_ = false;
    written_ = handedToDisk_ = onDisk_ = 0;
}

std::optional<std::string> write(const std::string& path, std::span<const std::uint8_t> bytes)
{
    // On an early return the destructor removes the temporary, so an existing file at path stays
    // as it was.
    Writer writer;
    if (auto error = writer.begin(path))
        return error;
    if (auto error = writer.append(bytes))
        return error;
    if (auto error = writer.finish())
        return error;
    return writer.place(path);
}

std::size_t removeStaleTemporaries(const std::string& folder, std::string_view namePrefix,
    std::string_view nameSuffix, std::chrono::seconds maxAge)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    // This descriptor belongs to dir and is closed with it. Going through it keeps the examination
    // and removal in the folder that was opened, even if its path changes meanwhile.
    const int dirFD = ::dirfd(dir);
    // With maxAge of one hour the cutoff is now - 3600 seconds; a file modified exactly then is
    // kept.
    const std::time_t oldest = std::time(nullptr) - static_cast<std::time_t>(maxAge.count());
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTemporaryName(entry->d_name, namePrefix, nameSuffix))
            continue;
        struct stat status { };
        // A symbolic link is examined itself, not its target, so it fails the regular-file test
        // and is skipped.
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
