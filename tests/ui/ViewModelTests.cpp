/*
 * Drives the view controller and its model against real audio units, with the main queue and the
 * timers under the test's control. Creating a unit posts a job that attaches the model to it;
 * attaching and each refresh read the engine's report, and the model notifies its subscribers when
 * that report has changed. The tests therefore choose the order of engine ticks, queue turns and
 * timer fires, and check it through two counts: engineReads for reads and notifications for
 * changes. The last tests cover the window's preferred size and need no unit.
 */
#include "tests/ui/ManualMainThread.h"
#include "ui/ListenerViewController.h"

#include "engine/ListenerEngine.h"
#include "link/ListenerCommand.h"
#include "link/UDPSocket.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>

namespace listener {
namespace {

using namespace std::chrono_literals;
using testing::ManualMainQueue;
using testing::ManualTimers;

// A real audio unit per test: its engine writes into a temporary shared folder, takes commands on
// a port of the system's choosing and ticks only when the test says so.
class ViewModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The random number and the test's name keep runs at the same time from sharing a folder.
        folder = std::filesystem::temp_directory_path()
            / ("listener-ui-" + std::to_string(std::random_device {}()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        // The engines report to this throwaway socket, never to a companion app on this machine.
        reportSink = UDPSocket::create();
        // Port 0 lets the system pick a free port. unitOptions() reads the port that was picked,
        // so the socket has to be bound before a unit is made.
        ASSERT_TRUE(reportSink && reportSink->bind(0));
    }
    void TearDown() override
    {
        std::error_code ignored;
        // The overload with an error code does not throw, so a folder that can't be removed
        // doesn't fail the test.
        std::filesystem::remove_all(folder, ignored);
    }

    ListenerAudioUnit::Options unitOptions() const
    {
        ListenerAudioUnit::Options options;
        options.sharedFolder = folder.string();
        options.commandPort = 0;
        options.reportPort = reportSink->boundPort();
        options.startTimer = false;
        return options;
    }

    std::shared_ptr<ListenerAudioUnit> makeUnit() const
    {
        auto unit = ListenerAudioUnit::create(unitOptions());
        // The ASSERT macros return without a value and can't be used in a function that returns
        // one, so a failed creation is recorded here and the null pointer still goes to the
        // caller.
        EXPECT_NE(unit, nullptr);
        return unit;
    }

    std::unique_ptr<ListenerViewController> makeController()
    {
        // Controllers of one test share the queue and the timers, so pending() and live() count
        // the work of them all.
        return std::make_unique<ListenerViewController>(mainQueue, timers);
    }

    // Counts the model's change notifications.
    void watch(ListenerViewModel& model)
    {
        // The id is dropped, so the subscription lasts as long as the model. The callback uses the
        // fixture, which outlives the controllers the tests create.
        model.subscribe([this] { ++notifications; });
    }

    // One engine tick, after which its report carries the engine's instance id and so differs from
    // the initial one.
    static void tick(const std::shared_ptr<ListenerAudioUnit>& unit) { unit->engine()->runTickForTesting(); }

    std::filesystem::path folder;
    std::unique_ptr<UDPSocket> reportSink;
    std::shared_ptr<ManualMainQueue> mainQueue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    int notifications = 0;
};

// Stands in for the real view: it returns a fixed fitting size and records whether the initial
// frame had been set by the time that size was asked for.
class FakePanelView final : public PanelView {
public:
    explicit FakePanelView(ViewSize fitting)
        : fitting_(fitting)
    {
    }
    void setFrameSize(ViewSize size) override { frame = size; }
    ViewSize fittingSize() const override
    {
        framedBeforeFitting = frame == ListenerViewController::initialFrameSize;
        return fitting_;
    }

    ViewSize frame;
    // Mutable because fittingSize() is const and yet has to note what it saw.
    mutable bool framedBeforeFitting = false;

private:
    ViewSize fitting_;
};

TEST_F(ViewModelTest, WindowBeforeUnitAttachesOnTheNextMainQueueTurn)
{
    auto controller = makeController();
    watch(controller->model());
    FakePanelView view({460, 400});
    controller->loadView(view);
    EXPECT_EQ(controller->model().report(), ListenerReport {});
    EXPECT_EQ(controller->model().content().rows[0].value, "Waiting for Logic");

    const auto unit = controller->createAudioUnit(unitOptions());
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(controller->unit(), unit);
    // The tick comes before the queue turn so that the attach finds a report that differs from the
    // initial one and has something to publish.
    tick(unit);
    EXPECT_EQ(mainQueue->pending(), 1u);
    EXPECT_EQ(controller->model().engineReads(), 0u); // nothing touches the engine before the turn

    EXPECT_EQ(mainQueue->runPending(), 1);
    EXPECT_EQ(controller->model().report().instance, unit->engine()->instanceID());
    EXPECT_EQ(controller->model().report(), unit->engine()->currentReport());
    EXPECT_EQ(notifications, 1);
}

TEST_F(ViewModelTest, UnitBeforeWindowShowsTheEnginesReportAtLoadView)
{
    auto controller = makeController();
    watch(controller->model());
    const auto unit = controller->createAudioUnit(unitOptions());
    ASSERT_NE(unit, nullptr);
    tick(unit);

    FakePanelView view({460, 300});
    // The unit already exists, so loading the view attaches at once, without waiting for the
    // queue.
    controller->loadView(view);
    EXPECT_EQ(controller->model().report().instance, unit->engine()->instanceID());
    EXPECT_EQ(notifications, 1);

    // The deferred attach still runs; attaching twice changes nothing.
    EXPECT_EQ(mainQueue->runPending(), 1);
    EXPECT_EQ(notifications, 1);
    // One read from loadView and one from the deferred attach. The second finds the same report
    // and so does not notify.
    EXPECT_EQ(controller->model().engineReads(), 2u);
}

TEST_F(ViewModelTest, RefreshesTenTimesASecondOnlyWhileVisible)
{
    auto controller = makeController();
    const auto unit = controller->createAudioUnit(unitOptions());
    mainQueue->runPending();
    // The attach has already read the engine, so the counts below are taken relative to this
    // value.
    const auto readsAfterAttach = controller->model().engineReads();
    auto reads = [&] { return controller->model().engineReads() - readsAfterAttach; };

    timers->advance(1s); // hidden: no timer, no reads
    EXPECT_EQ(reads(), 0u);

    controller->viewDidAppear();
    controller->viewDidAppear(); // a second appearance replaces the timer
    EXPECT_EQ(timers->live(), 1);
    EXPECT_EQ(timers->liveIntervals(), std::vector {100ms});
    // A timer fires when its due time equals the end of the step, so one second holds ten fires,
    // at 100 ms to 1000 ms. Two live timers would have given twenty reads.
    timers->advance(1s);
    EXPECT_EQ(reads(), 10u);

    controller->viewWillDisappear();
    EXPECT_EQ(timers->live(), 0);
    timers->advance(2s);
    EXPECT_EQ(reads(), 10u);

    controller->viewDidAppear();
    // The new timer counts from the moment of this appearance: 500 ms adds five reads to the ten
    // before, and the two hidden seconds add none.
    timers->advance(500ms);
    EXPECT_EQ(reads(), 15u);
    controller->viewWillDisappear();
}

TEST_F(ViewModelTest, PublishesOnlyWhenTheReportChanges)
{
    auto controller = makeController();
    const auto unit = controller->createAudioUnit(unitOptions());
    watch(controller->model());
    mainQueue->runPending();
    EXPECT_EQ(notifications, 0); // the engine has not ticked: its report equals the initial one

    controller->viewDidAppear();
    timers->advance(300ms);
    EXPECT_EQ(notifications, 0);

    // The tick alone notifies no one; the change is seen at the next fire, 100 ms later.
    tick(unit);
    timers->advance(100ms);
    EXPECT_EQ(notifications, 1);
    timers->advance(500ms);
    EXPECT_EQ(notifications, 1);
    // One read at the attach, then three, one and five from the timer. All ten together gave a
    // single notification.
    EXPECT_EQ(controller->model().engineReads(), 10u);
    controller->viewWillDisappear();
}

TEST_F(ViewModelTest, CreateAudioUnitOnAHostThreadWhileTheWindowLoads)
{
    auto controller = makeController();
    // Written on the host thread and read only after the join, which makes the write visible here.
    std::shared_ptr<ListenerAudioUnit> made;
    std::thread host([&] { made = controller->createAudioUnit(unitOptions()); });
    FakePanelView view({460, 400});
    controller->loadView(view); // sees the unit or not, depending on the race; both orders attach
    host.join();
    ASSERT_NE(made, nullptr);
    // If loadView has already attached, it saw a report without an instance id. Ticking before the
    // queue runs lets the deferred attach read the new one, so the check holds for both orders of
    // the race.
    tick(made);
    mainQueue->runPending();
    EXPECT_EQ(controller->model().report().instance, made->engine()->instanceID());
}

TEST_F(ViewModelTest, SecondCreateAudioUnitReplacesTheUnit)
{
    auto controller = makeController();
    const auto first = controller->createAudioUnit(unitOptions());
    const auto second = controller->createAudioUnit(unitOptions());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(controller->unit(), second);
    // Both engines tick so that both reports carry an id, and the check can tell which one the
    // model shows.
    tick(first);
    tick(second);

    // Each creation posted its own job. Once both have run, the model has to be on the second
    // unit.
    EXPECT_EQ(mainQueue->runPending(), 2);
    EXPECT_EQ(controller->model().report().instance, second->engine()->instanceID());

    // The first unit's engine moves on; the model no longer reads it.
    tick(first);
    controller->model().refresh();
    EXPECT_EQ(controller->model().report().instance, second->engine()->instanceID());
}

TEST_F(ViewModelTest, FailedCreateAudioUnitKeepsTheUnitAndPostsNothing)
{
    bool fail = false;
    // The third argument makes the units in place of the default. It refers to the local flag, so
    // the test can turn failure on after the first unit has been created.
    ListenerViewController controller(mainQueue, timers, [&fail](ListenerAudioUnit::Options options) {
        return fail ? nullptr : ListenerAudioUnit::create(std::move(options));
    });
    const auto unit = controller.createAudioUnit(unitOptions());
    ASSERT_NE(unit, nullptr);
    mainQueue->runPending();

    fail = true;
    EXPECT_EQ(controller.createAudioUnit(unitOptions()), nullptr);
    EXPECT_EQ(controller.unit(), unit);
    EXPECT_EQ(mainQueue->pending(), 0u);

    // A factory that throws counts as one that returns null: the exception stays inside
    // createAudioUnit, and the model keeps its initial report.
    ListenerViewController throwing(
        mainQueue, timers, [](ListenerAudioUnit::Options) -> std::shared_ptr<ListenerAudioUnit> {
            throw std::runtime_error("no unit");
        });
    EXPECT_EQ(throwing.createAudioUnit(), nullptr);
    EXPECT_EQ(throwing.unit(), nullptr);
    EXPECT_EQ(throwing.model().report(), ListenerReport {});
}

TEST_F(ViewModelTest, ReleasedUnitLeavesTheLastReportOnScreen)
{
    ListenerViewModel model(timers);
    auto unit = makeUnit();
    tick(unit);
    model.attach(unit);
    // A copy, so the check below compares against the report as it was before the unit went away.
    const ListenerReport shown = model.report();
    ASSERT_EQ(shown.instance, unit->engine()->instanceID());

    model.start();
    // This has to drop the last owner, so the model may not keep the unit alive. If it did, the
    // ten fires in the next second would raise the read count from 1 to 11.
    unit.reset();
    timers->advance(1s);
    EXPECT_EQ(model.report(), shown);
    EXPECT_EQ(model.engineReads(), 1u);
}

TEST_F(ViewModelTest, LateJobsAndFiresAfterTheWindowIsGoneDoNothing)
{
    auto controller = makeController();
    controller->viewDidAppear();
    const auto unit = controller->createAudioUnit(unitOptions());
    // The timer is running and the attach job is still queued at this point. Destroying the
    // controller has to end the timer, while the job stays in the queue and runs later without a
    // controller.
    controller.reset(); // without viewWillDisappear
    EXPECT_EQ(timers->live(), 0);
    EXPECT_EQ(mainQueue->runPending(), 1);
    // There is nothing to compare after this: the test passes if no callback reaches the destroyed
    // controller.
    timers->advance(1s);
}

TEST_F(ViewModelTest, CommandFromTheAppShowsAsConnected)
{
    auto controller = makeController();
    const auto unit = controller->createAudioUnit(unitOptions());
    mainQueue->runPending();
    EXPECT_FALSE(controller->model().appConnected());

    // This socket plays the companion app and gets a port of its own, apart from the one that
    // receives reports.
    const auto app = UDPSocket::create();
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(app->bind(0));
    const auto command = ListenerCommand {}.encode();
    ASSERT_TRUE(command.has_value());
    // The options asked for port 0, so the engine has to report the port it was really given
    // before anything can be sent there.
    ASSERT_NE(unit->engine()->commandPort(), 0);
    ASSERT_TRUE(app->send(*command, unit->engine()->commandPort()));
    tick(unit);

    // The order is send, tick, refresh: the command has to reach the engine's report before the
    // model can read it from there.
    controller->model().refresh();
    EXPECT_TRUE(controller->model().appConnected()) << controller->model().report().audition.appSeenAgo;
    EXPECT_EQ(controller->model().content().connection.text, "Connected to Brindlewax");
}

TEST_F(ViewModelTest, NoteNotifiesOnEveryAssignment)
{
    ListenerViewModel model(timers);
    int seen = 0;
    const auto id = model.subscribe([&seen] { ++seen; });
    // The same text twice gives two notifications, unlike an unchanged report, host name or open
    // outcome.
    model.setNote("Pick a take in Brindlewax first.");
    model.setNote("Pick a take in Brindlewax first.");
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(model.content().note, "Pick a take in Brindlewax first.");

    model.unsubscribe(id);
    // Without subscribers the note is still stored; only the callback has stopped.
    model.setNote("Dragged to Logic, 14:05.");
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(model.note(), "Dragged to Logic, 14:05.");
}

// The host's name reaches the window from any thread through the main queue; it and the open's
// outcome notify only when they change, and an open that works clears the error of one that failed.
TEST_F(ViewModelTest, HostNameAndOpenOutcomeReachTheContent)
{
    const auto controller = makeController();
    auto& model = controller->model();
    watch(model);
    // Joining at once means the call has returned before the next check, so the old text there is
    // due to the queue and not to a slow thread.
    std::thread([&] { controller->setHostName("Ardour"); }).join();
    EXPECT_EQ(model.content().rows[0].value, "Waiting for Logic"); // not before the main queue runs
    EXPECT_EQ(mainQueue->runPending(), 1);
    EXPECT_EQ(model.content().rows[0].value, "Waiting for Ardour");
    EXPECT_EQ(notifications, 1);
    controller->setHostName("Ardour");
    mainQueue->runPending();
    EXPECT_EQ(notifications, 1);
    // Taking the name away counts as a change and brings back the default name.
    controller->setHostName(std::nullopt);
    mainQueue->runPending();
    EXPECT_EQ(model.content().rows[0].value, "Waiting for Logic");
    EXPECT_EQ(notifications, 2);

    // The notification counts are running totals that go on from the 2 above: the first failure
    // makes 3, the repeated one adds nothing, and the success makes 4.
    const struct {
        OpenOutcome outcome;
        bool errorShown;
        int notifications;
    } opens[]
        = {{OpenOutcome::failed, true, 3}, {OpenOutcome::failed, true, 3}, {OpenOutcome::opened, false, 4}};
    for (const auto& open : opens) {
        model.setOpenOutcome(open.outcome);
        EXPECT_EQ(model.content().openError.has_value(), open.errorShown);
        EXPECT_EQ(notifications, open.notifications);
    }
}

TEST(PreferredContentSize, FollowsTheFittingHeight)
{
    struct Case {
        ViewSize fitting;
        ViewSize preferred;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The width is 460 whatever the view asks for, and the height is raised to at least 360. A
    // width of zero or less, or NaN in either value, drops the fitting size altogether and gives
    // 460 by 380, even where the height alone would have been usable.
    const Case cases[] = {
        {{0, 500}, {460, 380}},
        {{-1, 500}, {460, 380}},
        {{460, 300}, {460, 360}},
        {{460, 360}, {460, 360}},
        {{460, 420}, {460, 420}},
        {{300, 420}, {460, 420}},
        {{nan, 420}, {460, 380}},
        {{460, nan}, {460, 380}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preferredContentSize(c.fitting), c.preferred)
            << c.fitting.width << " x " << c.fitting.height;
}

TEST(PreferredContentSize, LoadViewFramesTheViewBeforeAskingItsFittingSize)
{
    auto mainQueue = std::make_shared<ManualMainQueue>();
    ListenerViewController controller(mainQueue, std::make_shared<ManualTimers>());
    // Until a view is loaded the size is the same fallback that an unusable fitting size gives.
    EXPECT_EQ(controller.preferredContentSize(), (ViewSize {460, 380}));
    FakePanelView view({452, 300});
    controller.loadView(view);
    EXPECT_TRUE(view.framedBeforeFitting);
    EXPECT_EQ(controller.preferredContentSize(), (ViewSize {460, 360}));
    // With no unit there is nothing to attach, so loading the view leaves the queue empty.
    EXPECT_EQ(mainQueue->pending(), 0u);
}

} // namespace
} // namespace listener
