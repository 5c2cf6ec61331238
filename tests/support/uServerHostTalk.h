// Talking to the server's host program (tests/e2e/x11_paste/ServerHost.cpp, qv_server_host) from an
// end-to-end test: its replies on stdout, its log lines ("LOG <hex>", kept without their time
// stamps), and a phone (the qv-phone core, in this process) that pairs through the payload it shows.
// Shared by the tests that run the whole server on X11 and on Wayland.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "uChildProcess.h"
#include "uPhoneCommands.h"

namespace qv::test {

struct TPhoneRun {
    int FCode = -1;
    std::string FMessage; // what qv-phone wrote to stderr
};

// One run of the phone simulator's command line, in this process.
inline TPhoneRun RunPhone(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    TPhoneRun run;
    run.FCode = RunPhoneProgram(args, out, err);
    run.FMessage = err.str();
    return run;
}

class TServerHostTalk {
public:
    // `log` receives the log messages the host prints, in order.
    TServerHostTalk(TChildProcess& server, std::vector<std::string>& log) : FServer(server), FLog(log) {}

    // Reads the host's output up to the line that starts with `prefix`, keeping the log lines met on
    // the way. Empty when the deadline passed.
    std::string Reply(const std::string& prefix, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const auto line = FServer.ReadLine(std::max(left, std::chrono::milliseconds(1)));
            if (!line) {
                break;
            }
            Keep(*line);
            if (line->rfind(prefix, 0) == 0) {
                return *line;
            }
        }
        return {};
    }

    // Waits until a log line after position `from` matches (`whole`: equals `message`; else contains
    // it); its position. A failure of the test, with the log, when the deadline passed.
    std::optional<std::size_t> AwaitLog(const std::string& message, bool whole, std::size_t from,
                                        std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (std::size_t i = from; i < FLog.size(); ++i) {
                if (whole ? FLog[i] == message : FLog[i].find(message) != std::string::npos) {
                    return i;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "the log never showed \"" << message << "\"; it holds:\n"
                              << JoinedLines(FLog, "  ");
                return std::nullopt;
            }
            if (const auto line = FServer.ReadLine(std::chrono::milliseconds(100))) {
                Keep(*line);
            }
        }
    }

    // Add Device on the host, then the phone pairs through the text its code shows.
    void Pair(const std::string& state, const std::string& name, std::chrono::milliseconds timeout) {
        FServer.WriteLine("PAIR");
        const std::string payload = Reply("PAYLOAD ", timeout);
        ASSERT_EQ(payload.rfind("PAYLOAD QV3PAIR|", 0), 0U) << payload;
        const TPhoneRun run = RunPhone({"pair", payload.substr(8), "--state", state, "--name", name});
        ASSERT_EQ(run.FCode, 0) << run.FMessage;
    }

private:
    void Keep(const std::string& line) {
        if (line.rfind("LOG ", 0) == 0) {
            const std::string stamped = FromHex(line.substr(4));
            FLog.push_back(stamped.size() > 21 ? stamped.substr(21) : stamped); // after the time stamp
        }
    }

    TChildProcess& FServer;
    std::vector<std::string>& FLog;
};

} // namespace qv::test
