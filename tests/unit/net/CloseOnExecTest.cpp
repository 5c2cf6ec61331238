// A program the server starts (the browser for the download page) while a phone is connected must
// not inherit the phone's connection, nor the listener, the wake pipe or the discovery socket:
// were it to, the phone's connection would stay open as long as the browser runs, and the port
// could not be bound again by the next start. Linux only: the descriptors are read from /proc.
#include "NetTestSupport.h"
#include "uTcpLineServer.h"
#include "uUdpResponder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qv {
namespace {

using test::WaitFor;

// "socket:[N]" and "pipe:[N]": what the descriptors of this process lead to.
std::set<std::string> SocketsAndPipes() {
    std::set<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (!linkError && (target.starts_with("socket:[") || target.starts_with("pipe:[")))
            found.insert(target);
    }
    return found;
}

// What `ls -l /proc/self/fd/` prints, run as a child of this process started as any program is:
// its descriptors are those of this process without the close-on-exec ones, and its stdout.
std::string ChildDescriptorListing() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return "<no pipe>";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char ls[] = "/bin/ls";
    char longFormat[] = "-l";
    char folder[] = "/proc/self/fd/";
    char* arguments[] = {ls, longFormat, folder, nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, ls, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string listing;
    char buffer[4096];
    ssize_t got = 0;
    while (spawned == 0 && ((got = ::read(out[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)))
        if (got > 0)
            listing.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return "<ls failed>";
    return listing;
}

std::string SocketOf(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? "socket:[" + std::to_string(info.st_ino) + "]" : "<no socket>";
}

TEST(CloseOnExec, AChildStartedWhileAPhoneIsConnectedHoldsNoneOfTheServersDescriptors) {
    const std::set<std::string> before = SocketsAndPipes();

    TTcpLineServer server([](TLineConnection& connection) { connection.ReadLine(60000); });
    TUdpResponder discovery(
        [](std::string_view, const TDatagramSender&) { return std::optional<std::string>(); });
    std::string error;
    TBindFailure failure = TBindFailure::bfOther;
    ASSERT_TRUE(server.Activate(0, error, failure)) << error;
    ASSERT_TRUE(discovery.Start(0, error, failure)) << error;
    // The phone's side is an ordinary socket, which a child does inherit: the listing must show it,
    // or it would prove nothing.
    test::TTestClient phone(server.Port());
    ASSERT_TRUE(WaitFor([&] { return server.ActiveConnections() == 1; }));

    std::set<std::string> servers;
    for (const std::string& opened : SocketsAndPipes())
        if (!before.count(opened) && opened != SocketOf(phone.Fd()))
            servers.insert(opened);
    // The listener, the phone's connection, the accept thread's wake pipe, the discovery socket
    // and its wake pipe.
    EXPECT_EQ(servers.size(), 5u);

    const std::string listing = ChildDescriptorListing();
    EXPECT_NE(listing.find(SocketOf(phone.Fd())), std::string::npos) << listing;
    for (const std::string& held : servers)
        EXPECT_EQ(listing.find(held), std::string::npos) << held << " reached the child:\n" << listing;

    discovery.Stop();
    server.Deactivate();
}

} // namespace
} // namespace qv
