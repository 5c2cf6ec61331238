#include "uGnomeSession.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qv::test {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

bool Executable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

std::string InPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= rest.size();) {
        const std::size_t end = std::min(rest.find(':', start), rest.size());
        const std::string candidate = rest.substr(start, end - start) + "/" + name;
        if (Executable(candidate)) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

} // namespace

std::string TGnomeSession::MissingProgram() {
    const struct {
        const char* Program;
        const char* Package;
    } programs[] = {{"mutter", "mutter"},        {"Xwayland", "xwayland"},  {"dbus-daemon", "dbus"},
                    {"gdbus", "libglib2.0-bin"}, {"setpriv", "util-linux"}, {"zenity", "zenity"}};
    for (const auto& program : programs) {
        if (InPath(program.Program).empty()) {
            return std::string(program.Program) + " (" + program.Package + ")";
        }
    }
    for (const char* path : {"/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-gnome",
                             "/usr/libexec/at-spi-bus-launcher"}) {
        if (!Executable(path)) {
            return path;
        }
    }
    if (!Executable("/usr/bin/python3") ||
        std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0) {
        return "pyatspi under /usr/bin/python3 (python3-pyatspi)";
    }
    return {};
}

TGnomeSession::~TGnomeSession() {
    Stop();
}

std::vector<std::string> TGnomeSession::AsUser(const std::vector<std::string>& argv) const {
    if (::geteuid() != 0) {
        return argv;
    }
    std::vector<std::string> wrapped{"setpriv", "--reuid=" + std::to_string(kNobody),
                                     "--regid=" + std::to_string(kNogroup), "--clear-groups", "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

bool TGnomeSession::Spawn(TChildProcess& child, const std::vector<std::string>& argv,
                          const std::vector<std::string>& env, std::string& error,
                          TChildProcess::TStderr stderrTo) {
    std::vector<std::string> environment = FEnvironment;
    environment.insert(environment.end(), env.begin(), env.end());
    return child.Start(AsUser(argv), environment, error, stderrTo);
}

bool TGnomeSession::Run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                        std::vector<std::string>& output) {
    TChildProcess child;
    std::string error;
    if (!Spawn(child, argv, {}, error, TChildProcess::TStderr::WithStdout)) {
        output.push_back(error);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        const std::optional<std::string> line = child.ReadLine(left);
        if (!line) {
            break;
        }
        output.push_back(*line);
    }
    const std::optional<int> status = child.WaitForEnd(std::chrono::milliseconds(2000));
    if (!status) {
        output.push_back("(still running at the deadline)");
    }
    return ExitedWith(status, 0);
}

bool TGnomeSession::WaitForName(const std::string& name, std::string& error) {
    std::vector<std::string> output;
    if (Run({"gdbus", "wait", "--session", "--timeout", "30", name}, std::chrono::seconds(35), output)) {
        return true;
    }
    error = name + " did not appear on the session bus: " + JoinedLines(output, " ");
    return false;
}

bool TGnomeSession::Start(std::string& error) {
    char pattern[] = "/tmp/qv-gnome-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        error = "mkdtemp failed";
        return false;
    }
    FRoot = pattern;
    const std::string runtime = FRoot + "/run";
    const std::string home = FRoot + "/home";
    ::chmod(FRoot.c_str(), 0755);
    ::mkdir(runtime.c_str(), 0700);
    ::mkdir(home.c_str(), 0700);
    if (::geteuid() == 0) {
        for (const std::string& folder : {FRoot, runtime, home}) {
            if (::chown(folder.c_str(), kNobody, kNogroup) != 0) {
                error = "cannot give " + folder + " to nobody";
                return false;
            }
        }
    }
    const std::string bus = "unix:path=" + runtime + "/bus";
    FEnvironment = {"XDG_RUNTIME_DIR=" + runtime,
                    "HOME=" + home,
                    "DBUS_SESSION_BUS_ADDRESS=" + bus,
                    "XDG_CURRENT_DESKTOP=GNOME",
                    "XDG_SESSION_TYPE=wayland",
                    "XDG_CONFIG_HOME=" + home + "/.config",
                    "XDG_CACHE_HOME=" + home + "/.cache",
                    "XDG_DATA_HOME=" + home + "/.local/share",
                    "GSETTINGS_BACKEND=memory",
                    "LANG=C.UTF-8",
                    "LC_ALL=C.UTF-8",
                    "PATH=/usr/local/bin:/usr/bin:/bin"};

    if (!Spawn(
            FBus,
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus, "--print-address=1"},
            {}, error)) {
        return false;
    }
    if (!FBus.ReadLine(std::chrono::seconds(20))) {
        error = "dbus-daemon did not start";
        return false;
    }

    // mutter runs the command after "--" once its displays are up, with them in its environment,
    // and ends when it ends: the command reports them and then lives as long as mutter does.
    const std::string wayland = "qv-wayland-" + std::to_string(::getpid());
    if (!Spawn(FMutter,
               {"mutter", "--headless", "--wayland", "--virtual-monitor", "1280x720", "--wayland-display",
                wayland, "--", "sh", "-c",
                "echo \"QV_DISPLAYS $DISPLAY $XAUTHORITY\"; exec tail -f /dev/null --pid=$PPID"},
               {}, error)) {
        return false;
    }
    std::vector<std::string> skipped;
    const std::optional<std::string> displays =
        FMutter.ReadLineStartingWith("QV_DISPLAYS ", std::chrono::seconds(30), &skipped);
    const std::vector<std::string> words = displays ? SplitWords(*displays) : std::vector<std::string>{};
    if (words.size() != 3 || words[1].empty()) {
        error = "mutter did not report its displays: " + JoinedLines(skipped, " ");
        return false;
    }
    FEnvironment.push_back("WAYLAND_DISPLAY=" + wayland);
    FEnvironment.push_back("DISPLAY=" + words[1]);
    FEnvironment.push_back("XAUTHORITY=" + words[2]);
    FEnvironment.push_back("QV_GNOME_SESSION=" + FRoot); // a marker, to tell this session's processes apart

    if (!Spawn(FPortalGnome, {"/usr/libexec/xdg-desktop-portal-gnome"}, {"GDK_BACKEND=wayland"}, error) ||
        !WaitForName("org.freedesktop.impl.portal.desktop.gnome", error)) {
        return false;
    }
    if (!Spawn(FPortal, {"/usr/libexec/xdg-desktop-portal", "--replace"}, {}, error) ||
        !WaitForName("org.freedesktop.portal.Desktop", error)) {
        return false;
    }
    return true;
}

void TGnomeSession::Stop() {
    FPortal.Stop();
    FPortalGnome.Stop();
    FMutter.Stop(); // ends its XWayland
    FBus.Stop();    // services it started (the accessibility bus, the permission store) end with it
    if (!FRoot.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(FRoot, ignored);
        FRoot.clear();
    }
}

bool TGnomeSession::AnswerPortalDialog(bool allow, std::vector<std::string>& output) {
    return Run({"/usr/bin/python3", QV_ATSPI_HELPER, "answer", allow ? "allow" : "deny", "30"},
               std::chrono::seconds(40), output);
}

bool TGnomeSession::WaitForField(const std::string& application, bool focused,
                                 std::vector<std::string>& output) {
    return Run({"/usr/bin/python3", QV_ATSPI_HELPER, focused ? "focused" : "shown", application, "30"},
               std::chrono::seconds(40), output);
}

bool TGnomeSession::WaitForActiveWindow(const std::string& application, std::vector<std::string>& output) {
    return Run({"/usr/bin/python3", QV_ATSPI_HELPER, "active", application, "30"}, std::chrono::seconds(40),
               output);
}

bool TGnomeSession::WaitForFieldText(const std::string& application, const std::string& text,
                                     std::vector<std::string>& output) {
    return Run({"/usr/bin/python3", QV_ATSPI_HELPER, "holds", application, "30", ToHex(text)},
               std::chrono::seconds(40), output);
}

} // namespace qv::test
