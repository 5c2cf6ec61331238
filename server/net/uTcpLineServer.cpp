#include "uTcpLineServer.h"

#include "uConnectionWorkers.h"
#include "uSocketLineConnection.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace qv {

namespace {

// After an accept() failure that a retry cannot fix at once (no descriptors or memory left),
// the pending connection keeps the listener readable; waiting this long keeps the accept thread
// from spinning until resources come back.
constexpr std::chrono::milliseconds kAcceptBackOff(100);

} // namespace

std::size_t RaiseOpenFileLimit(std::size_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    auto soft = [&] {
        return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(limit.rlim_cur);
    };
    if (soft() >= wanted)
        return soft();
    rlim_t target = static_cast<rlim_t>(wanted);
    if (limit.rlim_max != RLIM_INFINITY)
        target = std::min(target, limit.rlim_max);
    rlimit raised{target, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
#ifdef OPEN_MAX
        // macOS refuses a soft limit above OPEN_MAX even when the hard limit is unlimited.
        raised.rlim_cur = std::min<rlim_t>(target, OPEN_MAX);
        if (raised.rlim_cur <= limit.rlim_cur || ::setrlimit(RLIMIT_NOFILE, &raised) != 0)
            return soft();
#else
        return soft();
#endif
    }
    limit = raised;
    return soft();
}

TTcpLineServer::TTcpLineServer(THandler handler, std::size_t maxLineLength)
    : FHandler(std::move(handler)), FMaxLineLength(maxLineLength) {}

TTcpLineServer::~TTcpLineServer() {
    Deactivate();
}

bool TTcpLineServer::Activate(std::uint16_t port, std::string& error, TBindFailure& failure) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (FRunning) {
            error = FStopping.load() ? "The server is still stopping." : "The server is already active.";
            failure = TBindFailure::bfOther;
            return false;
        }
    }
    TFileDescriptor listener;
    std::uint16_t bound = 0;
    TWakePipe wake;
    if (!OpenServedSocket(SOCK_STREAM, port, true, listener, bound, wake, error, failure))
        return false;

    TConnectionLimits limits = FConfiguredLimits;
    const std::size_t descriptors = RaiseOpenFileLimit(limits.MaxConnections + kReservedDescriptors);
    limits.MaxConnections = std::max<std::size_t>(
        1, std::min(limits.MaxConnections,
                    descriptors > kReservedDescriptors ? descriptors - kReservedDescriptors : 1));
    limits.MaxPerPeer = std::max<std::size_t>(1, std::min(limits.MaxPerPeer, limits.MaxConnections));

    std::lock_guard<std::mutex> guard(FLock);
    FLimits = limits;
    FRefusedSinceReport = 0;
    FRefusalReported = false;
    FListener = std::move(listener);
    FWake = std::move(wake);
    FStopping = false;
    FAcceptEnded = false;
    FWorkers = std::make_unique<TConnectionWorkers>();
    try {
        FAcceptThread = std::thread(&TTcpLineServer::AcceptLoop, this);
    } catch (const std::system_error& e) {
        FWorkers.reset();
        FListener.Reset();
        FWake.Close();
        error = e.what();
        failure = TBindFailure::bfOther;
        return false;
    }
    FRunning = true;
    FPort = bound;
    FActive = true;
    return true;
}

void TTcpLineServer::BeginStop() {
    std::lock_guard<std::mutex> guard(FLock);
    if (!FRunning || FStopping.load())
        return;
    FStopping = true;
    FActive = false;
    FPort = 0;
    FWake.Signal();
    // Linux: shutdown() ends listening at once (queued connections are reset), so nobody is left
    // waiting in the backlog of a server that will not accept again. Elsewhere it may fail with
    // ENOTCONN, which is harmless: the descriptor is closed once the accept thread is joined.
    ::shutdown(FListener.Get(), SHUT_RDWR);
    for (auto& slot : FSlots)
        if (!slot->Finished)
            slot->Connection->Abort();
    FWorkers->Stop();
}

std::list<std::unique_ptr<TTcpLineServer::TSlot>> TTcpLineServer::TakeFinished() {
    std::list<std::unique_ptr<TSlot>> finished;
    for (auto it = FSlots.begin(); it != FSlots.end();) {
        auto next = std::next(it);
        if ((*it)->Finished)
            finished.splice(finished.end(), FSlots, it);
        it = next;
    }
    return finished;
}

bool TTcpLineServer::TryJoin() {
    std::list<std::unique_ptr<TSlot>> finished;
    bool acceptEnded = false;
    bool noneLeft = false;
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (!FRunning)
            return true;
        finished = TakeFinished();
        acceptEnded = FAcceptEnded;
        noneLeft = acceptEnded && FSlots.empty();
    }
    finished.clear();
    // The workers end once the stop has reached them and their connection is finished.
    if (!noneLeft || !FWorkers->TryJoin())
        return false;
    if (FAcceptThread.joinable())
        FAcceptThread.join();

    std::lock_guard<std::mutex> guard(FLock);
    FWorkers.reset();
    FListener.Reset();
    FWake.Close();
    FRunning = false;
    FStopping = false;
    return true;
}

void TTcpLineServer::Join(const std::function<void()>& pump, std::chrono::milliseconds pumpInterval) {
    if (FActive.load())
        BeginStop();
    while (!TryJoin()) {
        if (pump)
            pump();
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait_for(lock, pumpInterval, [this] {
            if (FAcceptEnded)
                return true;
            for (const auto& slot : FSlots)
                if (slot->Finished)
                    return true;
            return false;
        });
        // Predicate true means TryJoin has something to join; false means the interval passed.
    }
}

void TTcpLineServer::Deactivate() {
    BeginStop();
    Join();
}

void TTcpLineServer::WaitForWake(std::chrono::milliseconds delay) {
    pollfd wake{FWake.ReadFd(), POLLIN, 0};
    ::poll(&wake, 1, static_cast<int>(delay.count()));
}

void TTcpLineServer::AcceptLoop() {
    pollfd fds[2] = {{FListener.Get(), POLLIN, 0}, {FWake.ReadFd(), POLLIN, 0}};
    while (!FStopping.load()) {
        int ready = ::poll(fds, 2, -1);
        if (FStopping.load())
            break;
        if (ready < 0) {
            if (errno != EINTR)
                WaitForWake(kAcceptBackOff);
            continue;
        }
        if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) == 0)
            continue;

        sockaddr_in peer{};
        int fd = AcceptConnection(FListener.Get(), peer);
        if (fd < 0) {
            switch (errno) {
            case EINTR:
            case EAGAIN:
            case ECONNABORTED:
            case EPROTO:
                break; // that connection is gone; the next one is served as usual
            default:
                WaitForWake(kAcceptBackOff);
                break;
            }
            continue;
        }
        StartConnection(fd, Ipv4Text(peer.sin_addr));
    }

    std::lock_guard<std::mutex> guard(FLock);
    FAcceptEnded = true;
    FChanged.notify_all();
}

TConnectionLimits TTcpLineServer::ConnectionLimits() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FLimits;
}

void TTcpLineServer::StartConnection(int fd, std::string peerAddress) {
    const std::string peer = peerAddress;
    auto slot = std::make_unique<TSlot>();
    slot->PeerAddress = peer;
    slot->Connection = std::make_unique<TSocketLineConnection>(fd, std::move(peerAddress), FMaxLineLength);

    std::list<std::unique_ptr<TSlot>> finished;
    const char* refusal = nullptr;
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Threads of connections that have ended are joined here as well, so a long-running
        // server does not collect them until shutdown.
        finished = TakeFinished();
        std::size_t& ofPeer = FPeerConnections[peer];
        // The stop check and the registration share the lock with BeginStop: a connection either
        // is registered before the stop (and gets aborted) or is never served.
        if (FStopping.load()) {
            // never served
        } else if (ofPeer >= FLimits.MaxPerPeer) {
            refusal = kTooManyConnectionsFromPeer;
        } else if (FActiveConnections.load() - FEvicting >= FLimits.MaxConnections &&
                   !EvictOldestUntrusted(peer)) {
            refusal = kTooManyConnections;
        } else {
            TSlot* raw = slot.get();
            // Counted before the thread starts: it may serve a whole exchange before this thread
            // runs again, and nobody must see it served but not counted.
            ++FActiveConnections;
            ++ofPeer;
            try {
                FWorkers->Run([this, raw] { Serve(raw); });
                FSlots.push_back(std::move(slot));
                ++FAcceptedConnections;
            } catch (const std::system_error&) {
                // No thread to serve it: the peer sees the connection closed.
                --FActiveConnections;
                --ofPeer;
            }
        }
        if (ofPeer == 0)
            FPeerConnections.erase(peer);
    }
    finished.clear(); // their connections are closed outside the lock
    if (refusal) {
        slot.reset(); // closes the connection before the owner is told
        Refuse(peer, refusal);
    }
    // slot, when still held here, closes its connection on destruction.
}

bool TTcpLineServer::EvictOldestUntrusted(const std::string& newPeer) {
    if (FEvicting >= FLimits.MaxEvicting)
        return false;
    // FSlots is in the order of acceptance, so the first one that qualifies is the oldest.
    for (auto& slot : FSlots) {
        if (slot->Finished || slot->Evicted || slot->Connection->Trusted())
            continue;
        slot->Evicted = true;
        ++FEvicting;
        ++FEvictedConnections;
        // It stops counting for its address now: it is on its way out.
        auto peer = FPeerConnections.find(slot->PeerAddress);
        // The new connection's own entry stays even at zero: the caller holds a reference to it.
        if (peer != FPeerConnections.end() && --peer->second == 0 && peer->first != newPeer)
            FPeerConnections.erase(peer);
        slot->Connection->Evict();
        return true;
    }
    return false;
}

void TTcpLineServer::Refuse(const std::string& peerAddress, const char* reason) {
    ++FRefusedConnections;
    ++FRefusedSinceReport;
    const auto now = std::chrono::steady_clock::now();
    if (FRefusalReported && now - FLastRefusalReport < kRefusalReportInterval)
        return;
    FRefusalReported = true;
    FLastRefusalReport = now;
    TConnectionRefusal refusal{peerAddress, reason, FRefusedSinceReport};
    FRefusedSinceReport = 0;
    if (FRefusalHandler) {
        try {
            FRefusalHandler(refusal);
        } catch (...) {
            // A report that failed must not end the accept thread, and with it the server.
        }
    }
}

void TTcpLineServer::Serve(TSlot* slot) {
    TSocketLineConnection& connection = *slot->Connection;
    // The handler sees every connection at least once, also one closed to make room before this
    // thread got to it: its first read then fails with the reason, which the handler reports.
    bool first = true;
    while (!FStopping.load() && (first || connection.Connected())) {
        first = false;
        try {
            FHandler(connection);
        } catch (...) {
            // The handler is expected to turn its errors into replies itself; one that escapes
            // must not take the whole process down with std::terminate, so it ends this
            // connection only.
            connection.Disconnect();
        }
    }
    connection.Close();

    std::lock_guard<std::mutex> guard(FLock);
    slot->Finished = true;
    --FActiveConnections;
    if (slot->Evicted) {
        --FEvicting; // no longer counted for its address since it was evicted
    } else {
        auto peer = FPeerConnections.find(slot->PeerAddress);
        if (peer != FPeerConnections.end() && --peer->second == 0)
            FPeerConnections.erase(peer);
    }
    FChanged.notify_all();
}

} // namespace qv
