#pragma once
// A test of the desktop window runs its body under a virtual X server: the test's process starts
// itself again inside xvfb-run, filtered to that one test, with OMBRI_UNDER_XVFB set, and the body runs
// there. Without xvfb-run the test is skipped.
//
//     TEST(Suite, Name)
//     {
//         runUnderVirtualDisplay("Suite.Name", body);
//     }
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>

#include "fixtures/RunCommand.h"

// Whether this process is the one inside the virtual display.
inline bool underVirtualDisplay()
{
    return std::getenv("OMBRI_UNDER_XVFB") != nullptr;
}

// Runs the named test again in a child process under xvfb-run and checks that it passed there. The
// server does not reset when its last client leaves: a test that closes its window and opens another
// would otherwise reach a server still starting again (and, on a loaded machine, find none).
inline void runInVirtualDisplay(const std::string& testName)
{
    char self[PATH_MAX] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    int status = 0;
    const std::string output =
        runCommand("xvfb-run -a -s '-screen 0 1280x1200x24 -noreset' env OMBRI_UNDER_XVFB=1 ASAN_OPTIONS=detect_leaks=0 '" +
                       std::string(self) + "' --gtest_filter=" + testName + " 2>&1",
                   &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

inline bool hasVirtualDisplayRunner()
{
    int status = 0;
    runCommand("command -v xvfb-run >/dev/null 2>&1", &status);
    return status == 0;
}

// The test's body: run here when this is the process inside the virtual display, else in such a child
// process (the test is skipped without xvfb-run).
inline void runUnderVirtualDisplay(const std::string& testName, const std::function<void()>& body)
{
    if (underVirtualDisplay()) {
        body();
        return;
    }
    if (!hasVirtualDisplayRunner()) {
        GTEST_SKIP() << "xvfb-run is not installed (scripts/setup installs it)";
    }
    runInVirtualDisplay(testName);
}
