// The plug-in's editor over a real processor, unit and engine (a temporary shared folder, a
// system-chosen command port): the window follows the size of what the panel shows.
#include "plugin/ListenerEditor.h"
#include "tests/plugin/ProcessorRig.h"
#include "tests/ui/juce/JucePump.h"

#include <gtest/gtest.h>

namespace listener {
namespace {

TEST(ListenerEditorWindow, GrowsWithItsContentSoThatTheNoteIsSeen)
{
    ProcessorRig rig;
    std::unique_ptr<juce::AudioProcessorEditor> editor(rig.processor.createEditor());
    ASSERT_NE(editor, nullptr);
    auto* content = dynamic_cast<ListenerEditorContent*>(editor->getChildComponent(0));
    ASSERT_NE(content, nullptr);
    const int withoutNote = editor->getHeight();

    rig.processor.viewController().model().setNote(
        "Brindlewax did not take the file. " + std::string(180, 'x') + " Save the take and try again.");
    const auto texts = content->panel().textAreas();
    const auto noteArea = editor->getLocalArea(&content->panel(), texts.back().second);
    EXPECT_GT(editor->getHeight(), withoutNote);
    EXPECT_EQ(editor->getWidth(), 460);
    EXPECT_EQ(editor->getBounds().withZeroOrigin(), content->getBounds());
    EXPECT_TRUE(editor->getLocalBounds().contains(noteArea)) << noteArea.toString();

    editor.reset();
    testing::pumpPending();
}

} // namespace
} // namespace listener
