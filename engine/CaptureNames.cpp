#include "engine/CaptureNames.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace listener {

namespace {

// In the Context folder: the claims, and the lock under which names are chosen.
constexpr const char* claimsFolderName = ".listener-claims";
constexpr const char* folderLockName = "names.lock";
constexpr int maxPlaces = 1000;
constexpr std::size_t maxTrackBytes = 60;
// Another instance holds the folder's lock for a rename and a small write; one that holds it
// this long is stuck, and waiting longer would hold up every job behind this one.
constexpr std::chrono::seconds folderLockPatience {10};

// Constant-initialised, so that they work until the module's last static destructor.
//
// Placing is serialised among this process's instances: a lock on a file is per open file on a
// local disk, but per process where flock is emulated with record locks (NFS).
constinit std::mutex placing;
// The instances of this process that hold a claim file: alive whatever a lock test says (on NFS
// it would not see a lock of its own process). Guarded by holdingMutex, which is never held
// while a file is touched.
constinit std::mutex holdingMutex;
constinit CaptureNames* holding = nullptr;

std::string systemReason(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

// The track's name as part of a file name: no slash, no control character, no run of spaces,
// at most maxTrackBytes bytes (never half a character); absent when nothing is left.
std::optional<std::string> fileNamePart(const std::optional<std::string>& track)
{
    if (!track)
        return std::nullopt;
    std::string out;
    for (char ch : *track) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f)
            ch = ' ';
        else if (c == '/')
            ch = '-';
        if (ch == ' ' && (out.empty() || out.back() == ' '))
            continue;
        out.push_back(ch);
    }
    if (out.size() > maxTrackBytes) {
        std::size_t cut = maxTrackBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    if (out.empty())
        return std::nullopt;
    return out;
}

// The folder's lock, held while it lives.
class FolderLock {
public:
    ~FolderLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // Nothing once held (or stopped set), else the reason.
    std::optional<std::string> take(const std::string& folder, const std::stop_token& stop, bool& stopped)
    {
        const std::string path = folder + "/" + folderLockName;
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd_ < 0)
            return systemReason("can't lock " + path, errno);
        const auto until = std::chrono::steady_clock::now() + folderLockPatience;
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
                return std::nullopt;
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return systemReason("can't lock " + path, errno);
            if (stop.stop_requested()) {
                stopped = true;
                return std::nullopt;
            }
            if (std::chrono::steady_clock::now() > until)
                return "can't lock " + path + ": another program holds it";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    int fd_ = -1;
};

bool sameFile(int fd, const std::string& path)
{
    struct stat open { };
    struct stat named { };
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino;
}

bool writeAll(int fd, const std::string& text)
{
    if (::ftruncate(fd, 0) != 0)
        return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

std::string readAll(int fd)
{
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return text;
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

} // namespace

CaptureNames::CaptureNames(std::string folder, std::string instanceID)
    : folder_(std::move(folder))
    , id_(std::move(instanceID))
    , claimsFolder_(folder_ + "/" + claimsFolderName)
    , claimPath_(claimsFolder_ + "/" + id_)
{
}

CaptureNames::~CaptureNames()
{
    releaseClaim();
}

std::string CaptureNames::name(
    const std::string& rangeLabel, const std::optional<std::string>& trackName, int place)
{
    std::string file = "Context " + rangeLabel;
    if (place > 1) {
        file += " (";
        if (const auto part = fileNamePart(trackName)) {
            file += *part;
            if (place > 2) {
                file += ' ';
                file += std::to_string(place - 1);
            }
        } else {
            file += std::to_string(place);
        }
        file += ")";
    }
    file += ".wav";
    return file;
}

void CaptureNames::listAsHolding() noexcept
{
    std::lock_guard guard(holdingMutex);
    nextHolding_ = holding;
    holding = this;
}

void CaptureNames::unlistAsHolding() noexcept
{
    std::lock_guard guard(holdingMutex);
    for (CaptureNames** link = &holding; *link != nullptr; link = &(*link)->nextHolding_) {
        if (*link == this) {
            *link = nextHolding_;
            break;
        }
    }
    nextHolding_ = nullptr;
}

bool CaptureNames::holdsClaimHere(std::string_view instanceID) noexcept
{
    std::lock_guard guard(holdingMutex);
    for (const CaptureNames* names = holding; names != nullptr; names = names->nextHolding_) {
        if (names->id_ == instanceID)
            return true;
    }
    return false;
}

std::optional<std::string> CaptureNames::holdClaim()
{
    if (claimFD_ >= 0) {
        if (sameFile(claimFD_, claimPath_))
            return std::nullopt;
        // Someone removed or replaced the claim file: it is made again, and the names it had are
        // checked against the others' claims again.
        releaseClaim();
    }
    const int fd = ::open(claimPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return systemReason("can't claim a name in " + folder_, errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return systemReason("can't claim a name in " + folder_, error);
    }
    claimFD_ = fd;
    listAsHolding();
    return writeClaim();
}

std::optional<std::string> CaptureNames::writeClaim()
{
    std::string text;
    for (const auto& [label, file] : mine_)
        text += file + "\n";
    if (!writeAll(claimFD_, text))
        return systemReason("can't claim a name in " + folder_, errno);
    return std::nullopt;
}

std::set<std::string> CaptureNames::takenByOthers() const
{
    std::set<std::string> taken;
    DIR* dir = ::opendir(claimsFolder_.c_str());
    if (dir == nullptr)
        return taken;
    const int dirFD = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view id = entry->d_name;
        if (id == id_ || id == folderLockName || id.empty() || id.front() == '.')
            continue;
        const int fd = ::openat(dirFD, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        if (!holdsClaimHere(id) && ::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            // Nobody holds it: its instance is gone without removing it (its process ended).
            ::unlinkat(dirFD, entry->d_name, 0);
            ::close(fd);
            continue;
        }
        // Locked, or the lock cannot be tested: the names are another's.
        const std::string text = readAll(fd);
        ::close(fd);
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            if (end > at)
                taken.insert(text.substr(at, end - at));
            at = end + 1;
        }
    }
    ::closedir(dir);
    return taken;
}

void CaptureNames::releaseClaim() noexcept
{
    if (claimFD_ < 0)
        return;
    unlistAsHolding();
    // Removed only while it is still this instance's file, then its lock goes with the close.
    if (sameFile(claimFD_, claimPath_))
        ::unlink(claimPath_.c_str());
    ::close(std::exchange(claimFD_, -1));
}

CaptureNames::Placed CaptureNames::place(AtomicFile::Writer& writer, const std::string& rangeLabel,
    const std::optional<std::string>& trackName, const std::stop_token& stop)
{
    Placed placed;
    try {
        placed = placeLocked(writer, rangeLabel, trackName, stop);
    } catch (const std::exception&) {
        placed.path.reset();
        placed.error = "out of memory";
    }
    if (!placed.path)
        writer.discard();
    return placed;
}

CaptureNames::Placed CaptureNames::placeLocked(AtomicFile::Writer& writer, const std::string& rangeLabel,
    const std::optional<std::string>& trackName, const std::stop_token& stop)
{
    Placed placed;
    // This process's lock, then the folder's, each waited for only while no stop is requested.
    std::unique_lock processGuard(placing, std::defer_lock);
    while (!processGuard.try_lock()) {
        if (stop.stop_requested()) {
            placed.stopped = true;
            return placed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FolderLock lock;
    if ((placed.error = AtomicFile::createFolders(claimsFolder_))
        || (placed.error = lock.take(claimsFolder_, stop, placed.stopped)) || placed.stopped)
        return placed;
    if ((placed.error = holdClaim()))
        return placed;

    std::set<std::string> taken = takenByOthers();
    // Its names for other ranges are its own: never one for this range.
    for (const auto& [label, file] : mine_) {
        if (label != rangeLabel)
            taken.insert(file);
    }
    std::optional<std::string> chosen;
    const auto known = mine_.find(rangeLabel);
    const std::optional<std::string> before
        = known != mine_.end() ? std::optional<std::string>(known->second) : std::nullopt;
    if (before && !taken.contains(*before))
        chosen = before;
    for (int k = 1; !chosen && k <= maxPlaces; ++k) {
        std::string candidate = name(rangeLabel, trackName, k);
        if (!taken.contains(candidate))
            chosen = std::move(candidate);
    }
    if (!chosen) {
        placed.error = "no free name for the capture of " + rangeLabel + " in " + folder_;
        return placed;
    }

    // Claimed before it is in place, so that a file in place is always claimed.
    mine_[rangeLabel] = *chosen;
    if (!(placed.error = writeClaim())) {
        const std::string path = folder_ + "/" + *chosen;
        if (!(placed.error = writer.place(path)))
            placed.path = path;
    }
    if (!placed.path) {
        if (before)
            mine_[rangeLabel] = *before;
        else
            mine_.erase(rangeLabel);
        (void)writeClaim();
    }
    return placed;
}

} // namespace listener
