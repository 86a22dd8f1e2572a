/*
 * Drives a DragSourceView with made-up mouse events and a FileDrag that only records, and checks
 * what the view asks of the drag and which notes it passes on. The fixture and the drag share one
 * log, so a test can read the recorded calls and play the drop target by calling the stored
 * `ended` callback. A test offers a take where it needs one, then presses, moves and releases; the
 * notes gather in one vector. Real files in a temporary folder decide whether a take can be
 * dragged.
 */
#include "ui/juce/DragSourceView.h"
#include "ui/juce/ListenerPanel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace listener {
namespace {

// Records what the view asks of the drag and ends it when the test says.
class RecordingDrag final : public FileDrag {
public:
    // Kept apart from the drag because the view owns the drag through a unique_ptr: the fixture
    // holds a second pointer to the log and needs no way into the view.
    struct Log {
        int begun = 0;
        FileDragRequest request;
        std::vector<std::pair<int, int>> moves;
        int releases = 0;
        Ended ended;
        bool active = false;
    };

    explicit RecordingDrag(std::shared_ptr<Log> log)
        : log_(std::move(log))
    {
    }

    // Answers true, so the view takes the drag as started. A second begin would overwrite request
    // and callback, so the log holds the latest ones and `begun` tells how many there were.
    bool begin(FileDragRequest request, Ended ended) override
    {
        ++log_->begun;
        log_->request = std::move(request);
        log_->ended = std::move(ended);
        log_->active = true;
        return true;
    }
    bool active() const override { return log_->active; }
    void pointerMoved(int x, int y) override { log_->moves.emplace_back(x, y); }
    // Leaves `active` set: the release of the button does not end the drag, the target's answer
    // does, and the test gives that itself.
    void released() override { ++log_->releases; }
    void cancel() override { log_->active = false; }

private:
    std::shared_ptr<Log> log_;
};

class DragSourceViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side out of each other's folder.
        folder = std::filesystem::temp_directory_path() / ("listener-drag-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        view.setSize(420, 72);
        view.setVisible(true);
        // A fixed time, so that the note of an accepted drop can be compared word for word: {14,
        // 5} reads "14:05".
        view.clock = [] { return DragTile::LocalTime {14, 5}; };
        view.onEvent = [this](std::string note) { notes.push_back(std::move(note)); };
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // The press position is fixed at (10, 10), where press() puts it, so dragTo(20, 10) is a move
    // of 10 to the right. The const_casts are there because this method is const while MouseEvent
    // takes non-const components.
    juce::MouseEvent event(juce::Point<float> at, bool dragged) const
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        return juce::MouseEvent(source, at, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f,
            0.0f, const_cast<DragSourceView*>(&view), const_cast<DragSourceView*>(&view),
            juce::Time::getCurrentTime(), {10.0f, 10.0f}, juce::Time::getCurrentTime(), 1, dragged);
    }

    void press() { view.mouseDown(event({10, 10}, false)); }
    void dragTo(float x, float y) { view.mouseDrag(event({x, y}, true)); }
    void release() { view.mouseUp(event({30, 10}, true)); }

    void offer(const std::string& path, std::string_view host = "Logic")
    {
        ListenerReport report;
        report.audition.take = path;
        report.audition.takeTitle = "Take";
        DragSource::update(view, DragTile::content(report, host), Appearance::light(),
            [this](std::string note) { notes.push_back(std::move(note)); });
    }

    std::filesystem::path folder;
    // Must stay above `view`: members are built in the order they are declared, and the view's
    // initialiser hands this pointer to the drag.
    std::shared_ptr<RecordingDrag::Log> log = std::make_shared<RecordingDrag::Log>();
    DragSourceView view {std::make_unique<RecordingDrag>(log)};
    std::vector<std::string> notes;
};

TEST_F(DragSourceViewTest, ClickWithoutMovementDoesNothing)
{
    // The file is there by the time of the press, so a missing take cannot be the reason that no
    // drag begins.
    offer((folder / "take.wav").string());
    std::ofstream(folder / "take.wav") << "RIFF";
    press();
    release();
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(log->begun, 0);
}

TEST_F(DragSourceViewTest, WithoutATakeOrItsFileEveryDragEventOnlySetsTheNote)
{
    for (const auto& take :
        {std::optional<std::string> {}, std::optional((folder / "deleted.wav").string())}) {
        notes.clear();
        if (take)
            offer(*take);
        press();
        dragTo(20, 10);
        dragTo(30, 12);
        release();
        // The press, the two moves and the release leave two copies of the note between them.
        EXPECT_EQ(notes, (std::vector<std::string>(2, "Pick a take in Brindlewax first.")));
        EXPECT_EQ(log->begun, 0);
    }
}

TEST_F(DragSourceViewTest, DragCarriesTheEncodedFileAndTheAnswerSetsTheNote)
{
    // The last letter is two bytes in UTF-8, and the URI escapes each byte: C3 A4 becomes %C3%A4,
    // as a space becomes %20 and # becomes %23.
    const auto path = folder / "Bass take #3 \xC3\xA4.wav";
    std::ofstream(path) << "RIFF";
    // In a host that names itself, every text of the tile says its name.
    offer(path.string(), "Bitwig Studio");
    EXPECT_EQ(view.getTitle(), "Take. Drag into Bitwig Studio, below your last track, at the cycle start.");

    press();
    dragTo(20, 10);
    dragTo(40, 11);
    ASSERT_EQ(log->begun, 1);
    EXPECT_EQ(log->request.path, path.string());
    EXPECT_EQ(log->request.uri, "file://" + folder.string() + "/Bass%20take%20%233%20%C3%A4.wav");
    EXPECT_GE(log->moves.size(), 2u);
    release();
    EXPECT_EQ(log->releases, 1);
    EXPECT_TRUE(notes.empty()); // nothing until the target has answered

    // One gesture serves both outcomes: the stored callback is called twice, with `active` cleared
    // before the first answer and set again before the second.
    log->active = false;
    log->ended(DragTile::DropOutcome::accepted);
    log->active = true;
    log->ended(DragTile::DropOutcome::refused);
    EXPECT_EQ(notes,
        (std::vector<std::string> {"Dragged to Bitwig Studio, 14:05.",
            "Bitwig Studio didn't take the drop. Drop it on the empty area below your last track, at the "
            "cycle start."}));
}

TEST_F(DragSourceViewTest, WholeTileTakesTheMouse)
{
    // Stretched over the whole view, the tile lies under both points, yet the view itself must be
    // the component found there.
    view.tile().setBounds(view.getLocalBounds());
    EXPECT_EQ(view.getComponentAt(5, 5), &view);
    EXPECT_EQ(view.getComponentAt(400, 60), &view);
    bool self = true;
    bool children = true;
    view.tile().getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
}

} // namespace
} // namespace listener
