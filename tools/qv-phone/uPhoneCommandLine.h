// The command line of qv-phone: what each command takes, and the help text that documents it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

enum TPhoneCommandKind { pcHelp, pcPair, pcScan, pcPing, pcDiscover, pcBench };

struct TPhoneCommand {
    TPhoneCommandKind Kind = pcHelp;
    std::vector<std::string> Arguments; // the words after the command that are not options

    // Every command.
    std::string StatePath; // empty: the default path
    std::string Host;      // empty: the stored address (pair: the payload's)
    int Port = 0;          // 0: the stored port (pair: the payload's)
    int TimeoutMs = 0;     // set to the default by the parser when not given

    // pair
    std::string DeviceId; // empty: a new random one
    std::string DeviceName;
    // scan, bench
    std::string Action = "NONE";
    // discover
    int DiscoveryPort = 0;
    std::string ServerId; // empty: the stored one
    bool UpdateState = false;
    // bench
    int Phones = 0; // 0: not given
    std::int64_t Count = 0;
    bool Ping = false;
    std::string Text;
    std::string StateDir;
    bool Reconnect = false;
    std::string FloorFile; // empty: no floor; else the security file whose folder and size it takes
    int Rounds = 0;        // 0: not given
};

// `args` are the words after the program name. False with a sentence for anything the command does
// not take: an unknown command or option, a missing or malformed value, too many or too few words.
[[nodiscard]] bool ParsePhoneCommandLine(const std::vector<std::string>& args, TPhoneCommand& command,
                                         std::string& error);

// The full --help text: commands, options, exit codes, the state file and the bench procedure.
std::string PhoneHelpText();

} // namespace qv
