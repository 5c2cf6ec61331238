// The running server's side of the local socket (uSingleInstance.h): it takes the requests of later
// starts on the main thread, has them acted on, and answers each once that is done. Main thread only.
//
// Only the user can reach the socket (mode 0600, in a private folder when there is one), but a
// caller may still be a stuck or a stray program: each one gets a deadline to send its line, a line
// has a bound, and only a few callers are served at a time; beyond that a caller is closed at once.
// None of them ever makes the main thread wait.
#pragma once

#include "uSingleInstance.h"

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace qv {

class TInstanceDoor : public QObject {
    Q_OBJECT

public:
    using THandler = std::function<void(TInstanceRequest)>;

    // Callers whose connections are being read at once.
    static constexpr int kMaxCallers = 8;
    // How long a caller has to send its line.
    static constexpr int kCallerDeadlineMs = 2000;

    // `handler` acts on each request; the answer goes out on the next turn of the event loop, after
    // what the handler asked of the window system has left the process.
    TInstanceDoor(std::unique_ptr<TInstanceListener> listener, THandler handler, QObject* parent = nullptr);
    ~TInstanceDoor() override;

    TInstanceDoor(const TInstanceDoor&) = delete;
    TInstanceDoor& operator=(const TInstanceDoor&) = delete;

    // Starts taking requests. Connections made before wait in the socket's queue until then.
    void Open();
    // Stops taking requests and removes the socket (the lock stays with its holder): a start from
    // now on does not wait for an answer that will not come, but looks again until the lock is free.
    void Close();

    int CallerCount() const { return FCallerCount; }

private:
    class TCaller;

    void AcceptCallers();
    void Serve(TCaller& caller);
    void Drop(TCaller& caller);

    std::unique_ptr<TInstanceListener> FListener;
    THandler FHandler;
    std::unique_ptr<QSocketNotifier> FAccepting;
    int FCallerCount = 0;
};

} // namespace qv
