#include "uSocketLineConnection.h"
#include "uSystemError.h"

#include "uSocketSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv {

namespace {

// Bytes asked of the socket at a time: several protocol lines, and the reader bounds what is
// kept across calls anyway.
constexpr std::size_t kReceiveChunk = 4096;

} // namespace

TSocketLineConnection::TSocketLineConnection(int fd, std::string peerAddress, std::size_t maxLineLength)
    : FPeerAddress(std::move(peerAddress)), FReader(maxLineLength), FFd(fd) {
    DisableSigPipe(fd);
}

TSocketLineConnection::~TSocketLineConnection() {
    Close();
}

bool TSocketLineConnection::Usable(std::string& error) const {
    if (FAborted.load()) {
        error = AbortedText();
        return false;
    }
    if (FDisconnected.load() || FFd < 0) {
        error = kNotConnected;
        return false;
    }
    return true;
}

TLineReadResult TSocketLineConnection::ReadLine(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    TLineReadResult result;
    auto failed = [&result](std::string error) {
        result.Status = TLineReadStatus::lrFailed;
        result.Error = std::move(error);
        return result;
    };
    std::string error;
    if (!Usable(error))
        return failed(error);
    if (FBroken.load())
        return failed(kNotConnected);

    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    char chunk[kReceiveChunk];
    bool polled = false;
    for (;;) {
        // Lines already received are handed out before the socket is asked for more, so a peer
        // that sent several lines and closed gets all of them served.
        while (FInputPos < FInput.size()) {
            std::optional<TLineReadResult> read =
                FeedLineReader(FReader, std::string_view(FInput).substr(FInputPos), FInputPos);
            if (FInputPos == FInput.size()) {
                FInput.clear();
                FInputPos = 0;
            }
            if (read) {
                return std::move(*read);
            }
        }
        if (FPeerClosed.load()) {
            result.Status = TLineReadStatus::lrClosed;
            return result;
        }

        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            // A zero time-out still takes what has already arrived: the socket is asked once.
            if (polled) {
                result.Status = TLineReadStatus::lrTimeout;
                return result;
            }
            left = 0;
        }
        polled = true;
        pollfd waitFor{FFd, POLLIN, 0};
        int ready = ::poll(&waitFor, 1, static_cast<int>(left));
        if (FAborted.load())
            return failed(AbortedText());
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            FBroken = true;
            return failed(SystemErrorText(errno));
        }
        if (ready == 0)
            continue; // the deadline check above turns this into the time-out

        ssize_t received = ::recv(FFd, chunk, sizeof chunk, 0);
        if (received > 0) {
            FInput.append(chunk, static_cast<std::size_t>(received));
            continue;
        }
        if (FAborted.load())
            return failed(AbortedText());
        if (received == 0) {
            FPeerClosed = true;
            result.Status = TLineReadStatus::lrClosed;
            return result;
        }
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        FBroken = true;
        return failed(SystemErrorText(errno));
    }
}

bool TSocketLineConnection::WriteLine(std::string_view text, std::string& error) {
    if (!Usable(error))
        return false;
    if (FBroken.load()) {
        error = kNotConnected;
        return false;
    }
    // One buffer, so that a short reply leaves in one segment with its CR LF.
    std::string bytes;
    bytes.reserve(text.size() + 2);
    bytes.append(text);
    bytes.append("\r\n");
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(FFd, bytes.data() + sent, bytes.size() - sent, NoSignalSendFlags());
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        int code = errno;
        if (FAborted.load()) {
            error = AbortedText();
        } else {
            FBroken = true;
            error = SystemErrorText(code);
        }
        return false;
    }
    return true;
}

void TSocketLineConnection::Disconnect() {
    FDisconnected = true;
    std::lock_guard<std::mutex> guard(FFdLock);
    if (FFd >= 0)
        ::shutdown(FFd, SHUT_RDWR);
}

bool TSocketLineConnection::Connected() const {
    return !FAborted.load() && !FDisconnected.load() && !FPeerClosed.load() && !FBroken.load() && FFd >= 0;
}

void TSocketLineConnection::Abort() {
    FAborted = true;
    std::lock_guard<std::mutex> guard(FFdLock);
    // shutdown() wakes a thread blocked in poll(), recv() or send() on this socket and tells the
    // peer; close() would leave the descriptor number free for reuse while that thread still
    // holds it.
    if (FFd >= 0)
        ::shutdown(FFd, SHUT_RDWR);
}

void TSocketLineConnection::Evict() {
    FEvicted = true;
    Abort();
}

void TSocketLineConnection::Close() {
    std::lock_guard<std::mutex> guard(FFdLock);
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
}

} // namespace qv
