// The built bundle's window in hosts of two names. JUCE's VST3 hosting names the host after its
// executable, so a host program linked under the name "Ardour" is a host called Ardour; the window
// it opens is read back from the X server and compared, row by row, with the panel drawn for the
// texts that host should see.

#include "tests/support/Requirement.h"
#include "tests/support/TempFolder.h"
#include "ui/juce/ListenerPanel.h"
#include "ui/juce/PanelStyle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace listener {
namespace {

// Runs `program` as `name` (a hard link in `folder`, or a copy where links cannot be made) with
// `arguments`; returns its exit status and, in `output`, what it wrote to stderr.
int runAs(const std::string& program, const std::string& name, const test::TempFolder& folder,
    std::vector<std::string> arguments, std::string& output)
{
    const std::string linked = folder / name;
    std::error_code error;
    std::filesystem::create_hard_link(program, linked, error);
    if (error)
        std::filesystem::copy_file(program, linked, error);
    if (error) {
        output = "could not make " + linked + ": " + error.message();
        return -1;
    }
    const std::string log = folder / (name + ".log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    arguments.insert(arguments.begin(), linked);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int failed = posix_spawn(&child, linked.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        output = "could not start " + linked;
        return -1;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    output = text.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The part of the panel that shows the host's context: the Tempo, Meter, Cycle and Playhead rows.
juce::Rectangle<int> hostRows(const PanelContent& content)
{
    ListenerPanel panel(Appearance::light());
    panel.setContent(content);
    panel.setSize(
        static_cast<int>(PanelMetrics::width), panel.layoutAtWidth(static_cast<int>(PanelMetrics::width)));
    juce::Rectangle<int> rows;
    for (const auto& [text, area] : panel.textAreas()) {
        for (const char* label : {"Tempo", "Meter", "Cycle", "Playhead"})
            if (text == label)
                rows = rows.isEmpty() ? area : rows.getUnion(area);
    }
    return rows.withX(0).withWidth(panel.getWidth());
}

// Pixels that differ between `a` and `b` in `area`.
int differing(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt(x, y).getARGB() != b.getPixelAt(x, y).getARGB())
                ++count;
    return count;
}

// The window before the host plays: every row that needs the host's context waits for it by name.
PanelContent waitingFor(const std::string& host)
{
    PanelContent content = panelContent(ListenerReport {}, std::nullopt, false);
    for (std::size_t row = 0; row < 4; ++row)
        content.rows[row].value = "Waiting for " + host;
    return content;
}

TEST(PluginHostName, TheWindowWaitsForTheHostByItsName)
{
    if (std::getenv("DISPLAY") == nullptr) {
        LISTENER_SKIP_UNLESS_CI("an X display (xvfb-run)");
    }
    ASSERT_EQ(PanelStyle::fontProblem(), std::nullopt);
    const auto appearance = PanelStyle::desktopAppearance();
    std::string error;
    const auto logic = renderPanel(waitingFor("Logic"), appearance, error);
    ASSERT_TRUE(logic) << error;
    const auto rows = hostRows(waitingFor("Logic"));
    ASSERT_FALSE(rows.isEmpty());

    const test::TempFolder folder("listener-host-name");
    for (const std::string name : {"Ardour", "Reaper"}) {
        SCOPED_TRACE(name);
        const std::string png = folder / (name + ".png");
        std::string output;
        ASSERT_EQ(runAs(LISTENER_PLUGIN_WINDOW, name, folder, {LISTENER_PLUGIN_VST3, png}, output), 0)
            << output;
        const auto window = juce::ImageFileFormat::loadFrom(juce::File(png));
        const auto expected = renderPanel(waitingFor(name), appearance, error);
        ASSERT_TRUE(expected) << error;
        ASSERT_EQ(window.getBounds(), expected->getBounds());
        EXPECT_EQ(differing(window, *expected, rows), 0) << "the rows are not those for " << name;
        EXPECT_GT(differing(window, *logic, rows), 0) << "the rows still wait for Logic";
    }
}

} // namespace
} // namespace listener
