// Crash and restart: the real server is killed (SIGKILL) at random moments while two paired phones
// scan and ping it over 127.0.0.1, and started again with the same home, again and again.
//
// After each start: the server comes up and answers; each phone's highest sequence number that the
// server accepted (an OK, or an ACTION_FAILED, which comes after the number was taken) is sent
// again with a fresh challenge and a valid proof and must be refused; each phone is served with a
// fresh number. After each kill: the security file loads, with the same server id, both phones and
// their secrets, and a last sequence number at least as high as every accepted one. At the end the
// server is stopped with SIGTERM and must exit cleanly; its output must hold no sanitizer report.
//
//   bench_stress_crash --server PROGRAM --home DIR --server-log FILE [--rounds N] [--seed N]
// The home must be empty: the probe writes the security file with the two phones. The server's
// output is appended to the log file (outside the home). Exit status 0 when no fault was seen.
#include "uPairingStore.h"
#include "uPhoneClient.h"
#include "uQVCrypto.h"
#include "uTcpLineTransport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::atomic<int> gFaults{0};

void Fault(const std::string& what) {
    ++gFaults;
    std::printf("    FAULT: %s\n", what.c_str());
    std::fflush(stdout);
}

// The listening TCP port of a process, from /proc; 0 while it has none.
int ListeningPort(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (!linkError && target.starts_with("socket:[")) {
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        if (state == "0A" && inodes.count(inode) && local.find(':') != std::string::npos) {
            return static_cast<int>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
        }
    }
    return 0;
}

struct TTally {
    long Ok = 0, ActionFailed = 0, Refused = 0, CutOff = 0, Other = 0;
};

// One phone: one exchange at a time, sequence numbers handed out in order and never twice.
class TPhone {
public:
    TPhone(qv::TPhoneState state) : FState(std::move(state)) {}

    // A scan or a ping with the next number. Called by the phone's own thread and by the checks.
    qv::TPhoneOutcome Exchange(int port, bool scan, std::mt19937& random) {
        std::lock_guard<std::mutex> lock(FLock);
        const std::int64_t number = FNext++;
        return ExchangeLocked(port, scan, number, random, true);
    }

    // The highest accepted number again, with a fresh challenge and a valid proof: true when refused.
    bool ReplayRefused(int port, std::mt19937& random, std::int64_t& replayed, std::string& outcome) {
        std::lock_guard<std::mutex> lock(FLock);
        replayed = FHighestAccepted;
        if (replayed == 0) {
            return true;
        }
        const qv::TPhoneOutcome result = ExchangeLocked(port, false, replayed, random, false);
        outcome = result.Ok() ? "served" : result.Message;
        return result.Code == qv::pxRefused;
    }

    std::int64_t HighestAccepted() {
        std::lock_guard<std::mutex> lock(FLock);
        return FHighestAccepted;
    }
    TTally Tally() {
        std::lock_guard<std::mutex> lock(FLock);
        return FTally;
    }
    const qv::TPhoneState& State() const { return FState; }

private:
    qv::TPhoneOutcome ExchangeLocked(int port, bool scan, std::int64_t number, std::mt19937& random,
                                     bool count) {
        qv::TPhoneState state = FState;
        state.Port = port;
        std::string error;
        auto transport = qv::TTcpLineTransport::Connect("127.0.0.1", port, 5000, error);
        qv::TPhoneOutcome outcome = qv::TPhoneOutcome::Failure(qv::pxNetwork, error);
        std::int64_t used = 0;
        if (transport) {
            const auto source = [number](std::int64_t& sequence, std::string&) {
                sequence = number;
                return true;
            };
            outcome = scan ? qv::SendScan(*transport, state, std::to_string(random() % 1000000000), "ENTER",
                                          source, used)
                           : qv::SendPing(*transport, state, source, used);
        }
        const bool accepted = outcome.Ok() || outcome.Code == qv::pxActionFailed;
        if (accepted && used > 0) {
            FHighestAccepted = std::max(FHighestAccepted, used);
        }
        if (count) {
            if (outcome.Ok()) {
                ++FTally.Ok;
            } else if (outcome.Code == qv::pxActionFailed) {
                ++FTally.ActionFailed;
            } else if (outcome.Code == qv::pxRefused) {
                ++FTally.Refused;
            } else if (outcome.Code == qv::pxNetwork) {
                ++FTally.CutOff;
            } else {
                ++FTally.Other;
            }
        }
        return outcome;
    }

    std::mutex FLock;
    qv::TPhoneState FState;
    std::int64_t FNext = 1;
    std::int64_t FHighestAccepted = 0;
    TTally FTally;
};

struct TOptions {
    std::string Server, Home, ServerLog;
    int Rounds = 100;
    unsigned Seed = 0;
};

pid_t StartServer(const TOptions& options) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
        const std::string text = *variable;
        if (!text.starts_with("HOME=") && !text.starts_with("QT_QPA_PLATFORM=")) {
            variables.push_back(text);
        }
    }
    variables.push_back("HOME=" + options.Home);
    variables.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string program = options.Server;
    std::string manifest = "--update-manifest="; // no update check: it would leave the machine
    char* argv[] = {program.data(), manifest.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.ServerLog.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : 0;
}

// Waits for the server to listen; 0 when it exits first or takes longer than a minute.
int AwaitListening(pid_t pid, double& seconds) {
    const auto start = Clock::now();
    while (Clock::now() - start < 60s) {
        if (const int port = ListeningPort(pid)) {
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            return port;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return 0;
        }
        std::this_thread::sleep_for(20ms); // polling the server's start-up
    }
    return 0;
}

// The security file as a fresh start would read it (from a copy, so nothing is written to it).
bool CheckSecurityFile(const TOptions& options, const std::string& serverId, std::vector<TPhone*>& phones,
                       std::string& problem) {
    const std::string path = options.Home + "/.quorvane_server_security.ini";
    const std::string copy = options.ServerLog + ".security-copy";
    std::error_code error;
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        problem = "the security file cannot be read: " + error.message();
        return false;
    }
    bool good = true;
    try {
        qv::TPairingStore store(copy);
        if (store.ServerId() != serverId) {
            problem = "the server id changed to " + store.ServerId();
            good = false;
        }
        for (TPhone* phone : phones) {
            qv::TPairedDevice device;
            if (!store.TryGetDevice(phone->State().DeviceId, device) ||
                device.SecretHex != phone->State().SecretHex) {
                problem = "the pairing of " + phone->State().DeviceId + " is lost";
                good = false;
            } else if (device.LastSequence < phone->HighestAccepted()) {
                problem = "the last sequence of " + phone->State().DeviceId + " is " +
                          std::to_string(device.LastSequence) + ", below the accepted " +
                          std::to_string(phone->HighestAccepted());
                good = false;
            }
        }
    } catch (const std::exception& exception) {
        problem = std::string("the security file does not load: ") + exception.what();
        good = false;
    }
    std::filesystem::remove(copy, error);
    return good;
}

bool SanitizerReportIn(const std::string& path) {
    std::ifstream log(path);
    std::string line;
    bool found = false;
    while (std::getline(log, line)) {
        if (line.find("Sanitizer") != std::string::npos && line.find("ERROR:") != std::string::npos) {
            found = true;
        }
        if (line.find("runtime error:") != std::string::npos) {
            found = true;
        }
        if (found) {
            std::printf("    %s\n", line.c_str());
        }
    }
    return found;
}

} // namespace

int main(int argc, char** argv) {
    TOptions options;
    options.Seed = static_cast<unsigned>(std::random_device{}());
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--server")
            options.Server = value;
        else if (arg == "--home")
            options.Home = value;
        else if (arg == "--server-log")
            options.ServerLog = value;
        else if (arg == "--rounds")
            options.Rounds = std::max(1, std::min(10000, std::atoi(value.c_str())));
        else if (arg == "--seed")
            options.Seed = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    }
    if (options.Server.empty() || options.Home.empty() || options.ServerLog.empty()) {
        std::fprintf(stderr, "usage: bench_stress_crash --server PROGRAM --home DIR --server-log FILE "
                             "[--rounds N] [--seed N]\n");
        return 2;
    }

    // The server's identity and two paired phones, written the way the server writes them.
    std::string serverId;
    std::vector<std::unique_ptr<TPhone>> phones;
    {
        qv::TPairingStore store(options.Home + "/.quorvane_server_security.ini");
        serverId = store.ServerId();
        for (const char* deviceId : {"crash-phone-1", "crash-phone-2"}) {
            const std::string secret = qv::SecureRandomHex(32);
            store.AddOrReplaceDevice(deviceId, "crash phone", secret);
            phones.push_back(std::make_unique<TPhone>(
                qv::TPhoneState{serverId, "127.0.0.1", 0, deviceId, "crash phone", secret, 0}));
        }
    }
    std::vector<TPhone*> phoneList;
    for (auto& phone : phones) {
        phoneList.push_back(phone.get());
    }
    std::printf("    seed %u, %d kills\n", options.Seed, options.Rounds);

    std::atomic<int> port{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < phones.size(); ++i) {
        threads.emplace_back([&, i] {
            std::mt19937 random(options.Seed + 1000 + static_cast<unsigned>(i));
            bool scan = i == 0;
            while (!stop) {
                const int current = port.load();
                if (current == 0) {
                    std::this_thread::sleep_for(10ms); // the server is down; the phone tries again
                    continue;
                }
                const qv::TPhoneOutcome outcome = phones[i]->Exchange(current, scan, random);
                scan = !scan;
                if (outcome.Code == qv::pxBadProof) {
                    Fault(phones[i]->State().DeviceId + ": " + outcome.Message);
                } else if (outcome.Code == qv::pxRefused) {
                    // A fresh number of a paired phone is never refused.
                    Fault(phones[i]->State().DeviceId + " refused: " + outcome.Message);
                } else if (outcome.Code == qv::pxNetwork) {
                    std::this_thread::sleep_for(10ms);
                }
            }
        });
    }

    std::mt19937 random(options.Seed);
    int starts = 0, cameUp = 0, kills = 0, replaysRefused = 0, replays = 0, servedAfterStart = 0,
        fileGood = 0;
    double slowestStart = 0, totalStart = 0;
    bool cleanExit = false;
    for (int round = 0; round <= options.Rounds && gFaults < 20; ++round) {
        const bool last = round == options.Rounds;
        const pid_t pid = StartServer(options);
        ++starts;
        double started = 0;
        const int listening = pid > 0 ? AwaitListening(pid, started) : 0;
        if (listening == 0) {
            Fault("start " + std::to_string(round + 1) + ": the server did not come up");
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            break;
        }
        ++cameUp;
        slowestStart = std::max(slowestStart, started);
        totalStart += started;

        bool served = true;
        for (TPhone* phone : phoneList) {
            std::int64_t replayed = 0;
            std::string outcome;
            if (!phone->ReplayRefused(listening, random, replayed, outcome)) {
                Fault("start " + std::to_string(round + 1) + ": " + phone->State().DeviceId + " sequence " +
                      std::to_string(replayed) + " accepted before, sent again: " + outcome);
            } else if (replayed > 0) {
                ++replaysRefused;
            }
            replays += replayed > 0 ? 1 : 0;
            const qv::TPhoneOutcome ping = phone->Exchange(listening, false, random);
            if (!ping.Ok()) {
                served = false;
                Fault("start " + std::to_string(round + 1) + ": " + phone->State().DeviceId +
                      " not served: " + ping.Message);
            }
        }
        servedAfterStart += served ? 1 : 0;
        port = listening;

        if (last) {
            std::this_thread::sleep_for(500ms); // the phones at work once more, then a clean stop
            port = 0;
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
            cleanExit = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            break;
        }
        // The kill lands wherever the phones' exchanges happen to be.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 1200));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        port = 0;
        ++kills;

        std::string problem;
        if (CheckSecurityFile(options, serverId, phoneList, problem)) {
            ++fileGood;
        } else {
            Fault("after kill " + std::to_string(round + 1) + ": " + problem);
        }
    }
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }

    TTally total;
    for (TPhone* phone : phoneList) {
        const TTally tally = phone->Tally();
        total.Ok += tally.Ok;
        total.ActionFailed += tally.ActionFailed;
        total.Refused += tally.Refused;
        total.CutOff += tally.CutOff;
        total.Other += tally.Other;
    }
    std::printf("    server came up and answered after each start: %d of %d (mean %.2f s, slowest %.2f s)\n",
                cameUp, starts, cameUp ? totalStart / cameUp : 0.0, slowestStart);
    std::printf("    security file after each kill: loads with the same server id, both pairings and every "
                "accepted sequence: %d of %d\n",
                fileGood, kills);
    std::printf("    highest accepted sequence sent again after a start: refused %d of %d\n", replaysRefused,
                replays);
    std::printf("    both phones served after each start: %d of %d\n", servedAfterStart, cameUp);
    std::printf(
        "    phone exchanges: %ld OK, %ld ACTION_FAILED (both accepted), %ld refused, %ld cut off by a "
        "kill or while down, %ld other\n",
        total.Ok, total.ActionFailed, total.Refused, total.CutOff, total.Other);
    if (total.Other > 0) {
        Fault("exchanges that ended in neither a reply nor a network error: " + std::to_string(total.Other));
    }
    std::printf("    clean exit on SIGTERM at the end: %s\n", cleanExit ? "yes" : "NO");
    if (!cleanExit) {
        Fault("the server did not exit cleanly on SIGTERM");
    }
    const bool report = SanitizerReportIn(options.ServerLog);
    std::printf("    sanitizer reports from the server: %s\n", report ? "YES (above)" : "none");
    if (report) {
        Fault("sanitizer report");
    }
    std::printf("    faults: %d\n", gFaults.load());
    return gFaults == 0 ? 0 : 1;
}
