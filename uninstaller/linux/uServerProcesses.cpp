#include "uServerProcesses.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qv {

namespace {

// How often entries without a pidfd are looked at while waiting.
constexpr std::chrono::milliseconds kPollInterval{20};
// After SIGKILL the kernel ends a process promptly; this only bounds the wait for a stuck one.
constexpr std::chrono::milliseconds kKillWait{3000};

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int SendSignalThroughPidFd(int pidFd, int signalNumber) {
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidFd, signalNumber, nullptr, 0));
#else
    (void)pidFd;
    (void)signalNumber;
    errno = ENOSYS;
    return -1;
#endif
}

std::string ProcPath(pid_t pid, const char* entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

std::string ExecutableLink(pid_t pid) {
    std::string target(4096, '\0');
    const ssize_t length = readlink(ProcPath(pid, "exe").c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return {};
    }
    target.resize(static_cast<std::size_t>(length));
    return target;
}

std::string FirstArgument(pid_t pid) {
    std::ifstream cmdline(ProcPath(pid, "cmdline"), std::ios::binary);
    std::string first;
    std::getline(cmdline, first, '\0');
    return first;
}

// State letter and start time (fields 3 and 22 of /proc/<pid>/stat); false when the process is gone.
bool ReadStat(pid_t pid, char& state, unsigned long long& startTime) {
    std::ifstream file(ProcPath(pid, "stat"));
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name (field 2) may hold spaces and parentheses; the fields after it start after
    // the last ")".
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream rest(text.substr(close + 1));
    std::string field;
    rest >> state;
    for (int index = 4; index < 22 && rest >> field; ++index) {
    }
    return static_cast<bool>(rest >> startTime);
}

bool IsServer(pid_t pid, std::string_view serverPath) {
    return IsServerProcess(ExecutableLink(pid), FirstArgument(pid), serverPath);
}

} // namespace

bool IsServerProcess(std::string_view executableLink, std::string_view firstArgument,
                     std::string_view serverPath) {
    if (serverPath.empty()) {
        return false;
    }
    return executableLink == serverPath || firstArgument == serverPath;
}

TServerProcesses::TServerProcesses(TServerProcesses&& other) noexcept : FEntries(std::move(other.FEntries)) {
    other.FEntries.clear();
}

TServerProcesses& TServerProcesses::operator=(TServerProcesses&& other) noexcept {
    if (this != &other) {
        Close();
        FEntries = std::move(other.FEntries);
        other.FEntries.clear();
    }
    return *this;
}

TServerProcesses::~TServerProcesses() {
    Close();
}

void TServerProcesses::Close() {
    for (const TEntry& entry : FEntries) {
        if (entry.PidFd >= 0) {
            close(entry.PidFd);
        }
    }
    FEntries.clear();
}

TServerProcesses TServerProcesses::Find(std::string_view serverPath, uid_t uid) {
    TServerProcesses found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    const pid_t self = getpid();
    while (const dirent* item = readdir(proc)) {
        const std::string name = item->d_name;
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        struct stat owner {};
        if (pid == self || stat(("/proc/" + name).c_str(), &owner) != 0 || owner.st_uid != uid) {
            continue;
        }
        if (!IsServer(pid, serverPath)) {
            continue;
        }
        TEntry entry;
        entry.Pid = pid;
        char state = '?';
        if (!ReadStat(pid, state, entry.StartTime) || state == 'Z') {
            continue;
        }
        entry.PidFd = OpenPidFd(pid);
        // The number may have passed to another process between the look and the pidfd: look again
        // now that the pidfd pins whatever process holds it.
        if (!IsServer(pid, serverPath)) {
            if (entry.PidFd >= 0) {
                close(entry.PidFd);
            }
            continue;
        }
        found.FEntries.push_back(entry);
    }
    closedir(proc);
    return found;
}

std::vector<pid_t> TServerProcesses::Pids() const {
    std::vector<pid_t> pids;
    for (const TEntry& entry : FEntries) {
        pids.push_back(entry.Pid);
    }
    return pids;
}

void TServerProcesses::Signal(const TEntry& entry, int signalNumber) const {
    if (entry.PidFd >= 0) {
        SendSignalThroughPidFd(entry.PidFd, signalNumber);
        return;
    }
    // Without a pidfd, signal only while the number still belongs to the process that was found.
    char state = '?';
    unsigned long long startTime = 0;
    if (ReadStat(entry.Pid, state, startTime) && startTime == entry.StartTime && state != 'Z') {
        kill(entry.Pid, signalNumber);
    }
}

bool TServerProcesses::HasEnded(const TEntry& entry) const {
    if (entry.PidFd >= 0) {
        // A pidfd turns readable when its process has ended, whether or not its parent reaped it.
        pollfd item{entry.PidFd, POLLIN, 0};
        return poll(&item, 1, 0) > 0;
    }
    char state = '?';
    unsigned long long startTime = 0;
    return !ReadStat(entry.Pid, state, startTime) || startTime != entry.StartTime || state == 'Z' ||
           state == 'X';
}

bool TServerProcesses::WaitForEnd(std::chrono::steady_clock::time_point deadline) const {
    while (true) {
        std::vector<pollfd> waiting;
        bool anyWithoutPidFd = false;
        for (const TEntry& entry : FEntries) {
            if (HasEnded(entry)) {
                continue;
            }
            if (entry.PidFd >= 0) {
                waiting.push_back({entry.PidFd, POLLIN, 0});
            } else {
                anyWithoutPidFd = true;
            }
        }
        if (waiting.empty() && !anyWithoutPidFd) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (anyWithoutPidFd) {
            wait = std::min(wait, kPollInterval);
        }
        poll(waiting.data(), waiting.size(), static_cast<int>(wait.count()));
    }
}

void TServerProcesses::Stop(std::chrono::milliseconds grace) {
    if (FEntries.empty()) {
        return;
    }
    for (const TEntry& entry : FEntries) {
        Signal(entry, SIGTERM);
    }
    if (WaitForEnd(std::chrono::steady_clock::now() + grace)) {
        return;
    }
    for (const TEntry& entry : FEntries) {
        if (!HasEnded(entry)) {
            Signal(entry, SIGKILL);
        }
    }
    WaitForEnd(std::chrono::steady_clock::now() + kKillWait);
}

} // namespace qv
