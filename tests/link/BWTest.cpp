#include "link/BW.h"
#include "tests/support/Requirement.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace listener {
namespace {

// The shared folder follows the user database, so a sandboxed or overridden $HOME does not
// move it; the companion app looks in the user's real home.
TEST(BW, SharedFolderIsUnderTheRecordedHomeWhateverHomeVariableSays)
{
    const passwd* entry = getpwuid(getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') {
        LISTENER_SKIP_UNLESS_CI("a user database entry with a home folder for this uid");
    }
    std::string home = entry->pw_dir;
    if (home == "/")
        home.clear();

    const char* saved = std::getenv("HOME");
    const std::string savedHome = saved != nullptr ? saved : "";
    setenv("HOME", "/nonexistent/container", 1);
    const std::string folder = BW::sharedFolder();
    if (saved != nullptr)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");

    EXPECT_EQ(folder, home + "/Music/Brindlewax");
}

} // namespace
} // namespace listener
