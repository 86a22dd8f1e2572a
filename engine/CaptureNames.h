#pragma once

#include "engine/AtomicFile.h"

#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace listener {

// The names under which one instance saves its captures in the Context folder, which every
// instance of every process on the machine shares.
//
// A capture of a range is saved as "Context " + range + ".wav" unless another live instance has
// saved under that name; then as "Context " + range + " (" + track + ").wav", then with " 2",
// " 3", ... after the track's name, or, when the host gave no track name, as "Context " + range +
// " (2).wav", " (3)", ... An instance keeps every name it saved under as long as it lives, and
// saves the same range under the same name again (replacing its own earlier file).
//
// How an instance knows a name is another's: an instance that has saved holds a claim file, named
// after its instance id, in the folder's hidden ".listener-claims" folder. The claim lists the
// names it saved under, one a line, and the instance holds an exclusive lock (flock) on it for its
// lifetime. A name is another's when a locked claim other than its own lists it. The kernel drops
// a lock when its process ends, however it ends, so the claim of a process that crashed is seen as
// stale, and removed; an instance that goes removes its own. Choosing a name, renaming the file
// into place and updating the claim happen under a lock on ".listener-claims/names.lock" (and a
// lock of the process), so that two instances never both take a free name.
class CaptureNames {
public:
    // folder: the Context folder; instanceID: names the claim file, so it must be unique.
    CaptureNames(std::string folder, std::string instanceID);
    // Removes the claim file and lets its lock go: the names are free for others.
    ~CaptureNames();
    CaptureNames(const CaptureNames&) = delete;
    CaptureNames& operator=(const CaptureNames&) = delete;

    const std::string& folder() const { return folder_; }

    // The file name of a range's capture in the given place: 1 is the plain "Context " + range +
    // ".wav", 2 and on tell it apart by the track's name (made fit for a file name) or a number.
    static std::string name(
        const std::string& rangeLabel, const std::optional<std::string>& trackName, int place);

    struct Placed {
        std::optional<std::string> path; // the file's full path once it is in place
        std::optional<std::string> error; // why it is not, when that failed
        bool stopped = false; // a stop was requested while waiting for the folder's lock
    };

    // Work thread, one call at a time. Renames the finished writer's file into place for the
    // range (BeatMath::rangeLabel) under this instance's name for it, and claims that name.
    // trackName: the host's name for the instance's place, absent when it gave none. On any
    // failure, and when stopped, the writer's file is discarded.
    Placed place(AtomicFile::Writer& writer, const std::string& rangeLabel,
        const std::optional<std::string>& trackName, const std::stop_token& stop);

private:
    Placed placeLocked(AtomicFile::Writer& writer, const std::string& rangeLabel,
        const std::optional<std::string>& trackName, const std::stop_token& stop);
    // Under the folder's lock.
    std::optional<std::string> holdClaim();
    std::optional<std::string> writeClaim();
    // The names that live claims other than this one's list; removes the stale claims.
    std::set<std::string> takenByOthers() const;
    void releaseClaim() noexcept;
    // The process's list of instances that hold a claim.
    void listAsHolding() noexcept;
    void unlistAsHolding() noexcept;
    static bool holdsClaimHere(std::string_view instanceID) noexcept;

    const std::string folder_;
    const std::string id_;
    const std::string claimsFolder_;
    const std::string claimPath_;
    int claimFD_ = -1;
    std::map<std::string, std::string> mine_; // range label -> the file name saved under
    CaptureNames* nextHolding_ = nullptr; // the process's list of instances that hold a claim
};

} // namespace listener
