// The claim a start makes: the first one holds the lock and listens; a later one hands its request
// to whoever listens there (a thread of this test plays the running server) and reports what came of it.
#include "uSingleInstance.h"

#include "TempFolder.h"
#include "uUnixSocket.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;
using qv::testing::TTempFolder;
using std::chrono::steady_clock;

// What the test's server thread does with the first caller, once it has read its line.
using TServe = std::function<void(int caller, const std::string& word)>;

// Waits for one caller at the listener (at most 10 s), reads its line, then hands both to `serve`;
// the word read (empty when nobody came) is the future's value.
std::future<std::string> ServeOneCaller(int listener, TServe serve) {
    return std::async(std::launch::async, [listener, serve = std::move(serve)] {
        pollfd entry{listener, POLLIN, 0};
        if (::poll(&entry, 1, 10000) != 1) {
            return std::string();
        }
        const int caller = ::accept(listener, nullptr, nullptr);
        if (caller < 0) {
            return std::string();
        }
        std::string word;
        ReceiveLine(caller, kMaxRequestLength, steady_clock::now() + 10s, word);
        serve(caller, word);
        ::close(caller);
        return word;
    });
}

void Answer(int caller, const std::string& line) {
    SendAll(caller, line, steady_clock::now() + 10s);
}

bool IsSocket(const std::string& path, mode_t& mode) {
    struct stat st {};
    mode = 0;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return false;
    }
    mode = st.st_mode & 07777;
    return true;
}

class SingleInstance : public ::testing::Test {
protected:
    TInstancePlace Place() const { return {FFolder.File("x.lock"), FFolder.File("x.sock")}; }

    TTempFolder FFolder;
};

TEST_F(SingleInstance, TheFirstStartHoldsTheLockAndListensForTheOwnerOnly) {
    TInstanceClaim claim = ClaimOrAsk(Place(), irShowWindow);
    ASSERT_EQ(claim.Outcome, coClaimed) << claim.Problem;
    ASSERT_TRUE(claim.Lock && claim.Lock->Held());
    ASSERT_TRUE(claim.Listener);
    EXPECT_TRUE(claim.Problem.empty());
    mode_t mode = 0;
    EXPECT_TRUE(IsSocket(Place().SocketPath, mode));
    EXPECT_EQ(mode, 0600u);

    // A server that ends removes both.
    claim.Listener.reset();
    claim.Lock.reset();
    EXPECT_TRUE(qv::testing::FolderEntries(FFolder.Path()).empty());
}

TEST_F(SingleInstance, ALaterStartHandsItsRequestToTheServerAndEndsWithItsAnswer) {
    TInstanceClaim server = ClaimOrAsk(Place(), irShowWindow);
    ASSERT_EQ(server.Outcome, coClaimed);
    for (const TInstanceRequest request : {irShowWindow, irStartedAtLogin}) {
        SCOPED_TRACE(RequestWord(request));
        auto served = ServeOneCaller(server.Listener->Fd(),
                                     [](int caller, const std::string&) { Answer(caller, "ok\n"); });
        const TInstanceClaim later = ClaimOrAsk(Place(), request);
        EXPECT_EQ(later.Outcome, coAnswered);
        EXPECT_FALSE(later.Lock);
        EXPECT_EQ(served.get(), RequestWord(request));
    }
    EXPECT_TRUE(server.Lock->Held());
}

// The server holds the lock but does not answer: stuck, or only just starting or ending. The start
// gives up after its patience, and says so.
TEST_F(SingleInstance, AServerThatDoesNotAnswerIsReportedOnceThePatienceRunsOut) {
    struct TCase {
        const char* name;
        bool listening;
        TServe serve; // nothing: nobody accepts
        // Whether the start must have gone on looking for an answer until its patience ran out.
        bool waitsOutThePatience;
    };
    const TCase cases[] = {
        {"its socket is gone", false, nullptr, true},
        {"nobody takes the call", true, nullptr, true},
        {"it reads the request and never answers", true,
         [](int caller, const std::string&) {
             char byte = 0;
             [[maybe_unused]] const ssize_t got = ::recv(caller, &byte, 1, 0); // until the start hangs up
         },
         true},
        {"it answers something else", true, [](int caller, const std::string&) { Answer(caller, "busy\n"); },
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TInstanceClaim server = ClaimOrAsk(Place(), irShowWindow);
        ASSERT_EQ(server.Outcome, coClaimed);
        if (!c.listening) {
            server.Listener.reset();
        }
        std::future<std::string> served;
        if (c.serve) {
            served = ServeOneCaller(server.Listener->Fd(), c.serve);
        }
        const auto start = steady_clock::now();
        const TInstanceClaim later = ClaimOrAsk(Place(), irShowWindow, 400ms);
        EXPECT_EQ(later.Outcome, coNoAnswer);
        if (c.waitsOutThePatience) {
            EXPECT_GE(steady_clock::now() - start, 400ms);
        }
        if (served.valid()) {
            EXPECT_EQ(served.get(), "show");
        }
    }
}

TEST_F(SingleInstance, TheSocketLeftByAServerThatWasKilledIsReplaced) {
    // A socket bound and never removed, as a killed server leaves it; no one holds the lock.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, Place().SocketPath.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    TInstanceClaim server = ClaimOrAsk(Place(), irShowWindow);
    ASSERT_EQ(server.Outcome, coClaimed);
    ASSERT_TRUE(server.Listener) << server.Problem;
    auto served =
        ServeOneCaller(server.Listener->Fd(), [](int caller, const std::string&) { Answer(caller, "ok\n"); });
    EXPECT_EQ(ClaimOrAsk(Place(), irStartedAtLogin).Outcome, coAnswered);
    EXPECT_EQ(served.get(), "autostart");
}

// A start that comes while the server ends: the server has closed its door and lets go of the lock
// a moment later. The start becomes the server instead of reporting one that does not answer.
TEST_F(SingleInstance, AStartDuringTheServersEndBecomesTheServer) {
    TInstanceClaim server = ClaimOrAsk(Place(), irShowWindow);
    ASSERT_EQ(server.Outcome, coClaimed);
    auto served = ServeOneCaller(server.Listener->Fd(), [&server](int, const std::string&) {
        server.Listener.reset();
        server.Lock.reset();
        // The caller then sees its connection closed without an answer.
    });
    TInstanceClaim later = ClaimOrAsk(Place(), irShowWindow);
    EXPECT_EQ(served.get(), "show");
    EXPECT_EQ(later.Outcome, coClaimed);
    EXPECT_TRUE(later.Lock && later.Lock->Held());
    EXPECT_TRUE(later.Listener);
}

TEST_F(SingleInstance, WithoutAPlaceForTheLockTheStartRunsUnguardedAndSaysWhy) {
    const TInstancePlace place{FFolder.File("missing/x.lock"), FFolder.File("missing/x.sock")};
    const TInstanceClaim claim = ClaimOrAsk(place, irShowWindow);
    EXPECT_EQ(claim.Outcome, coUnguarded);
    EXPECT_FALSE(claim.Lock);
    EXPECT_EQ(claim.Problem, "Cannot lock \"" + place.LockPath + "\": No such file or directory");
}

#if defined(__linux__)
// A socket address holds about 100 bytes of path; a deep home folder has more.
TEST_F(SingleInstance, ASocketPathLongerThanAnAddressHoldsStillWorks) {
    std::string folder = FFolder.Path();
    while (folder.size() < 200) {
        folder += "/a-rather-long-folder-name";
    }
    std::filesystem::create_directories(folder);
    const TInstancePlace place{folder + "/.quorvane_server.lock", folder + "/.quorvane_server.sock"};
    ASSERT_GT(place.SocketPath.size(), sizeof(sockaddr_un::sun_path));
    TInstanceClaim server = ClaimOrAsk(place, irShowWindow);
    ASSERT_EQ(server.Outcome, coClaimed);
    ASSERT_TRUE(server.Listener) << server.Problem;
    mode_t mode = 0;
    EXPECT_TRUE(IsSocket(place.SocketPath, mode));
    auto served =
        ServeOneCaller(server.Listener->Fd(), [](int caller, const std::string&) { Answer(caller, "ok\n"); });
    EXPECT_EQ(ClaimOrAsk(place, irShowWindow).Outcome, coAnswered);
    EXPECT_EQ(served.get(), "show");
}
#endif

TEST(InstanceRequest, OnlyTheExactWordsAreRequests) {
    EXPECT_EQ(ParseRequestWord("show"), irShowWindow);
    EXPECT_EQ(ParseRequestWord("autostart"), irStartedAtLogin);
    for (const char* other : {"", "Show", "show ", "show\r", "autostart\n", "ok"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(ParseRequestWord(other).has_value());
    }
}

} // namespace
} // namespace qv
