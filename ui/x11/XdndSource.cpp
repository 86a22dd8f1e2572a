/*
 * Turns pointer, status, release and finish events into the messages to send for one drag.
 * Entering a window yields enter followed by a position, and each status either frees the next
 * position or, once the button is up, decides between drop and leave. The latest answer is
 * remembered, so a release with no position outstanding is settled at once. Every ending goes
 * through finish(), after which further events produce no messages.
 */
#include "ui/x11/XdndSource.h"

#include <algorithm>

namespace listener::Xdnd {

using DragTile::DragDestination;
using DragTile::DropOutcome;

bool acceptable(Action action, DragDestination destination)
{
    const auto allowed = DragTile::allowedOperations(destination);
    if (action == Action::none)
        return false;
    if (action == Action::copy)
        return allowed.copy;
    // Any other action is the target's own choice, which only a generic operation allows.
    return allowed.generic;
}

Message SourceMachine::make(Message::Kind kind, int x, int y) const
{
    return Message {kind, target_ ? target_->window : 0, version_, x, y};
}

Messages SourceMachine::pointerAt(const std::optional<Target>& target, int x, int y)
{
    if (state_ != State::tracking)
        return {};
    std::optional<Target> aware = target;
    if (aware && aware->version < oldestVersion)
        aware.reset();

    Messages out;
    // Only the window id is compared, so the version and destination seen on entry hold until the
    // pointer changes windows.
    const bool sameWindow = aware && target_ && aware->window == target_->window;
    if (!sameWindow) {
        // The leave must be built before target_ is replaced, because make() addresses the message
        // to target_.
        if (target_)
            out.push_back(make(Message::Kind::leave));
        target_ = aware;
        // Acceptance by the old window must not carry over to the new one, and a wait left over
        // from it would hold back the first position.
        awaitingStatus_ = false;
        targetAccepts_ = false;
        pendingPosition_.reset();
        if (!target_)
            return out;
        // The lower version wins: a target at 4 gives 4, one at 6 gives 5. finishedReceived()
        // later depends on it.
        version_ = std::min(ourVersion, target_->version);
        out.push_back(make(Message::Kind::enter));
    }
    // One position at a time: further moves wait for the answer and only the latest is sent.
    if (awaitingStatus_) {
        pendingPosition_ = {x, y};
        return out;
    }
    out.push_back(make(Message::Kind::position, x, y));
    awaitingStatus_ = true;
    return out;
}

Messages SourceMachine::statusReceived(WindowId window, bool accept, Action action)
{
    // A late status from a window already left, or one that answers no outstanding position,
    // changes nothing.
    if (!target_ || window != target_->window || !awaitingStatus_)
        return {};
    awaitingStatus_ = false;
    targetAccepts_ = accept && acceptable(action, target_->destination);

    if (state_ == State::releasedAwaitingStatus) {
        if (!targetAccepts_)
            return finish(DropOutcome::refused, true);
        state_ = State::dropped;
        return {make(Message::Kind::drop)};
    }
    if (state_ != State::tracking || !pendingPosition_)
        return {};
    // If moves to (10, 10), (20, 20) and (30, 30) arrive before the first answer, (10, 10) goes
    // out at once, (20, 20) is overwritten and (30, 30) is sent here.
    const auto [x, y] = *pendingPosition_;
    pendingPosition_.reset();
    awaitingStatus_ = true;
    return {make(Message::Kind::position, x, y)};
}

Messages SourceMachine::released()
{
    if (state_ != State::tracking)
        return {};
    if (!target_)
        return finish(DropOutcome::refused, false);
    if (awaitingStatus_) {
        // The answer to the last position decides; the latest move is not sent any more.
        pendingPosition_.reset();
        state_ = State::releasedAwaitingStatus;
        return {};
    }
    if (!targetAccepts_)
        return finish(DropOutcome::refused, true);
    state_ = State::dropped;
    return {make(Message::Kind::drop)};
}

Messages SourceMachine::finishedReceived(WindowId window, bool accepted, Action action)
{
    if (state_ != State::dropped || !target_ || window != target_->window)
        return {};
    // Before version 5 a target only says it is finished; it had accepted the drop in its status.
    const bool took = version_ < 5 || (accepted && acceptable(action, target_->destination));
    return finish(took ? DropOutcome::accepted : DropOutcome::refused, false);
}

Messages SourceMachine::timedOut()
{
    // A target still owing a status has had no drop, so it is told to leave; after a drop no leave
    // follows.
    if (state_ == State::releasedAwaitingStatus)
        return finish(DropOutcome::refused, true);
    if (state_ == State::dropped)
        return finish(DropOutcome::refused, false);
    return {};
}

Messages SourceMachine::cancelled()
{
    switch (state_) {
    case State::tracking:
    case State::releasedAwaitingStatus:
        return finish(DropOutcome::refused, target_.has_value());
    case State::dropped:
        return finish(DropOutcome::refused, false);
    case State::done:
        break;
    }
    return {};
}

Messages SourceMachine::finish(DropOutcome outcome, bool sendLeave)
{
    Messages out;
    // target_ stays set after the end, so currentTarget() still names the last window.
    if (sendLeave && target_)
        out.push_back(make(Message::Kind::leave));
    state_ = State::done;
    outcome_ = outcome;
    return out;
}

} // namespace listener::Xdnd
