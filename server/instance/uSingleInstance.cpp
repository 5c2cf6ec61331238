#include "uSingleInstance.h"

#include "uSystemError.h"
#include "uUnixSocket.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

namespace qv {
namespace {

using std::chrono::steady_clock;

// The pause between two looks at a lock that is held by a server that does not answer yet.
constexpr std::chrono::milliseconds kRetryPause{50};

enum TAskResult {
    arAnswered,
    arNotThere, // no socket, nobody listening, or the server closed without answering: look again
    arSilent    // connected, but no answer before the deadline, or an answer that is not ours
};

TAskResult Ask(const std::string& socketPath, TInstanceRequest request, steady_clock::time_point deadline) {
    int error = 0;
    const int fd = ConnectToPath(socketPath, error);
    if (fd < 0) {
        return arNotThere;
    }
    std::string line(RequestWord(request));
    line += '\n';
    TAskResult result = arNotThere;
    if (SendAll(fd, line, deadline)) {
        std::string answer;
        switch (ReceiveLine(fd, kMaxRequestLength, deadline, answer)) {
        case rrLine:
            result = answer == kAnswerLine ? arAnswered : arSilent;
            break;
        case rrEnded:
            result = arNotThere;
            break;
        case rrTimedOut:
            result = arSilent;
            break;
        }
    }
    ::close(fd);
    return result;
}

} // namespace

std::string_view RequestWord(TInstanceRequest request) {
    return request == irStartedAtLogin ? "autostart" : "show";
}

std::optional<TInstanceRequest> ParseRequestWord(std::string_view line) {
    for (const TInstanceRequest request : {irShowWindow, irStartedAtLogin}) {
        if (line == RequestWord(request)) {
            return request;
        }
    }
    return std::nullopt;
}

TInstanceListener::TInstanceListener(int fd, std::string path) : FFd(fd), FPath(std::move(path)) {}

TInstanceListener::~TInstanceListener() {
    Close();
}

void TInstanceListener::Close() {
    if (FFd < 0) {
        return;
    }
    ::unlink(FPath.c_str());
    ::close(FFd);
    FFd = -1;
}

TInstanceClaim ClaimOrAsk(const TInstancePlace& place, TInstanceRequest request,
                          std::chrono::milliseconds patience) {
    const steady_clock::time_point deadline = steady_clock::now() + patience;
    TInstanceClaim claim;
    for (;;) {
        auto lock = std::make_unique<TFileLock>(place.LockPath);
        if (lock->State() == flFailed) {
            claim.Outcome = coUnguarded;
            claim.Problem = "Cannot lock \"" + place.LockPath + "\": " + SystemErrorText(lock->ErrorNumber());
            return claim;
        }
        if (lock->Held()) {
            claim.Outcome = coClaimed;
            claim.Lock = std::move(lock);
            int error = 0;
            const int fd = ListenAtPath(place.SocketPath, error);
            if (fd >= 0) {
                claim.Listener = std::make_unique<TInstanceListener>(fd, place.SocketPath);
            } else {
                claim.Problem = "Cannot listen on \"" + place.SocketPath + "\": " + SystemErrorText(error);
            }
            return claim;
        }
        lock.reset();
        const TAskResult asked = Ask(place.SocketPath, request, deadline);
        if (asked == arAnswered) {
            claim.Outcome = coAnswered;
            return claim;
        }
        if (asked == arSilent || steady_clock::now() >= deadline) {
            claim.Outcome = coNoAnswer;
            return claim;
        }
        // Not a wait for a test: the server that holds the lock is starting (its socket is not
        // there yet) or ending (its socket is gone, the lock not yet), and neither can be waited on.
        std::this_thread::sleep_until(std::min(steady_clock::now() + kRetryPause, deadline));
    }
}

std::string AlreadyRunningMessage(TInstanceRequest request) {
    if (request == irStartedAtLogin) {
        return "Quorvane Server is already running; a start at login leaves its window as it is.";
    }
    return "Quorvane Server is already running; its window was brought to the front.";
}

std::string NoAnswerMessage(const TInstancePlace& place) {
    return "Quorvane Server seems to be running (another process holds \"" + place.LockPath +
           "\") but does not answer on \"" + place.SocketPath + "\"; nothing was started.";
}

std::string UnguardedMessage(const std::string& problem) {
    return "Quorvane Server cannot make sure that it runs only once: " + problem;
}

std::string UnreachableMessage(const std::string& problem) {
    return "Quorvane Server runs, but a later start cannot reach it: " + problem;
}

} // namespace qv
