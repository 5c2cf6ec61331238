// The backend's own Wayland connection meets a protocol error: the compositor (sway) reads a request
// it cannot take, reports the error and drops the connection. The clipboard offer at hand fails with
// a line that says so, instead of passing for a scan on the clipboard, and the next offer connects
// again and is served. The backend runs in this process, so the test can reach its socket.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "uChildProcess.h"
#include "uLocalization.h"
#include "uWaylandLogic.h"
#include "uWaylandSession.h"
#include "wayland/uWaylandPlatformInput.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// The descriptors of this process that are sockets.
std::set<int> SocketDescriptors() {
    std::set<int> sockets;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        return sockets;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::array<char, 64> target{};
        const std::string link = "/proc/self/fd/" + name;
        const ssize_t length = ::readlink(link.c_str(), target.data(), target.size() - 1);
        if (length > 0 &&
            std::string(target.data(), static_cast<std::size_t>(length)).rfind("socket:", 0) == 0) {
            sockets.insert(std::atoi(name.c_str()));
        }
    }
    ::closedir(folder);
    return sockets;
}

QGuiApplication& Application() {
    // Qt's own platform stays out of the compositor's way: the backend brings its connection.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_wayland_protocol_error";
    static char* argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
    return application;
}

class ProtocolErrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application();
        if (TWaylandSession::FindProgram("sway").empty() ||
            TWaylandSession::FindProgram("wl-paste").empty()) {
            GTEST_SKIP() << "sway or wl-paste is not installed";
        }
        std::string error;
        ASSERT_TRUE(FSession.Start(TCompositor::Sway, {}, error)) << error;
        ::setenv("XDG_SESSION_TYPE", "wayland", 1);
        ::setenv("WAYLAND_DISPLAY", (FSession.RuntimeFolder() + "/" + FSession.SocketName()).c_str(), 1);
    }

    void TearDown() override {
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("XDG_SESSION_TYPE");
        FSession.Stop();
    }

    // What another program of the session reads from the clipboard; nothing when wl-paste failed.
    std::optional<std::string> Pasted() {
        const std::string out = FSession.Folder() + "/home/pasted";
        ::unlink(out.c_str());
        TChildProcess paste;
        std::string error;
        EXPECT_TRUE(FSession.StartClient(
            paste, {"sh", "-c", "exec wl-paste --no-newline > \"$1\"", "sh", out}, {}, error))
            << error;
        // Our data source answers wl-paste from this thread's event loop, as in the server.
        std::optional<int> status;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!(status = paste.WaitForEnd(10ms)) && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
        }
        if (!status) {
            paste.Stop();
            return std::nullopt;
        }
        if (*status != 0) {
            return std::nullopt;
        }
        std::ifstream in(out, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    TWaylandSession FSession;
};

TEST_F(ProtocolErrorTest, OfferAfterAProtocolErrorFailsWithTheReasonAndTheNextOneConnectsAgain) {
    const std::set<int> before = SocketDescriptors();
    TPasteRoute route = TPasteRoute::prX11;
    std::unique_ptr<TPlatformInput> input = CreateWaylandPlatformInput({}, route);
    ASSERT_TRUE(input);
    ASSERT_EQ(route, TPasteRoute::prWaylandWlroots);

    std::string error;
    ASSERT_TRUE(input->SetClipboardText("before the error", error)) << error;
    EXPECT_EQ(Pasted().value_or("(nothing)"), "before the error");

    // A request for a method wl_display does not have: object 1, opcode 200, 8 bytes long. The
    // compositor answers it with a protocol error and drops the client.
    std::vector<int> ours;
    for (const int fd : SocketDescriptors()) {
        if (before.count(fd) == 0) {
            ours.push_back(fd);
        }
    }
    ASSERT_EQ(ours.size(), 1U) << "the backend's connection is the one new socket";
    const std::array<std::uint32_t, 2> badRequest = {1, (8U << 16) | 200U};
    ASSERT_EQ(::write(ours.front(), badRequest.data(), sizeof badRequest),
              static_cast<ssize_t>(sizeof badRequest));

    EXPECT_FALSE(input->SetClipboardText("lost with the connection", error));
    const std::string connectionFailed = LocalizedText(ltErrorWaylandConnection);
    EXPECT_EQ(error.rfind(connectionFailed.substr(0, connectionFailed.find("%s")), 0), 0U) << error;
    EXPECT_NE(error.find("error on wl_display"), std::string::npos) << error;
    // Our source went with the connection, so the clipboard is empty now; the lost offer is not on it.
    EXPECT_NE(Pasted().value_or("(nothing)"), "lost with the connection");

    ASSERT_TRUE(input->SetClipboardText("after the error", error)) << error;
    EXPECT_EQ(Pasted().value_or("(nothing)"), "after the error");
}

} // namespace
} // namespace qv::test
