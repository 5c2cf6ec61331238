// Quitting while a scan's paste waits in a nested event loop: the server ends within 2 s, whether
// the exit emits aboutToQuit once the event loop has returned (Qt 6.4) or at once, inside the
// nested loop (Qt 6.5 and later). Shutdown must never run inside that loop: it would wait for the
// connection thread, which waits for the paste below it on the same stack.
#include "TempFolder.h"
#include "uChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

struct TOrder {
    const char* Name;
    bool AboutToQuitAtOnce;
};

void PrintTo(const TOrder& order, std::ostream* out) {
    *out << order.Name;
}

class QuitDuringPaste : public ::testing::TestWithParam<TOrder> {};

TEST_P(QuitDuringPaste, ProcessEndsWithinTwoSeconds) {
    testing::TTempFolder home;
    TChildProcess server;
    std::vector<std::string> argv = {QV_QUIT_DURING_PASTE};
    if (GetParam().AboutToQuitAtOnce) {
        argv.push_back("--about-to-quit-at-once");
    }
    std::string error;
    ASSERT_TRUE(server.Start(argv, {"HOME=" + home.Path(), "QT_QPA_PLATFORM=offscreen"}, error)) << error;
    ASSERT_TRUE(server.ReadLineStartingWith("READY ", 60s).has_value());
    ASSERT_TRUE(server.ReadLineStartingWith("PASTING", 60s).has_value());

    // The exit is triggered right after PASTING.
    const auto quitAt = std::chrono::steady_clock::now();
    const std::optional<std::string> ended = server.ReadLineStartingWith("ENDED ", 2s);
    ASSERT_TRUE(ended.has_value()) << "still running 2 s after the exit";
    // The paste itself went through. Whether its OK reaches the phone is a race the exit may win:
    // stopping closes every connection, and the connection thread writes the reply only after the
    // paste's outcome came back. So the phone hears OK (0) or loses the connection (7); being told
    // that the scan failed, or any other ending, is a fault.
    EXPECT_TRUE(*ended == "ENDED 0" || *ended == "ENDED 7") << *ended;
    // Standard output closes when the process ends.
    const auto left = 2s - (std::chrono::steady_clock::now() - quitAt);
    EXPECT_FALSE(server.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(left)).has_value())
        << "still running 2 s after the exit";
}

INSTANTIATE_TEST_SUITE_P(QtOrders, QuitDuringPaste,
                         ::testing::Values(TOrder{"AboutToQuitAfterTheLoop", false},
                                           TOrder{"AboutToQuitAtOnce", true}),
                         [](const ::testing::TestParamInfo<TOrder>& test) { return test.param.Name; });

} // namespace
} // namespace qv::test
