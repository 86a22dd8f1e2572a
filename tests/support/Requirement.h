#pragma once
// A test that cannot get what it needs skips on a developer's machine, but under CI=true it fails
// and says what it lacked: in CI a skip would pass for a pass.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace listener::test {

inline bool runningInCI()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

} // namespace listener::test

// Returns from the test (or its SetUp) like GTEST_SKIP; the message names what was missing.
#define LISTENER_SKIP_UNLESS_CI(what)                                                                        \
    if (::listener::test::runningInCI())                                                                     \
        FAIL() << "under CI=true this test needs " << what;                                                  \
    else                                                                                                     \
        GTEST_SKIP() << what
