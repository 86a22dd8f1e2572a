#pragma once

#include "ui/DragTile.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace listener {

// The source side of the X drag-and-drop protocol (XDND) as a plain state machine: events in,
// messages to send out, and at the end whether the target took the drop. No X here; the X11 file
// drag feeds it and sends what it asks for. One machine serves one drag.
namespace Xdnd {

// The highest protocol version we speak; version 5 adds "accepted" and the action to XdndFinished.
inline constexpr int ourVersion = 5;
// Targets below this version are treated as not drag-aware.
inline constexpr int oldestVersion = 3;

enum class Action { none, copy, move, link, ask, privateAction, other };

using WindowId = std::uint64_t;

// A drag-aware window under the pointer.
struct Target {
    WindowId window = 0;
    int version = 0; // from its XdndAware property
    DragTile::DragDestination destination = DragTile::DragDestination::outsideApplication;
    bool operator==(const Target&) const = default;
};

struct Message {
    enum class Kind { enter, position, leave, drop };
    Kind kind = Kind::enter;
    WindowId window = 0;
    int version = 0; // the version both sides speak (enter)
    int x = 0; // root coordinates (position)
    int y = 0;
    bool operator==(const Message&) const = default;
};

using Messages = std::vector<Message>;

// Whether a target's answer counts as taking the drop: any action but none from another
// application (the target chooses, as with a generic operation), copy alone from our own windows.
bool acceptable(Action action, DragTile::DragDestination destination);

class SourceMachine {
public:
    // The pointer is at root (x, y) over `target`, or over nothing drag-aware.
    Messages pointerAt(const std::optional<Target>& target, int x, int y);
    // XdndStatus from `window`.
    Messages statusReceived(WindowId window, bool accept, Action action);
    // The mouse button went up.
    Messages released();
    // XdndFinished from `window`; `accepted` and `action` are meaningful from version 5 on.
    Messages finishedReceived(WindowId window, bool accepted, Action action);
    // The target did not answer in time after the release (or after the drop).
    Messages timedOut();
    // The drag was abandoned (Escape, the view went away).
    Messages cancelled();

    // True once released and the target has not yet answered for good: the caller starts its
    // deadline then.
    bool awaitingAnswer() const
    {
        return state_ == State::releasedAwaitingStatus || state_ == State::dropped;
    }
    bool finished() const { return outcome_.has_value(); }
    std::optional<DragTile::DropOutcome> outcome() const { return outcome_; }
    const std::optional<Target>& currentTarget() const { return target_; }

private:
    enum class State { tracking, releasedAwaitingStatus, dropped, done };

    Messages finish(DragTile::DropOutcome outcome, bool sendLeave);
    Message make(Message::Kind kind, int x = 0, int y = 0) const;

    State state_ = State::tracking;
    std::optional<Target> target_;
    int version_ = 0;
    bool awaitingStatus_ = false;
    bool targetAccepts_ = false;
    std::optional<std::pair<int, int>> pendingPosition_;
    std::optional<DragTile::DropOutcome> outcome_;
};

} // namespace Xdnd
} // namespace listener
