#include "uInstanceDoor.h"

#include "uUnixSocket.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>

namespace qv {

// One accepted connection: its descriptor, what it has sent so far, and its deadline.
class TInstanceDoor::TCaller : public QObject {
public:
    TCaller(int fd, QObject* parent) : QObject(parent), FFd(fd), FReadable(fd, QSocketNotifier::Read) {
        FDeadline.setSingleShot(true);
    }
    ~TCaller() override { CloseFd(); }
    TCaller(const TCaller&) = delete;
    TCaller& operator=(const TCaller&) = delete;

    int Fd() const { return FFd; }
    // Set by the first Drop: a caller is counted out and deleted once.
    bool Dropped = false;
    QSocketNotifier& Readable() { return FReadable; }
    QTimer& Deadline() { return FDeadline; }
    std::string& Received() { return FReceived; }
    void CloseFd() {
        FReadable.setEnabled(false);
        if (FFd >= 0) {
            ::close(FFd);
            FFd = -1;
        }
    }

private:
    int FFd;
    QSocketNotifier FReadable;
    QTimer FDeadline;
    std::string FReceived;
};

TInstanceDoor::TInstanceDoor(std::unique_ptr<TInstanceListener> listener, THandler handler, QObject* parent)
    : QObject(parent), FListener(std::move(listener)), FHandler(std::move(handler)) {}

TInstanceDoor::~TInstanceDoor() {
    Close();
}

void TInstanceDoor::Open() {
    if (FAccepting || !FListener || FListener->Fd() < 0) {
        return;
    }
    FAccepting = std::make_unique<QSocketNotifier>(FListener->Fd(), QSocketNotifier::Read);
    connect(FAccepting.get(), &QSocketNotifier::activated, this, &TInstanceDoor::AcceptCallers);
}

void TInstanceDoor::Close() {
    FAccepting.reset();
    if (FListener) {
        FListener->Close();
    }
}

void TInstanceDoor::AcceptCallers() {
    for (;;) {
        const int fd = ::accept(FListener->Fd(), nullptr, nullptr);
        if (fd < 0) {
            // EAGAIN: the queue is empty. Anything else (a caller that left at once, no descriptors
            // left) is not the listener's failure; the notifier fires again for the next caller.
            return;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        if (FCallerCount >= kMaxCallers) {
            ::close(fd);
            continue;
        }
        ++FCallerCount;
        auto* caller = new TCaller(fd, this);
        connect(&caller->Readable(), &QSocketNotifier::activated, caller, [this, caller] { Serve(*caller); });
        connect(&caller->Deadline(), &QTimer::timeout, caller, [this, caller] { Drop(*caller); });
        caller->Deadline().start(kCallerDeadlineMs);
    }
}

void TInstanceDoor::Serve(TCaller& caller) {
    char buffer[kMaxRequestLength + 1];
    for (;;) {
        const ssize_t n = ::recv(caller.Fd(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (n <= 0) {
            Drop(caller);
            return;
        }
        std::string& received = caller.Received();
        received.append(buffer, static_cast<std::size_t>(n));
        const std::size_t end = received.find('\n');
        if (end == std::string::npos) {
            if (received.size() > kMaxRequestLength) {
                Drop(caller);
                return;
            }
            continue;
        }
        const std::optional<TInstanceRequest> request =
            ParseRequestWord(std::string_view(received).substr(0, end));
        if (!request) {
            Drop(caller);
            return;
        }
        // One request per connection: nothing more is read from it.
        caller.Readable().setEnabled(false);
        caller.Deadline().stop();
        if (FHandler) {
            FHandler(*request);
        }
        QTimer::singleShot(0, &caller, [this, &caller] {
            std::string answer(kAnswerLine);
            answer += '\n';
            // The answer is a few bytes into an empty socket buffer: it fits at once or the caller
            // has gone, and neither is worth a wait.
            SendAll(caller.Fd(), answer, std::chrono::steady_clock::now());
            Drop(caller);
        });
        return;
    }
}

void TInstanceDoor::Drop(TCaller& caller) {
    if (caller.Dropped) {
        return;
    }
    caller.Dropped = true;
    caller.CloseFd();
    caller.Deadline().stop();
    --FCallerCount;
    caller.deleteLater();
}

} // namespace qv
