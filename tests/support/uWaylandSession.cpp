#include "uWaylandSession.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Generous: a compositor starting next to sanitized test programs on a shared machine.
constexpr auto kCompositorStart = 60s;
constexpr auto kProcessEnd = 5s;
// The account a desktop session runs as when the test is root; it exists on every Debian system.
constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;
constexpr const char* kMarker = "QV_WAYLAND_SESSION=";
// Only in the compositor's environment and so in what it starts (Xwayland), not in its clients'.
constexpr const char* kCompositorMarker = "QV_WAYLAND_COMPOSITOR=";

void Pause(std::chrono::milliseconds duration) {
    pollfd none{};
    poll(&none, 0, static_cast<int>(duration.count())); // a bounded pause between checks
}

bool IsSocket(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A process that has ended but is not reaped yet (it holds nothing any more) counts as gone.
bool Alive(pid_t pid) {
    const std::string text = ProcFile(pid, "stat");
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) {
        return false;
    }
    return text[close + 2] != 'Z' && text[close + 2] != 'X';
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

} // namespace

std::string ProcFile(pid_t pid, const char* name) {
    std::string text;
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return text;
}

TWaylandSession::~TWaylandSession() {
    Stop();
}

std::string TWaylandSession::ProgramName(TCompositor compositor) {
    return compositor == TCompositor::Sway ? "sway" : "kwin_wayland";
}

std::string TWaylandSession::FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    folders += ":/usr/bin:/usr/sbin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t colon = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, colon - start) + "/" + name;
        if (colon > start && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = colon + 1;
    }
    return {};
}

bool TWaylandSession::MakeFolder(const std::string& path, unsigned mode, std::string& error) const {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec || ::chmod(path.c_str(), mode) != 0 || ::chown(path.c_str(), FUid, FGid) != 0) {
        error = "cannot make " + path + ": " + (ec ? ec.message() : std::strerror(errno));
        return false;
    }
    return true;
}

bool TWaylandSession::Start(TCompositor compositor, const TWaylandSessionOptions& options,
                            std::string& error) {
    Stop();
    FCompositor = compositor;
    FOptions = options;
    const std::string program = FindProgram(ProgramName(compositor));
    if (program.empty()) {
        error = ProgramName(compositor) + " is not installed";
        return false;
    }
    FUid = ::geteuid() == 0 ? kNobodyUid : ::geteuid();
    FGid = ::geteuid() == 0 ? kNobodyGid : ::getegid();

    std::string pattern = (std::filesystem::temp_directory_path() / "qv-wayland-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = std::string("mkdtemp: ") + std::strerror(errno);
        return false;
    }
    FFolder = pattern;
    // The user must pass through the folder to reach its own; nothing in it is secret.
    ::chmod(FFolder.c_str(), 0755);
    for (std::filesystem::path folder = FFolder; folder != folder.root_path();
         folder = folder.parent_path()) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || (st.st_uid != FUid && (st.st_mode & S_IXOTH) == 0)) {
            error =
                "the session's user cannot enter " + folder.string() + " (TMPDIR names the folder to use)";
            Stop();
            return false;
        }
    }
    FRuntime = FFolder + "/run";
    FHome = FFolder + "/home";
    if (!MakeFolder(FRuntime, 0700, error) || !MakeFolder(FHome, 0700, error) ||
        !MakeFolder(FHome + "/.config", 0700, error) || !MakeFolder(FHome + "/.cache", 0700, error) ||
        !MakeFolder(FHome + "/.local/share/applications", 0700, error)) {
        Stop();
        return false;
    }

    if (compositor == TCompositor::Sway) {
        FCompositorPath = program;
        std::string config = "output * resolution 1280x720\n"
                             "default_border none\n"
                             "default_floating_border none\n"
                             "xwayland enable\n";
        if (!options.KeyboardVariant.empty()) {
            config += "input type:keyboard {\n    xkb_layout us\n    xkb_variant " + options.KeyboardVariant +
                      "\n}\n";
        }
        if (!WriteFile(FFolder + "/sway.conf", config)) {
            error = "cannot write the sway configuration";
            Stop();
            return false;
        }
    } else {
        // The packaged binary carries file capabilities, which an unprivileged user in a container
        // cannot be given at exec: a copy has none. KWin knows itself by the name's ending.
        FCompositorPath = FFolder + "/bin/kwin_wayland";
        std::error_code ec;
        std::filesystem::create_directories(FFolder + "/bin", ec);
        std::filesystem::copy_file(program, FCompositorPath, ec);
        if (ec || ::chmod(FCompositorPath.c_str(), 0755) != 0) {
            error = "cannot copy " + program + ": " + (ec ? ec.message() : std::strerror(errno));
            Stop();
            return false;
        }
    }
    FSocket = "wayland-1";
    FOptions.SeatKeyboard = options.SeatKeyboard || !options.KeyboardVariant.empty();
    if (compositor == TCompositor::Sway && FOptions.SeatKeyboard && !FXvfb.Start({}, error)) {
        Stop();
        return false;
    }
    if (!StartBus(error) || !StartCompositor(error)) {
        Stop();
        return false;
    }
    return true;
}

bool TWaylandSession::StartBus(std::string& error) {
    const std::string address = "unix:path=" + FRuntime + "/bus";
    if (!FBus.Start(AsUser({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address,
                            "--print-address=1"}),
                    Environment(), error, TChildProcess::TStderr::Discarded)) {
        return false;
    }
    if (!FBus.ReadLine(kCompositorStart)) {
        error = "the session bus did not start";
        return false;
    }
    return true;
}

bool TWaylandSession::StartCompositor(std::string& error) {
    std::vector<std::string> argv;
    std::vector<std::string> env = Environment();
    if (FCompositor == TCompositor::Sway) {
        argv = {FCompositorPath, "-c", FFolder + "/sway.conf"};
        env.insert(env.end(), {"WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"});
        if (!FOptions.SeatKeyboard) {
            env.push_back("WLR_BACKENDS=headless");
        } else {
            env.insert(env.end(), {"WLR_BACKENDS=x11", "DISPLAY=" + FXvfb.Display()});
        }
    } else {
        argv = {FCompositorPath,   "--virtual",
                "--socket",        FSocket,
                "--width",         "1280",
                "--height",        "720",
                "--no-lockscreen", "--no-global-shortcuts",
                "--no-kactivities"};
    }
    // What the compositor writes is kept for the failure message when it does not come up.
    std::vector<std::string> compositorEnv{kCompositorMarker + FFolder};
    for (const std::string& entry : env) {
        if (entry.rfind("WAYLAND_DISPLAY=", 0) != 0) {
            compositorEnv.push_back(entry);
        }
    }
    if (!FCompositorProcess.Start(AsUser(argv), compositorEnv, error, TChildProcess::TStderr::WithStdout)) {
        return false;
    }
    const auto deadline = TClock::now() + kCompositorStart;
    const std::string socket = FRuntime + "/" + FSocket;
    std::vector<std::string> said;
    for (;;) {
        while (const auto line = FCompositorProcess.ReadLine(0ms)) {
            said.push_back(*line);
        }
        bool ready = IsSocket(socket);
        if (ready && FCompositor == TCompositor::Sway) {
            // The socket comes before the configuration is read: ready once the output exists.
            std::string outputs;
            ready = SwayMsg({"-t", "get_outputs"}, outputs) &&
                    outputs.find("\"active\": true") != std::string::npos;
        }
        if (ready) {
            return true;
        }
        if (auto status = FCompositorProcess.WaitForEnd(0ms)) {
            error = ProgramName(FCompositor) + " ended at start (" + DescribeWaitStatus(status) + "):\n" +
                    JoinedLines(said, "    ");
            return false;
        }
        if (TClock::now() >= deadline) {
            error = ProgramName(FCompositor) + " did not open " + socket + " in time:\n" +
                    JoinedLines(said, "    ");
            return false;
        }
        Pause(20ms);
    }
}

void TWaylandSession::StopCompositor() {
    FCompositorProcess.Stop();
    // What it started (Xwayland) lives on its own when the compositor did not end it.
    const std::vector<pid_t> spare = ProcessesMarked(kCompositorMarker + FFolder);
    for (const pid_t pid : spare) {
        ::kill(pid, SIGTERM);
    }
    const auto deadline = TClock::now() + kProcessEnd;
    const auto anyAlive = [&] { return std::any_of(spare.begin(), spare.end(), Alive); };
    while (anyAlive() && TClock::now() < deadline) {
        Pause(10ms);
    }
    for (const pid_t pid : spare) {
        if (Alive(pid)) {
            ::kill(pid, SIGKILL);
        }
    }
}

void TWaylandSession::EndSessionProcesses() {
    std::vector<pid_t> pids = Processes();
    for (const pid_t pid : pids) {
        ::kill(pid, SIGTERM);
    }
    const auto deadline = TClock::now() + kProcessEnd;
    while (std::any_of(pids.begin(), pids.end(), Alive) && TClock::now() < deadline) {
        Pause(10ms);
    }
    for (const pid_t pid : pids) {
        if (Alive(pid)) {
            ::kill(pid, SIGKILL);
        }
    }
}

void TWaylandSession::Stop() {
    if (FFolder.empty()) {
        return;
    }
    StopCompositor();
    FBus.Stop();
    EndSessionProcesses();
    FXvfb.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
    FFolder.clear();
}

std::vector<std::string> TWaylandSession::Environment() const {
    std::vector<std::string> env{kMarker + FFolder,
                                 "XDG_RUNTIME_DIR=" + FRuntime,
                                 "WAYLAND_DISPLAY=" + FSocket,
                                 "XDG_SESSION_TYPE=wayland",
                                 "HOME=" + FHome,
                                 "XDG_CONFIG_HOME=" + FHome + "/.config",
                                 "XDG_CACHE_HOME=" + FHome + "/.cache",
                                 "XDG_DATA_HOME=" + FHome + "/.local/share",
                                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + FRuntime + "/bus"};
    if (FCompositor == TCompositor::Sway) {
        env.insert(env.end(), {"SWAYSOCK=" + FRuntime + "/sway.sock", "XDG_CURRENT_DESKTOP=sway"});
    } else {
        env.insert(env.end(), {"XDG_CURRENT_DESKTOP=KDE", "KDE_FULL_SESSION=true", "KDE_SESSION_VERSION=5"});
    }
    return env;
}

std::vector<std::string> TWaylandSession::AsUser(const std::vector<std::string>& argv) const {
    if (::geteuid() != 0) {
        return argv;
    }
    // A test killed at its deadline cannot stop its session: the processes it started end with it.
    std::vector<std::string> wrapped{"setpriv",
                                     "--reuid=" + std::to_string(FUid),
                                     "--regid=" + std::to_string(FGid),
                                     "--clear-groups",
                                     "--pdeathsig",
                                     "KILL",
                                     "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

bool TWaylandSession::StartClient(TChildProcess& process, const std::vector<std::string>& argv,
                                  const std::vector<std::string>& env, std::string& error,
                                  TChildProcess::TStderr stderrTo) const {
    std::vector<std::string> all = Environment();
    all.insert(all.end(), env.begin(), env.end());
    return process.Start(AsUser(argv), all, error, stderrTo);
}

bool TWaylandSession::SwayMsg(const std::vector<std::string>& args, std::string& output) const {
    std::vector<std::string> argv{"swaymsg", "-s", FRuntime + "/sway.sock"};
    argv.insert(argv.end(), args.begin(), args.end());
    TChildProcess swaymsg;
    std::string error;
    if (!StartClient(swaymsg, argv, {}, error, TChildProcess::TStderr::WithStdout)) {
        output = error;
        return false;
    }
    output.clear();
    while (const auto line = swaymsg.ReadLine(10s)) {
        output += *line + "\n";
    }
    return ExitedWith(swaymsg.WaitForEnd(10s), 0);
}

bool TWaylandSession::FocusWindowOfProcess(pid_t pid, std::chrono::milliseconds timeout,
                                           std::string& error) const {
    const auto deadline = TClock::now() + timeout;
    std::string output;
    for (;;) {
        if (SwayMsg({"[pid=" + std::to_string(pid) + "] focus"}, output)) {
            return true;
        }
        if (TClock::now() >= deadline) {
            error = "no window of process " + std::to_string(pid) + " to focus: " + output;
            return false;
        }
        Pause(50ms);
    }
}

bool TWaylandSession::DeclareFakeInput(const std::string& program, std::string& error,
                                       const std::string& moreInterfaces) const {
    const std::string entry = FHome + "/.local/share/applications/qv-paste-driver.desktop";
    if (!WriteFile(entry, "[Desktop Entry]\nType=Application\nName=Paste driver\nExec=" + program +
                              "\nNoDisplay=true\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input" +
                              (moreInterfaces.empty() ? "" : "," + moreInterfaces) + "\n") ||
        ::chown(entry.c_str(), FUid, FGid) != 0) {
        error = "cannot write " + entry;
        return false;
    }
    TChildProcess build;
    if (!StartClient(build, {"kbuildsycoca5", "--noincremental"}, {}, error,
                     TChildProcess::TStderr::WithStdout)) {
        return false;
    }
    std::vector<std::string> said;
    while (const auto line = build.ReadLine(60s)) {
        said.push_back(*line);
    }
    const std::optional<int> status = build.WaitForEnd(10s);
    if (!ExitedWith(status, 0)) {
        error = "kbuildsycoca5: " + DescribeWaitStatus(status) + "\n" + JoinedLines(said, "    ");
        return false;
    }
    return true;
}

std::vector<pid_t> TWaylandSession::Processes() const {
    if (FFolder.empty()) {
        return {};
    }
    return ProcessesMarked(kMarker + FFolder);
}

std::vector<pid_t> TWaylandSession::ProcessesMarked(const std::string& marker) {
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return pids;
    }
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid == ::getpid() || !Alive(static_cast<pid_t>(pid))) {
            continue;
        }
        const std::string text = ProcFile(static_cast<pid_t>(pid), "environ");
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t nul = std::min(text.find('\0', start), text.size());
            if (text.compare(start, nul - start, marker) == 0) {
                pids.push_back(static_cast<pid_t>(pid));
                break;
            }
            start = nul + 1;
        }
    }
    ::closedir(proc);
    return pids;
}

} // namespace qv::test
