// A Wayland desktop of the test's own: a compositor started headless, as an unprivileged user (sway
// will not run as root, and a desktop never does), with that user's private runtime folder, home
// folder and session bus in a temporary folder. Programs started through it run as that user in
// that session. Stopping ends every process of the session, the ones the compositor and the bus
// started included, and removes the folder. No Qt, so the benchmark shares it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "uChildProcess.h"

namespace qv::test {

enum class TCompositor { Sway, KWin };

struct TWaylandSessionOptions {
    // sway: the xkb variant of the seat's keyboard, e.g. "dvorak"; empty: sway's default.
    std::string KeyboardVariant;
    // sway: a keyboard of the seat's own, as on a desktop. A headless seat has none: it has a keyboard
    // only while a client's virtual keyboard exists, and a window mapped before that gets its keys
    // only after it has caught up. With one (always when a variant is given: sway leaves a virtual
    // keyboard's keymap as its client made it), sway runs on its X11 backend in a virtual X server
    // of the session's own, whose keyboard is a real one to sway.
    bool SeatKeyboard = false;
};

class TWaylandSession {
public:
    TWaylandSession() = default;
    ~TWaylandSession();
    TWaylandSession(const TWaylandSession&) = delete;
    TWaylandSession& operator=(const TWaylandSession&) = delete;

    // The compositor's program name, and its full path (empty when it is not installed).
    static std::string ProgramName(TCompositor compositor);
    static std::string FindProgram(const std::string& name);

    bool Start(TCompositor compositor, const TWaylandSessionOptions& options, std::string& error);
    // Ends the compositor (and what it started) but keeps the folder and the bus, as after a crash:
    // every client loses its connection.
    void StopCompositor();
    // Starts the compositor again after StopCompositor, on the same socket name.
    bool StartCompositor(std::string& error);
    void Stop();

    // What a client of this session needs in its environment (the marker by which Stop finds every
    // process of the session among them).
    std::vector<std::string> Environment() const;
    // `argv` run as the session's user (unchanged when the test is not root).
    std::vector<std::string> AsUser(const std::vector<std::string>& argv) const;
    // Starts a client of the session as its user, with `env` added to Environment().
    bool StartClient(TChildProcess& process, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env, std::string& error,
                     TChildProcess::TStderr stderrTo = TChildProcess::TStderr::Discarded) const;

    // sway only: runs swaymsg with `args`; its output in `output`. False when it did not succeed.
    bool SwayMsg(const std::vector<std::string>& args, std::string& output) const;
    // sway only: waits for a window of the process `pid` and gives it the keyboard focus, as a click
    // would. False with the reason when the deadline passed first.
    bool FocusWindowOfProcess(pid_t pid, std::chrono::milliseconds timeout, std::string& error) const;

    // KWin offers its fake-input interface only to a program whose installed desktop entry declares
    // it: installs such an entry for `program` (its real path) in the user's data folder and builds
    // the service cache that KWin reads.
    bool DeclareFakeInput(const std::string& program, std::string& error) const;

    const std::string& Folder() const { return FFolder; }
    // The virtual X server sway runs on when it has a keyboard of its own (":N"), else empty.
    const std::string& XDisplay() const { return FXvfb.Display(); }
    const std::string& RuntimeFolder() const { return FRuntime; }
    const std::string& SocketName() const { return FSocket; }
    uid_t UserId() const { return FUid; }
    // The pids of the live processes of the session (the compositor, the bus, what they started and
    // every client started through it).
    std::vector<pid_t> Processes() const;

private:
    bool StartBus(std::string& error);
    bool MakeFolder(const std::string& path, unsigned mode, std::string& error) const;
    void EndSessionProcesses();
    // The live processes whose environment holds the entry `marker`.
    static std::vector<pid_t> ProcessesMarked(const std::string& marker);

    TCompositor FCompositor = TCompositor::Sway;
    TWaylandSessionOptions FOptions;
    std::string FFolder;
    std::string FRuntime;
    std::string FHome;
    std::string FSocket;
    std::string FCompositorPath;
    uid_t FUid = 0;
    gid_t FGid = 0;
    TChildProcess FBus;
    TChildProcess FCompositorProcess;
    TXvfb FXvfb;
};

// A table over compositors names each case by its program.
inline void PrintTo(TCompositor compositor, std::ostream* os) {
    *os << TWaylandSession::ProgramName(compositor);
}

// The text of /proc/<pid>/<name>; empty when the process is gone (a process may end while it is
// read, which a stream reports by throwing).
std::string ProcFile(pid_t pid, const char* name);

} // namespace qv::test
