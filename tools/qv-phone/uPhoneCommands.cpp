/*
 * Runs a parsed command and turns its result into printed text and an exit code. Each command
 * first settles its input and state file, then talks to the server, and passes a TPhoneOutcome
 * back up to RunPhoneProgram, which prints the failure message in one place. A scan or ping loads
 * the stored state, connects, and draws its sequence number from the state file during the
 * exchange. Results go to out and warnings or notices to err, so a caller can read the results by
 * themselves.
 */
#include "uPhoneCommands.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

#include "uDurableFile.h"
#include "uPairingPayload.h"
#include "uPhoneBench.h"
#include "uPhoneClient.h"
#include "uPhoneDiscovery.h"
#include "uPhoneState.h"
#include "uTcpLineTransport.h"

namespace qv {
namespace {

// Used when --rounds is missing, which arrives here as 0.
constexpr int kDefaultFloorRounds = 10;

// The default path can come back empty, which is treated as having no home directory. Callers have
// to stop on false, since path is then empty.
[[nodiscard]] bool ResolveStatePath(const TPhoneCommand& command, std::string& path, std::string& error) {
    path = command.StatePath.empty() ? DefaultPhoneStatePath() : command.StatePath;
    if (!path.empty())
        return true;
    error = "there is no home directory for the default state file: give --state FILE";
    return false;
}

// The state file's sequence numbers, one at a time, each stored before it is handed out.
TSequenceSource StoredSequence(const std::string& path) {
    // The path is captured by copy, so the returned function does not depend on the caller's
    // string staying alive.
    return [path](std::int64_t& sequence, std::string& error) {
        // The reservation also hands back a state, which is dropped because the caller has already
        // loaded the one it uses.
        TPhoneState ignored;
        return ReservePhoneSequences(path, 1, sequence, ignored, error);
    };
}

// The command's host and port each override the stored value on their own, so --port alone keeps
// the stored host. A null result means outcome holds a network failure; on success outcome is left
// as it was.
std::unique_ptr<TTcpLineTransport> Connect(const TPhoneCommand& command, const std::string& storedHost,
                                           int storedPort, TPhoneOutcome& outcome) {
    std::string error;
    auto connection =
        TTcpLineTransport::Connect(command.Host.empty() ? storedHost : command.Host,
                                   command.Port > 0 ? command.Port : storedPort, command.TimeoutMs, error);
    if (!connection)
        outcome = TPhoneOutcome::Failure(pxNetwork, error);
    return connection;
}

// Tells the user that a failed request still consumed its number, because the number is stored
// before it is used. A sequence of 0, the starting value in RunScanOrPing, means none was drawn,
// and the message stays unchanged.
TPhoneOutcome WithUsedSequence(TPhoneOutcome outcome, std::int64_t sequence) {
    if (!outcome.Ok() && sequence > 0)
        outcome.Message +=
            " (sequence " + std::to_string(sequence) + " is used up; the next request takes a higher one)";
    return outcome;
}

// Pairs in an order that puts local failures first: the payload and the state path are settled
// before the server is contacted, so a bad path does not use up a pairing.
TPhoneOutcome RunPair(const TPhoneCommand& command, std::ostream& out, std::ostream& err) {
    TPairingPayload payload;
    std::string error;
    if (!ParsePairingPayload(command.Arguments[0], payload, error))
        return TPhoneOutcome::Failure(pxUsage, error);
    std::string path;
    if (!ResolveStatePath(command, path, error))
        return TPhoneOutcome::Failure(pxState, error);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // This only warns, because the local clock may be wrong and the server makes the decision.
    // With an expiry of 1000 and a clock at 1030 the message says 30 s.
    if (payload.ExpiresAt <= now)
        err << "qv-phone: warning: this pairing code expired " << (now - payload.ExpiresAt)
            << " s ago by this computer's clock; the server will refuse it if its window has closed\n";
    const std::string deviceId = command.DeviceId.empty() ? NewDeviceId() : command.DeviceId;

    TPhoneOutcome outcome;
    const auto connection = Connect(command, payload.Address, payload.Port, outcome);
    if (!connection)
        return outcome;
    TPhoneState paired;
    outcome = PairWithServer(*connection, payload, deviceId, command.DeviceName, paired);
    if (!outcome.Ok())
        return outcome;
    // The overrides that led to this successful pairing replace the host and port in the new
    // state, so later scans connect the same way without repeating the options.
    if (!command.Host.empty())
        paired.Host = command.Host;
    if (command.Port > 0)
        paired.Port = command.Port;
    // By now the server has accepted the device, but without the stored state this phone cannot
    // use the pairing. That is why the message asks to pair again.
    if (!SavePhoneState(path, paired, error))
        return TPhoneOutcome::Failure(pxState,
                                      "paired, but the state could not be stored (pair again): " + error);
    out << "paired device " << paired.DeviceId << " with server " << paired.ServerId << " at " << paired.Host
        << ":" << paired.Port << "\nstate: " << path << "\n";
    return outcome;
}

// Shares one path for both requests, which differ in the call that sends them and in the time
// printed for a ping.
TPhoneOutcome RunScanOrPing(const TPhoneCommand& command, std::ostream& out) {
    std::string path;
    std::string error;
    TPhoneState state;
    // The order matters: loading needs the resolved path, and the short circuit skips it when
    // there is none. Either step leaves its reason in error.
    if (!ResolveStatePath(command, path, error) || !LoadPhoneState(path, state, error))
        return TPhoneOutcome::Failure(pxState, error);
    TPhoneOutcome outcome;
    // Started before the connection is opened, so the time printed for a ping covers connecting
    // and the whole exchange, not just the last reply.
    const auto started = std::chrono::steady_clock::now();
    const auto connection = Connect(command, state.Host, state.Port, outcome);
    if (!connection)
        return outcome;
    std::int64_t sequence = 0;
    // The sequence number is passed as a source, not a value, so it is drawn from the file within
    // the exchange. The variable sequence reports which one was taken, even on failure.
    if (command.Kind == pcScan)
        outcome = SendScan(*connection, state, command.Arguments[0], command.Action, StoredSequence(path),
                           sequence);
    else
        outcome = SendPing(*connection, state, StoredSequence(path), sequence);
    if (!outcome.Ok())
        return WithUsedSequence(outcome, sequence);
    out << "OK sequence " << sequence;
    if (command.Kind == pcPing) {
        char elapsed[32];
        std::snprintf(
            elapsed, sizeof elapsed, ", %.3f ms",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        out << elapsed;
    }
    out << "\n";
    return outcome;
}

// Needs a state file just when the id has to come from it or the answer goes into it. With
// --server-id and no --update-state it works on a machine that has never paired.
TPhoneOutcome RunDiscover(const TPhoneCommand& command, std::ostream& out, std::ostream& err) {
    std::string serverId = command.ServerId;
    std::string path;
    std::string error;
    // Loading the state before the network step means that --update-state with a missing or
    // damaged file fails before a request is sent.
    if (serverId.empty() || command.UpdateState) {
        TPhoneState state;
        if (!ResolveStatePath(command, path, error) || !LoadPhoneState(path, state, error))
            return TPhoneOutcome::Failure(pxState, error);
        if (serverId.empty())
            serverId = state.ServerId;
    }
    const std::string address =
        command.Arguments.empty() ? std::string(kDefaultDiscoveryAddress) : command.Arguments[0];
    TDiscoveryAnswer answer;
    TPhoneOutcome outcome =
        DiscoverServer(address, command.DiscoveryPort, serverId, command.TimeoutMs, answer);
    if (!outcome.Ok())
        return outcome;
    // The port stands alone on its line so that a script can read it. It is printed before the
    // update, so it appears even if storing it fails.
    out << answer.Port << "\n";
    if (command.UpdateState) {
        // The path was resolved above, since UpdateState is one of the two conditions for entering
        // that block.
        if (!UpdatePhoneAddress(path, answer.Address, answer.Port, error))
            return TPhoneOutcome::Failure(pxState, error);
        err << "qv-phone: stored " << answer.Address << ":" << answer.Port << " in " << path << "\n";
    }
    return outcome;
}

// Copies the settings and builds the list of state files, one for each phone. The three sources
// below cannot compete, because CheckArguments has refused mixtures.
TPhoneOutcome RunBenchCommand(const TPhoneCommand& command, std::ostream& out) {
    TBenchOptions options;
    options.Count = command.Count;
    options.Ping = command.Ping;
    options.Text = command.Text;
    options.Action = command.Action;
    options.Reconnect = command.Reconnect;
    options.Host = command.Host;
    options.Port = command.Port;
    options.TimeoutMs = command.TimeoutMs;
    if (!command.Arguments.empty()) {
        options.StateFiles = command.Arguments;
    } else if (!command.StateDir.empty()) {
        const int phones = command.Phones > 0 ? command.Phones : 1;
        // Numbering starts at 1: --phones 3 gives phone-1.ini, phone-2.ini and phone-3.ini in the
        // folder. Without --phones just phone-1.ini is used.
        for (int i = 1; i <= phones; ++i)
            options.StateFiles.push_back(command.StateDir + "/phone-" + std::to_string(i) + ".ini");
    } else {
        std::string path;
        std::string error;
        if (!ResolveStatePath(command, path, error))
            return TPhoneOutcome::Failure(pxState, error);
        options.StateFiles.push_back(path);
    }
    if (!command.FloorFile.empty()) {
        struct stat file {};
        // Wants a regular file because its size sets the size of the measured writes; the file is
        // not opened here. A wrong path counts as a usage error.
        if (::stat(command.FloorFile.c_str(), &file) != 0 || !S_ISREG(file.st_mode))
            return TPhoneOutcome::Failure(pxUsage, "--floor needs an existing file, not \"" +
                                                       command.FloorFile + "\"");
        const TFloorReport report =
            RunBenchOverFloor(options, FolderOf(command.FloorFile), static_cast<std::size_t>(file.st_size),
                              command.Rounds > 0 ? command.Rounds : kDefaultFloorRounds);
        // The report is printed even if some operation failed; the first failure then decides the
        // message and the exit code.
        out << FormatFloorReport(report, options);
        return report.Bench.FirstFailure;
    }
    const TBenchReport report = RunBench(options);
    out << FormatBenchReport(report, options);
    return report.FirstFailure;
}

} // namespace

// Expects a command that ParsePhoneCommandLine accepted, since the functions called here rely on
// its argument checks.
TPhoneOutcome RunPhoneCommand(const TPhoneCommand& command, std::ostream& out, std::ostream& err) {
    switch (command.Kind) {
    case pcHelp:
        out << PhoneHelpText();
        return TPhoneOutcome::Success();
    case pcPair:
        return RunPair(command, out, err);
    case pcScan:
    case pcPing:
        return RunScanOrPing(command, out);
    case pcDiscover:
        return RunDiscover(command, out, err);
    case pcBench:
        return RunBenchCommand(command, out);
    }
    return TPhoneOutcome::Failure(pxInternal, "unknown command");
}

// Gathers each failure into one line on err and one exit code. A parse error returns before
// anything is run.
int RunPhoneProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    TPhoneCommand command;
    std::string error;
    if (!ParsePhoneCommandLine(args, command, error)) {
        err << "qv-phone: " << error << "\n";
        return ExitCodeOf(pxUsage);
    }
    TPhoneOutcome outcome;
    // Exceptions derived from std::exception become an internal failure here, so they end in a
    // message and an exit code like other errors.
    try {
        outcome = RunPhoneCommand(command, out, err);
    } catch (const std::exception& e) {
        outcome = TPhoneOutcome::Failure(pxInternal, e.what());
    }
    if (!outcome.Ok())
        err << "qv-phone: " << outcome.Message << "\n";
    // Pushes buffered results out before the exit code is handed back.
    out.flush();
    return ExitCodeOf(outcome.Code);
}

} // namespace qv
