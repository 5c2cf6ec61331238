// The door of the running server on a real event loop. Each caller is a thread of the test that
// speaks through the socket as a later start does; the test's main thread runs the door.
#include "uInstanceDoor.h"

#include "TempFolder.h"
#include "uUnixSocket.h"

#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace qv;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

namespace {

// Checks which callers get an "ok", which are only disconnected, and what state the door keeps
// afterwards. Each test starts from a fresh folder and a claimed listener, opens the door itself,
// starts callers that return futures, and polls those futures with QTRY macros. The polling
// matters because it keeps the event loop turning: a blocking get() on an unfinished call would
// stop the very door that has to answer it. The request handler fills a list used on the main
// thread and an atomic counter that caller threads read too.
struct TCallResult {
    TReceiveResult Received = rrTimedOut;
    std::string Line;
    // How many requests the server had acted on when the answer (or the end) arrived.
    int ActedOnBefore = -1;
};

// A caller: connects, sends `bytes` (then hangs up its sending half when asked), sets `sent`, then
// reads one line (or the end) within 10 s.
TCallResult CallNow(const std::string& socketPath, const std::string& bytes, const std::atomic<int>& acted,
                    bool shutDownAfterSending, std::atomic<bool>* sent) {
    // Until a step overwrites them the defaults stand: ActedOnBefore stays -1 when no connection
    // was made.
    TCallResult result;
    int error = 0;
    const int fd = ConnectToPath(socketPath, error);
    if (fd < 0) {
        // A failed connect shares rrEnded with a connection closed by the server; only the text in
        // Line tells them apart.
        result.Received = rrEnded;
        result.Line = "connect failed";
        return result;
    }
    SendAll(fd, bytes, steady_clock::now() + 10s);
    if (shutDownAfterSending) {
        ::shutdown(fd, SHUT_WR);
    }
    if (sent != nullptr) {
        *sent = true;
    }
    // The deadline is taken afresh here, so a slow send does not eat into the time allowed for the
    // answer.
    result.Received = ReceiveLine(fd, 100, steady_clock::now() + 10s, result.Line);
    // Read straight after the receive returns: a request acted on before its answer was sent is
    // already in this count.
    result.ActedOnBefore = acted.load();
    ::close(fd);
    return result;
}

std::future<TCallResult> Call(const std::string& socketPath, const std::string& bytes,
                              const std::atomic<int>& acted, bool shutDownAfterSending = false,
                              std::atomic<bool>* sent = nullptr) {
    // std::async copies both strings into the thread, so temporaries are fine as arguments, but
    // the counter and the flag are passed by reference and pointer and must outlive the call. The
    // returned future blocks in its destructor until the thread ends.
    return std::async(std::launch::async, CallNow, socketPath, bytes, std::cref(acted), shutDownAfterSending,
                      sent);
}

bool Ready(const std::future<TCallResult>& call) {
    // A zero wait only polls. The launch::async policy rules out the deferred status, so this
    // turns true once the thread has finished.
    return call.wait_for(0s) == std::future_status::ready;
}

} // namespace

class InstanceDoorTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void requestsAreActedOnThenAnswered();
    void aConnectionMadeBeforeOpenWaitsForIt();
    void badCallersAreClosedWithoutAction_data();
    void badCallersAreClosedWithoutAction();
    void aSilentCallerHoldsUpNoOneAndIsClosedAtItsDeadline();
    void callersBeyondTheBoundAreClosedAtOnce();
    void closingRemovesTheSocket();

private:
    std::string SocketPath() const { return FFolder->File("x.sock"); }

    std::unique_ptr<qv::testing::TTempFolder> FFolder;
    TInstanceClaim FClaim;
    std::unique_ptr<TInstanceDoor> FDoor;
    std::vector<TInstanceRequest> FRequests;
    // Atomic because the handler increments it on the main thread while caller threads load it.
    std::atomic<int> FActed{0};
};

void InstanceDoorTest::init() {
    FFolder = std::make_unique<qv::testing::TTempFolder>();
    FClaim = ClaimOrAsk({FFolder->File("x.lock"), SocketPath()}, irShowWindow);
    QCOMPARE(FClaim.Outcome, coClaimed);
    QVERIFY(FClaim.Listener != nullptr);
    FRequests.clear();
    FActed = 0;
    // The handler captures this, so the door must be gone before the fixture's members are;
    // cleanup() sees to that.
    FDoor = std::make_unique<TInstanceDoor>(std::move(FClaim.Listener), [this](TInstanceRequest request) {
        FRequests.push_back(request);
        ++FActed;
    });
}

void InstanceDoorTest::cleanup() {
    // The door goes first, while the folder holding its socket still exists.
    FDoor.reset();
    FClaim = {};
    FFolder.reset();
}

void InstanceDoorTest::requestsAreActedOnThenAnswered() {
    FDoor->Open();
    auto show = Call(SocketPath(), "show\n", FActed);
    QTRY_VERIFY(Ready(show));
    TCallResult result = show.get();
    QCOMPARE(result.Received, rrLine);
    QCOMPARE(result.Line, std::string("ok"));
    // The second caller below expects 2, since the counter runs on through the test.
    QCOMPARE(result.ActedOnBefore, 1);

    auto login = Call(SocketPath(), "autostart\n", FActed);
    QTRY_VERIFY(Ready(login));
    result = login.get();
    QCOMPARE(result.Line, std::string("ok"));
    QCOMPARE(result.ActedOnBefore, 2);
    QCOMPARE(FRequests, (std::vector<TInstanceRequest>{irShowWindow, irStartedAtLogin}));
    QTRY_COMPARE(FDoor->CallerCount(), 0);
}

// The server opens its door once start-up has run; a start that came earlier waits in the queue.
void InstanceDoorTest::aConnectionMadeBeforeOpenWaitsForIt() {
    // Declared before the future, so it is destroyed after it and the thread never writes to a
    // dead flag.
    std::atomic<bool> sent{false};
    auto early = Call(SocketPath(), "show\n", FActed, false, &sent);
    QTRY_VERIFY(sent.load());
    // The request is in the socket; the event loop serves nothing until the door is open.
    QCoreApplication::processEvents();
    QVERIFY(FRequests.empty());
    QVERIFY(!Ready(early));
    FDoor->Open();
    QTRY_VERIFY(Ready(early));
    QCOMPARE(early.get().Line, std::string("ok"));
    QCOMPARE(FRequests, std::vector<TInstanceRequest>{irShowWindow});
}

void InstanceDoorTest::badCallersAreClosedWithoutAction_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("hangsUp");
    QTest::newRow("another word") << QByteArray("open\n") << false;
    QTest::newRow("a word in another case") << QByteArray("SHOW\n") << false;
    QTest::newRow("a request and more") << QByteArray("show now\n") << false;
    // No newline and no hang-up: the end of the stream cannot be what gets this caller closed.
    QTest::newRow("a line too long") << QByteArray(200, 'x') << false;
    // The word is a valid request, but without its newline it must not be acted on.
    QTest::newRow("no line before hanging up") << QByteArray("show") << true;
}

void InstanceDoorTest::badCallersAreClosedWithoutAction() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, hangsUp);
    FDoor->Open();
    auto call = Call(SocketPath(), bytes.toStdString(), FActed, hangsUp);
    QTRY_VERIFY(Ready(call));
    const TCallResult result = call.get();
    // rrEnded rather than rrTimedOut shows that the connection ended before the caller's own 10 s
    // ran out.
    QCOMPARE(result.Received, rrEnded);
    QVERIFY(result.Line != "ok");
    QVERIFY(FRequests.empty());
    QTRY_COMPARE(FDoor->CallerCount(), 0);
}

void InstanceDoorTest::aSilentCallerHoldsUpNoOneAndIsClosedAtItsDeadline() {
    FDoor->Open();
    auto silent = Call(SocketPath(), "", FActed);
    // Waits until the silent caller is counted, so that the next one is really served beside it.
    QTRY_COMPARE(FDoor->CallerCount(), 1);
    auto show = Call(SocketPath(), "show\n", FActed);
    QTRY_VERIFY(Ready(show));
    QCOMPARE(show.get().Line, std::string("ok"));
    QVERIFY(!Ready(silent));
    // The macro's default of 5 s is raised to leave room for the door's deadline.
    QTRY_VERIFY_WITH_TIMEOUT(Ready(silent), 10000);
    QCOMPARE(silent.get().Received, rrEnded);
    QCOMPARE(FDoor->CallerCount(), 0);
}

void InstanceDoorTest::callersBeyondTheBoundAreClosedAtOnce() {
    FDoor->Open();
    std::vector<std::future<TCallResult>> silent;
    for (int i = 0; i < TInstanceDoor::kMaxCallers; ++i) {
        silent.push_back(Call(SocketPath(), "", FActed));
    }
    // Every place must be taken before the extra caller connects, or it could get one and be
    // answered.
    QTRY_COMPARE(FDoor->CallerCount(), TInstanceDoor::kMaxCallers);
    auto extra = Call(SocketPath(), "show\n", FActed);
    QTRY_VERIFY(Ready(extra));
    QCOMPARE(extra.get().Received, rrEnded);
    // Closed while the others still wait for their deadline.
    QCOMPARE(FDoor->CallerCount(), TInstanceDoor::kMaxCallers);
    QVERIFY(FRequests.empty());
    // Once they are gone, a request is served again.
    QTRY_VERIFY_WITH_TIMEOUT(FDoor->CallerCount() == 0, 10000);
    for (auto& call : silent) {
        QCOMPARE(call.get().Received, rrEnded);
    }
    auto show = Call(SocketPath(), "show\n", FActed);
    QTRY_VERIFY(Ready(show));
    QCOMPARE(show.get().Line, std::string("ok"));
}

void InstanceDoorTest::closingRemovesTheSocket() {
    FDoor->Open();
    FDoor->Close();
    QVERIFY(!QFile::exists(QString::fromStdString(SocketPath())));
    int error = 0;
    QCOMPARE(ConnectToPath(SocketPath(), error), -1);
    // ENOENT means the path itself is gone; a socket file left without a listener would give
    // ECONNREFUSED.
    QCOMPARE(error, ENOENT);
}

QTEST_GUILESS_MAIN(InstanceDoorTest)
#include "InstanceDoorTest.moc"
