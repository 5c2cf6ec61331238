// The fixture of the tests that run a driver and a target as clients of a compositor of their own:
// the session, the two children and the start of the session, which skips where the compositor
// is not installed.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "uChildProcess.h"
#include "uWaylandSession.h"

namespace qv::test {

class TWaylandClientTest : public testing::Test {
protected:
    // A child that ended (a client whose compositor went away) must fail the test, not end it.
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }

    void TearDown() override {
        FTarget.Stop();
        FDriver.Stop();
        FSession.Stop();
    }

    void StartSession(TCompositor compositor, const TWaylandSessionOptions& options = {}) {
        if (TWaylandSession::FindProgram(TWaylandSession::ProgramName(compositor)).empty()) {
            GTEST_SKIP() << TWaylandSession::ProgramName(compositor) << " is not installed";
        }
        std::string error;
        ASSERT_TRUE(FSession.Start(compositor, options, error)) << error;
        FCompositor = compositor;
    }

    TCompositor FCompositor = TCompositor::Sway;
    TWaylandSession FSession;
    TChildProcess FDriver;
    TChildProcess FTarget;
};

} // namespace qv::test
