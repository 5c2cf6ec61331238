// One server per home folder. A start first claims the instance lock (uInstancePlace.h says where);
// the one that holds it is the server, and listens on the local socket beside the lock. A start that
// finds the lock held asks the server through that socket to show its window, or, when it was
// started at login itself ("--autostart"), only whether it runs, and ends once it has the answer.
//
// The claim comes before anything is read or written: a start that is not the server never opens
// the settings files.
//
// The exchange is one line each way: the request ("show" or "autostart") and, once the server has
// acted on it, the answer "ok". A start that finds the lock held but no answer (the server is just
// starting, or just ending) tries both the lock and the socket again until its patience runs out:
// a server that ends meanwhile frees the lock, and the start then becomes the server itself.
#pragma once

#include "uFileLock.h"
#include "uInstancePlace.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

enum TInstanceRequest {
    irShowWindow,     // a start by the user: bring the window to the front
    irStartedAtLogin, // a start at login: the window stays as it is
};

// What a start waits at most for the running server's answer: long enough for a server that is
// itself still starting at a busy login, short enough for a user who started the program by hand.
inline constexpr std::chrono::milliseconds kAnswerPatience{10000};
// A request line is a word; anything longer is not one of ours.
inline constexpr std::size_t kMaxRequestLength = 64;
inline constexpr std::string_view kAnswerLine = "ok";

// The request's line, without its LF.
std::string_view RequestWord(TInstanceRequest request);
// The request a line (without its LF) stands for; nothing for any other line.
std::optional<TInstanceRequest> ParseRequestWord(std::string_view line);

// A listening socket of the running server at its path; closing it removes the path, so that a
// later start does not take a leftover for a server that is still there.
class TInstanceListener {
public:
    TInstanceListener(int fd, std::string path);
    ~TInstanceListener();
    TInstanceListener(const TInstanceListener&) = delete;
    TInstanceListener& operator=(const TInstanceListener&) = delete;

    // -1 once closed.
    int Fd() const noexcept { return FFd; }
    const std::string& Path() const noexcept { return FPath; }
    void Close();

private:
    int FFd;
    std::string FPath;
};

enum TClaimOutcome {
    coClaimed,  // this process is the server: it holds the lock (and the listener, when it could be made)
    coAnswered, // the running server answered the request; this start has nothing more to do
    coNoAnswer, // the lock is held, but no server answered within the patience
    coUnguarded // the lock file could not be made (no home folder, a read-only one): run without it
};

struct TInstanceClaim {
    TClaimOutcome Outcome = coUnguarded;
    // coClaimed: held until the process ends.
    std::unique_ptr<TFileLock> Lock;
    // coClaimed, when the socket could be made.
    std::unique_ptr<TInstanceListener> Listener;
    // coUnguarded: why there is no lock; coClaimed without a listener: why there is no socket.
    std::string Problem;
};

// Claims the place, or asks the server that holds it; returns at the latest after `patience`.
TInstanceClaim ClaimOrAsk(const TInstancePlace& place, TInstanceRequest request,
                          std::chrono::milliseconds patience = kAnswerPatience);

// The one line (without its LF) that a start prints on stdout when the running server answered.
std::string AlreadyRunningMessage(TInstanceRequest request);
// The one line for stderr when the lock is held but nobody answered.
std::string NoAnswerMessage(const TInstancePlace& place);
// The one line for stderr when the server runs without the lock, or without the socket.
std::string UnguardedMessage(const std::string& problem);
std::string UnreachableMessage(const std::string& problem);

} // namespace qv
