#pragma once

#include "ui/DragTile.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace listener {

// What a file drag to another application carries, and which windows it must know about.
struct FileDragRequest {
    std::string path; // the file's absolute path
    std::string uri; // its percent-encoded file:// URI, the text/uri-list entry
    std::vector<std::uint64_t> ownWindows; // this application's windows: a drop on or inside one is refused
    std::vector<std::uint64_t> ignoredWindows; // windows that never take a drop (the drag image)
};

// A file drag driven by the tile's mouse events: begun on the first drag event, fed the pointer's
// root position, ended by the button's release. Main thread, every function.
class FileDrag {
public:
    // The target's answer, or none when the drag cannot tell whether the target took the file.
    using Ended = std::function<void(std::optional<DragTile::DropOutcome>)>;

    virtual ~FileDrag() = default;
    // Starts a drag. False when no drag can run (no display); nothing is reported then. After a
    // true return, `ended` runs once on the main thread with the target's answer, unless this
    // object is destroyed first.
    virtual bool begin(FileDragRequest request, Ended ended) = 0;
    // True from a successful begin until `ended` has run.
    virtual bool active() const = 0;
    // The pointer is at (x, y) in root-window pixels.
    virtual void pointerMoved(int x, int y) = 0;
    // The mouse button went up.
    virtual void released() = 0;
    // Abandons the drag (reported as refused).
    virtual void cancel() = 0;
    // Whether the view may show a drag image window of its own under the pointer: a drag that
    // looks for its target under the pointer without leaving out `ignoredWindows` would find it.
    virtual bool allowsDragImage() const { return true; }
};

} // namespace listener
