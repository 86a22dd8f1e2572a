/*
 * Drives the drag source's protocol logic with scripted input and no X server: pointer moves,
 * target replies, release, cancel and timeout go in as plain calls, and the messages to send come
 * back as return values. A typical script moves over a target, feeds in its status, releases, then
 * feeds in the finished reply, checking the returned messages and the final outcome. Order
 * matters, because the same release gives a drop, a leave or nothing depending on which replies
 * came before it. Each script starts from a fresh machine, so no state passes between them.
 */
#include "ui/x11/XdndSource.h"

#include <gtest/gtest.h>

namespace listener {
namespace {

using DragTile::DragDestination;
using DragTile::DropOutcome;
using Xdnd::Action;
using Xdnd::Message;
using Kind = Xdnd::Message::Kind;

// The checks need only that these two ids differ; no window is created for either.
constexpr Xdnd::WindowId targetWindow = 0x400001;
constexpr Xdnd::WindowId otherWindow = 0x500001;

// Version 5 is the default because there the flags of the finished reply count; scripts about
// older targets pass 4 or 2.
Xdnd::Target outside(Xdnd::WindowId window = targetWindow, int version = 5)
{
    return {window, version, DragDestination::outsideApplication};
}

// Keeps the order but drops window, version and coordinates, so a test that depends on those
// compares the message itself as well.
std::vector<Kind> kinds(const Xdnd::Messages& messages)
{
    std::vector<Kind> out;
    for (const auto& m : messages)
        out.push_back(m.kind);
    return out;
}

TEST(XdndSource, AcceptedDropIsReportedOnlyAfterFinished)
{
    Xdnd::SourceMachine drag;
    const auto entered = drag.pointerAt(outside(), 100, 200);
    // Must be an ASSERT: the next lines index both elements, which would be out of bounds if fewer
    // came back.
    ASSERT_EQ(kinds(entered), (std::vector {Kind::enter, Kind::position}));
    EXPECT_EQ(entered[0].version, 5);
    EXPECT_EQ(entered[1], (Message {Kind::position, targetWindow, 5, 100, 200}));

    // Nothing is returned because the pointer has not moved since the position was sent, so no
    // newer one is waiting.
    EXPECT_TRUE(drag.statusReceived(targetWindow, true, Action::copy).empty());
    EXPECT_EQ(kinds(drag.released()), std::vector {Kind::drop});
    // Sending the drop does not settle the drag; the target still owes its finished reply, and
    // only that makes the outcome accepted.
    EXPECT_TRUE(drag.awaitingAnswer());
    EXPECT_FALSE(drag.finished());

    EXPECT_TRUE(drag.finishedReceived(targetWindow, true, Action::copy).empty());
    EXPECT_EQ(drag.outcome(), DropOutcome::accepted);
}

// Every way a drag can end without the target taking the file, with the messages the target sees
// last. None of them may come out as accepted.
TEST(XdndSource, EndingsThatAreRefusals)
{
    // Only the messages returned by the last call in `drive` are compared with `lastMessages`;
    // those of earlier steps are discarded unless the script checks them itself.
    struct Case {
        const char* name;
        std::function<Xdnd::Messages(Xdnd::SourceMachine&)> drive;
        std::vector<Kind> lastMessages;
    };
    const std::vector<Case> cases {
        {"status refuses, then release",
            [](auto& d) {
                d.pointerAt(outside(), 1, 1);
                d.statusReceived(targetWindow, false, Action::none);
                return d.released();
            },
            {Kind::leave}},
        {"status accepts with no action",
            [](auto& d) {
                // The accept flag alone is not enough: paired with no action it counts as a
                // refusal, so the release sends a leave instead of a drop.
                d.pointerAt(outside(), 1, 1);
                d.statusReceived(targetWindow, true, Action::none);
                return d.released();
            },
            {Kind::leave}},
        {"released over nothing drag-aware",
            [](auto& d) {
                // No target was ever entered, so there is nobody to send a leave to.
                d.pointerAt(std::nullopt, 1, 1);
                return d.released();
            },
            {}},
        {"target older than version 3 is not a target",
            [](auto& d) {
                d.pointerAt(outside(targetWindow, 2), 1, 1);
                return d.released();
            },
            {}},
        {"released before the status, which then refuses",
            [](auto& d) {
                d.pointerAt(outside(), 1, 1);
                // With the status still outstanding, the release sends neither drop nor leave; the
                // reply that arrives next decides.
                EXPECT_TRUE(d.released().empty());
                return d.statusReceived(targetWindow, false, Action::none);
            },
            {Kind::leave}},
        {"no status after the release",
            [](auto& d) {
                d.pointerAt(outside(), 1, 1);
                d.released();
                return d.timedOut();
            },
            {Kind::leave}},
        {"finished says not accepted",
            [](auto& d) {
                d.pointerAt(outside(), 1, 1);
                d.statusReceived(targetWindow, true, Action::copy);
                d.released();
                // The drop has already gone out, so a refusal at this stage changes the outcome
                // but sends no leave.
                return d.finishedReceived(targetWindow, false, Action::none);
            },
            {}},
        {"no finished after the drop",
            [](auto& d) {
                d.pointerAt(outside(), 1, 1);
                d.statusReceived(targetWindow, true, Action::copy);
                d.released();
                return d.timedOut();
            },
            {}},
        {"our own window answers with move: only copy is allowed inside",
            [](auto& d) {
                d.pointerAt(Xdnd::Target {targetWindow, 5, DragDestination::insideApplication}, 1, 1);
                d.statusReceived(targetWindow, true, Action::move);
                return d.released();
            },
            {Kind::leave}},
        {"cancelled over a target",
            [](auto& d) {
                d.pointerAt(outside(), 1, 1);
                d.statusReceived(targetWindow, true, Action::copy);
                return d.cancelled();
            },
            {Kind::leave}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Xdnd::SourceMachine drag;
        // The script has to run before the outcome is read on the next line, since it is what
        // brings the drag to its end.
        EXPECT_EQ(kinds(c.drive(drag)), c.lastMessages);
        EXPECT_EQ(drag.outcome(), DropOutcome::refused);
    }
}

TEST(XdndSource, ActionsTheTargetMayChoose)
{
    // Another application may pick its own action (a generic operation); ours may only copy.
    EXPECT_TRUE(Xdnd::acceptable(Action::copy, DragDestination::outsideApplication));
    EXPECT_TRUE(Xdnd::acceptable(Action::privateAction, DragDestination::outsideApplication));
    EXPECT_TRUE(Xdnd::acceptable(Action::move, DragDestination::outsideApplication));
    EXPECT_FALSE(Xdnd::acceptable(Action::none, DragDestination::outsideApplication));
    EXPECT_TRUE(Xdnd::acceptable(Action::copy, DragDestination::insideApplication));
    EXPECT_FALSE(Xdnd::acceptable(Action::privateAction, DragDestination::insideApplication));
}

TEST(XdndSource, PositionsWaitForTheStatusAndOnlyTheLatestIsSent)
{
    // The first move sends 10,10 and then a status is owed. 11,11 and 12,13 are held back, the
    // later replacing the earlier, so the target's status releases a single position, 12,13.
    Xdnd::SourceMachine drag;
    drag.pointerAt(outside(), 10, 10);
    EXPECT_TRUE(drag.pointerAt(outside(), 11, 11).empty());
    EXPECT_TRUE(drag.pointerAt(outside(), 12, 13).empty());
    // A status from a window we are not over changes nothing.
    EXPECT_TRUE(drag.statusReceived(otherWindow, true, Action::copy).empty());
    EXPECT_EQ(drag.statusReceived(targetWindow, true, Action::copy),
        (Xdnd::Messages {{Kind::position, targetWindow, 5, 12, 13}}));
    // This answers the 12,13 position. With nothing held back it returns no message, and the next
    // move is sent at once even though the target has just refused.
    EXPECT_TRUE(drag.statusReceived(targetWindow, false, Action::none).empty());
    EXPECT_EQ(kinds(drag.pointerAt(outside(), 14, 14)), std::vector {Kind::position});
}

TEST(XdndSource, MovingToAnotherWindowLeavesTheFirstAndForgetsItsAnswer)
{
    Xdnd::SourceMachine drag;
    drag.pointerAt(outside(), 1, 1);
    drag.statusReceived(targetWindow, true, Action::copy);
    const auto moved = drag.pointerAt(outside(otherWindow, 4), 2, 2);
    ASSERT_EQ(kinds(moved), (std::vector {Kind::leave, Kind::enter, Kind::position}));
    EXPECT_EQ(moved[0].window, targetWindow);
    EXPECT_EQ(moved[1].window, otherWindow);
    EXPECT_EQ(moved[1].version, 4);
    // A late answer from the first window does not count for the second.
    drag.statusReceived(targetWindow, true, Action::copy);
    // Released while the second window has not answered. Had the first window's late acceptance
    // counted, this would already have sent a drop, and the refusal below could not produce a
    // leave.
    drag.released();
    EXPECT_EQ(kinds(drag.statusReceived(otherWindow, false, Action::none)), std::vector {Kind::leave});
    EXPECT_EQ(drag.outcome(), DropOutcome::refused);
}

TEST(XdndSource, VersionFourFinishedMeansAccepted)
{
    Xdnd::SourceMachine drag;
    drag.pointerAt(outside(targetWindow, 4), 1, 1);
    drag.statusReceived(targetWindow, true, Action::copy);
    EXPECT_EQ(kinds(drag.released()), std::vector {Kind::drop});
    // Before version 5 XdndFinished carries no flags: the accepting status decided.
    drag.finishedReceived(targetWindow, false, Action::none);
    EXPECT_EQ(drag.outcome(), DropOutcome::accepted);
}

TEST(XdndSource, NothingHappensAfterTheEnd)
{
    Xdnd::SourceMachine drag;
    drag.pointerAt(outside(), 1, 1);
    drag.statusReceived(targetWindow, true, Action::copy);
    drag.released();
    drag.finishedReceived(targetWindow, true, Action::copy);
    // Each of these calls sends messages or settles the outcome during a live drag. After the
    // finished reply they must return nothing, and the timeout and cancel must not turn accepted
    // into refused.
    EXPECT_TRUE(drag.pointerAt(outside(), 5, 5).empty());
    EXPECT_TRUE(drag.released().empty());
    EXPECT_TRUE(drag.timedOut().empty());
    EXPECT_TRUE(drag.cancelled().empty());
    EXPECT_EQ(drag.outcome(), DropOutcome::accepted);
}

} // namespace
} // namespace listener
