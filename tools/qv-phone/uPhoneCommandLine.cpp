/*
 * Turns the words of a qv-phone command line into a TPhoneCommand, or into one sentence saying why
 * they do not fit. The first word picks the command. Each later word is either an argument or an
 * option, and an option is looked up in a rule table, checked against the command and then stored.
 * Rules that involve several options, or the number of arguments, wait until all words are read,
 * because options may come in any order. The code that runs a command relies on those final
 * checks, for example when it reads the first argument without testing that there is one. The help
 * text kept here is plain text and has to be edited together with the tables and limits.
 */
#include "uPhoneCommandLine.h"

#include <array>
#include <string_view>

#include "uPairingPayload.h"
#include "uPhoneClient.h"
#include "uPhoneDiscovery.h"
#include "uProtocolGrammar.h"
#include "uTcpLineTransport.h"
#include "uText.h"

namespace qv {
namespace {

// One hour. This and the phone and round limits fit an int, so the casts in ApplyOption lose
// nothing after the range check.
constexpr std::int64_t kMaxTimeoutMs = 3600000;
constexpr std::int64_t kMaxBenchPhones = 1024;
constexpr std::int64_t kMaxBenchCount = 1000000000;
constexpr std::int64_t kMaxBenchRounds = 1000;

struct TCommandName {
    std::string_view Name;
    TPhoneCommandKind Kind;
};
// The first word has to match one of these names exactly. The names have to stay unique, because
// the lookup does not stop at its first match.
constexpr std::array kCommands{
    TCommandName{"pair", pcPair},         TCommandName{"scan", pcScan},   TCommandName{"ping", pcPing},
    TCommandName{"discover", pcDiscover}, TCommandName{"bench", pcBench}, TCommandName{"help", pcHelp},
};

// Gives each command one bit by its place in the enum: pcHelp is 0 and gives 1, pcPair is 1 and
// gives 2, pcBench is 5 and gives 32. Reordering the enum is harmless to the option table, since
// both sides of the test go through this function.
constexpr unsigned Bit(TPhoneCommandKind kind) {
    return 1u << static_cast<unsigned>(kind);
}
// With all bits set, a command added to the enum later takes the common options without any change
// to the table.
constexpr unsigned kEveryCommand = ~0u;

// Says how an option is written and where it is allowed. What its value means is left to
// ApplyOption.
struct TOptionRule {
    std::string_view Name;
    bool TakesValue;
    unsigned Commands; // bits of the commands that take the option
};

// A new option needs a row here and a branch in ApplyOption. With the row alone it would be
// accepted and have no effect; with the branch alone it would be refused as unknown. The --action
// row shows an option shared by two commands: its bits are 4 for scan and 32 for bench, together
// 36.
constexpr std::array kOptions{
    TOptionRule{"--state", true, kEveryCommand},
    TOptionRule{"--host", true, kEveryCommand},
    TOptionRule{"--port", true, kEveryCommand},
    TOptionRule{"--timeout-ms", true, kEveryCommand},
    TOptionRule{"--help", false, kEveryCommand},
    TOptionRule{"--device-id", true, Bit(pcPair)},
    TOptionRule{"--name", true, Bit(pcPair)},
    TOptionRule{"--action", true, Bit(pcScan) | Bit(pcBench)},
    TOptionRule{"--discovery-port", true, Bit(pcDiscover)},
    TOptionRule{"--server-id", true, Bit(pcDiscover)},
    TOptionRule{"--update-state", false, Bit(pcDiscover)},
    TOptionRule{"--phones", true, Bit(pcBench)},
    TOptionRule{"--count", true, Bit(pcBench)},
    TOptionRule{"--ping", false, Bit(pcBench)},
    TOptionRule{"--text", true, Bit(pcBench)},
    TOptionRule{"--state-dir", true, Bit(pcBench)},
    TOptionRule{"--reconnect", false, Bit(pcBench)},
    TOptionRule{"--floor", true, Bit(pcBench)},
    TOptionRule{"--rounds", true, Bit(pcBench)},
};

// Lets a check set its message and return false in one statement. Any earlier text in the error is
// replaced.
[[nodiscard]] bool Fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

// Both limits are allowed values and appear in the message, so --port 0 is answered with "--port
// needs a decimal number from 1 to 65535, not "0"".
[[nodiscard]] bool ParseNumber(std::string_view option, const std::string& value, std::int64_t minValue,
                               std::int64_t maxValue, std::int64_t& result, std::string& error) {
    if (ParseDecimal(value, minValue, maxValue, result))
        return true;
    return Fail(error, std::string(option) + " needs a decimal number from " + std::to_string(minValue) +
                           " to " + std::to_string(maxValue) + ", not \"" + value + "\"");
}

// Stores one option whose name and fitness for the command the caller has already checked; options
// without a value arrive with an empty one. A repeated option simply overwrites the earlier value,
// so the last one counts. A name with no branch here falls through to the final return and is
// accepted.
[[nodiscard]] bool ApplyOption(std::string_view name, const std::string& value, TPhoneCommand& command,
                               std::string& error) {
    std::int64_t number = 0;
    if (name == "--state") {
        // An empty path has to be refused here, because an empty StatePath later means that the
        // option was not given and would silently select the default file.
        if (value.empty())
            return Fail(error, "--state needs a file path");
        command.StatePath = value;
    } else if (name == "--host") {
        // Refused for the same reason as an empty state path: an empty Host stands for the stored
        // address.
        if (value.empty())
            return Fail(error, "--host needs an address or host name");
        command.Host = value;
    } else if (name == "--port") {
        // The lower limit of 1 keeps 0 free to mean that no port was given.
        if (!ParseNumber(name, value, 1, 65535, number, error))
            return false;
        command.Port = static_cast<int>(number);
    } else if (name == "--timeout-ms") {
        if (!ParseNumber(name, value, 1, kMaxTimeoutMs, number, error))
            return false;
        command.TimeoutMs = static_cast<int>(number);
    } else if (name == "--device-id") {
        if (!CheckDeviceId(value, error))
            return false;
        command.DeviceId = value;
    } else if (name == "--name") {
        if (!CheckDeviceName(value, error))
            return false;
        command.DeviceName = value;
    } else if (name == "--action") {
        if (!CheckSubmitAction(value, command.Action, error))
            return false;
    } else if (name == "--discovery-port") {
        if (!ParseNumber(name, value, 1, 65535, number, error))
            return false;
        command.DiscoveryPort = static_cast<int>(number);
    } else if (name == "--server-id") {
        // Stored as it is; CheckArguments tests its form once all words are read. An empty value,
        // as in --server-id=, counts as not given, so the stored id is used.
        command.ServerId = value;
    } else if (name == "--update-state") {
        command.UpdateState = true;
    } else if (name == "--phones") {
        // Starting at 1 leaves 0 to mean "not given", which CheckArguments and the bench command
        // both test for.
        if (!ParseNumber(name, value, 1, kMaxBenchPhones, number, error))
            return false;
        command.Phones = static_cast<int>(number);
    } else if (name == "--count") {
        // Count is already 64 bits wide, so it is filled directly, without the detour through
        // number that the int fields need.
        if (!ParseNumber(name, value, 1, kMaxBenchCount, command.Count, error))
            return false;
    } else if (name == "--ping") {
        command.Ping = true;
    } else if (name == "--text") {
        if (!CheckScanText(value, error))
            return false;
        command.Text = value;
    } else if (name == "--state-dir") {
        // An empty folder would look like a missing option to the later tests, and the bench would
        // then run on a single state file.
        if (value.empty())
            return Fail(error, "--state-dir needs a folder");
        command.StateDir = value;
    } else if (name == "--reconnect") {
        command.Reconnect = true;
    } else if (name == "--floor") {
        if (value.empty())
            return Fail(error, "--floor needs the server's security file");
        command.FloorFile = value;
    } else if (name == "--rounds") {
        if (!ParseNumber(name, value, 1, kMaxBenchRounds, number, error))
            return false;
        command.Rounds = static_cast<int>(number);
    } else if (name == "--help") {
        // Changes the command to help but does not end the parsing: the words that follow are
        // still checked, and an error in one of them is reported instead of the help.
        command.Kind = pcHelp;
    }
    return true;
}

// Checks what no single option can decide: the number of arguments and which options go together.
// It has to run after the last word, since --phones may come before or after the state files it is
// compared with.
[[nodiscard]] bool CheckArguments(TPhoneCommand& command, std::string& error) {
    const std::size_t n = command.Arguments.size();
    switch (command.Kind) {
    // Help accepts leftover arguments, so "help scan" prints the same text as "help".
    case pcHelp:
        return true;
    case pcPair:
        // RunPair reads the first argument without looking at the count, so this test is what
        // makes that access valid. The payload itself is parsed there, not here.
        if (n != 1)
            return Fail(error, "pair takes one payload: qv-phone pair \"QV3PAIR|...\"");
        return true;
    case pcScan:
        if (n != 1)
            return Fail(error, "scan takes one text: qv-phone scan TEXT (quote it when it has spaces)");
        // The same test that --text gets for the bench, made before any connection is opened or
        // sequence number taken.
        return CheckScanText(command.Arguments[0], error);
    case pcPing:
        if (n != 0)
            return Fail(error, "ping takes no arguments");
        return true;
    case pcDiscover:
        // The address may be missing, and the default discovery address then takes its place.
        if (n > 1)
            return Fail(error, "discover takes at most one address");
        // Host names are refused because discovery converts the address with inet_pton, which does
        // no name lookup.
        if (n == 1 && !IsDottedIPv4(command.Arguments[0]))
            return Fail(error, "discover needs a dotted IPv4 address, not \"" + command.Arguments[0] + "\"");
        if (!command.ServerId.empty() && !IsHexField(command.ServerId, kServerIdHexLength))
            return Fail(error, "--server-id needs 32 hex digits");
        return true;
    case pcBench:
        // Count is 0 until --count is given, and the option itself accepts nothing below 1, so
        // this catches just the missing option.
        if (command.Count < 1)
            return Fail(error, "bench needs --count M, the number of operations of each phone");
        // The folder and the listed files are two ways to name the same thing. RunBenchCommand
        // would take the files and ignore the folder, so the conflict is reported instead.
        if (!command.StateDir.empty() && n > 0)
            return Fail(error, "bench takes either --state-dir or state files, not both");
        // A single --state file excludes both other sources. Together with the test before it,
        // this leaves at most one source of state files.
        if (!command.StatePath.empty() && (n > 0 || !command.StateDir.empty()))
            return Fail(error, "bench takes either --state, --state-dir or state files");
        // With listed files, --phones is optional and serves as a cross-check: three files with
        // --phones 4 are refused, while three files alone mean three phones.
        if (n > 0 && command.Phones > 0 && static_cast<std::size_t>(command.Phones) != n)
            return Fail(error, "--phones " + std::to_string(command.Phones) + " does not match the " +
                                   std::to_string(n) + " state files given");
        // Rounds exist to alternate operations with floor measurements, so without a floor file
        // the number would have no effect.
        if (command.Rounds > 0 && command.FloorFile.empty())
            return Fail(error, "--rounds goes with --floor");
        // Without files or a folder there is one state file, which is one device. Here --phones 1
        // passes and --phones 2 is refused.
        if (n == 0 && command.StateDir.empty() && command.Phones > 1)
            return Fail(error, "each phone needs a paired device of its own: give --state-dir DIR (with "
                               "DIR/phone-1.ini ... DIR/phone-N.ini) or N state files");
        return true;
    }
    // Reached just for a Kind outside the enum, since each case above returns.
    return true;
}

} // namespace

// Reads the words once from left to right. On false the command may be partly filled and should
// not be run; the error then holds the reason.
bool ParsePhoneCommandLine(const std::vector<std::string>& args, TPhoneCommand& command, std::string& error) {
    // Starts from a clean command, so nothing from an earlier parse survives. The defaults set
    // next are overwritten by any option that is given, which means later code can use these
    // fields without asking whether they were.
    command = {};
    command.TimeoutMs = kDefaultPhoneTimeoutMs;
    command.DiscoveryPort = kDefaultDiscoveryPort;
    command.DeviceName = kDefaultDeviceName;
    command.Text = "qv-phone bench";
    if (args.empty())
        return Fail(error, "no command given; qv-phone --help lists them");

    std::size_t i = 0;
    const std::string& first = args[0];
    // As the first word these return at once, and the rest of the line is not looked at. The
    // command "help" goes through the loop below instead, where its options are still checked.
    if (first == "--help" || first == "-h") {
        command.Kind = pcHelp;
        return true;
    }
    bool known = false;
    for (const TCommandName& c : kCommands)
        if (first == c.Name) {
            command.Kind = c.Kind;
            known = true;
        }
    if (!known)
        return Fail(error, "unknown command \"" + first + "\"; qv-phone --help lists the commands");
    // A copy, because --help or -h may change command.Kind during the loop. Options are judged by
    // the command that was typed: in "scan --help --action TAB" the action is still accepted.
    const TPhoneCommandKind kind = command.Kind;
    ++i;

    bool optionsEnded = false;
    for (; i < args.size(); ++i) {
        const std::string& word = args[i];
        // An empty word and a lone "-" are arguments, as the length test shows. After "--" so is
        // everything else, which lets a scan text begin with a dash.
        if (optionsEnded || word.size() < 2 || word.compare(0, 1, "-") != 0) {
            command.Arguments.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        // The short form has no row in the option table, so it has to be caught before the lookup.
        if (word == "-h") {
            command.Kind = pcHelp;
            continue;
        }
        // Splits at the first "=": --port=8889 gives the name --port, and --text=a=b keeps "a=b"
        // as its value. Without "=" find returns npos, and substr then yields the whole word as
        // the name.
        const std::size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const TOptionRule* rule = nullptr;
        for (const TOptionRule& candidate : kOptions)
            if (candidate.Name == name)
                rule = &candidate;
        if (!rule)
            return Fail(error, "unknown option \"" + name + "\"; qv-phone --help lists the options");
        // Tests the bit of the typed command. For scan the bit is 4; --phones carries 32, so 32 &
        // 4 is 0 and the option is refused.
        if ((rule->Commands & Bit(kind)) == 0)
            return Fail(error, "the option " + name + " does not apply to this command");
        std::string value;
        if (rule->TakesValue) {
            // The form with "=" can pass an empty value, which counts as given here. Whether empty
            // is acceptable is decided for each option in ApplyOption.
            if (equals != std::string::npos) {
                value = word.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                // Takes the next word whatever it looks like, so "--text --ping" sets the text to
                // "--ping". Advancing i keeps the loop from reading the value again as an
                // argument.
                value = args[++i];
            } else {
                return Fail(error, "the option " + name + " needs a value");
            }
        } else if (equals != std::string::npos) {
            return Fail(error, "the option " + name + " takes no value");
        }
        if (!ApplyOption(name, value, command, error))
            return false;
    }
    // Help skips the final checks, so "scan --help" works although scan has no text.
    if (command.Kind == pcHelp)
        return true;
    return CheckArguments(command, error);
}

std::string PhoneHelpText() {
    // The defaults and option names in this text are typed in, not taken from the constants: the
    // 10 rounds, for example, repeat kDefaultFloorRounds in uPhoneCommands.cpp. A change there
    // needs a change here. The raw string ends at the first closing parenthesis followed directly
    // by a double quote, so the text must not contain that pair.
    return R"(qv-phone: a command-line phone for Quorvane Server. It pairs through the text of a pairing QR
code, sends scans and pings over the scanner link, and finds the server again by UDP discovery. Every
reply of the server is verified: PAIRED, CHALLENGE and OK carry proofs keyed from the device secret.

Usage:
  qv-phone pair "<payload>" [--device-id ID] [--name NAME]
      Pairs with the server whose pairing window shows the QR code with this payload, the text
      "QV3PAIR|<server id>|<address>|<port>|<pairing id>|<secret>|<expiry>". Connects to the address
      and port in the payload (or --host/--port), sends PAIR, verifies the PAIRED proof, and stores
      the phone's state (a new file, replacing any earlier one). The device id defaults to a new
      random "qv-phone-<16 hex digits>", the name to "qv-phone".
  qv-phone scan TEXT [--action NONE|ENTER|TAB]
      Sends TEXT as a scan: HELLO, CHALLENGE (verified), DATA with the text encrypted and the next
      sequence number, OK (verified, and it must repeat that sequence number). The server pastes the
      text, then presses Return (ENTER) or Tab (TAB) or nothing (NONE, the default).
  qv-phone ping
      As scan, with PING instead of DATA: checks that the server still knows this phone. Prints the
      round-trip time.
  qv-phone discover [ADDRESS] [--discovery-port PORT] [--server-id ID] [--update-state]
      Sends "QV3|DISCOVER|<server id>" by UDP to ADDRESS (default 127.0.0.1; a broadcast address
      works too) at the discovery port (default 45888) and prints the TCP port from the server's
      HERE answer. The server id is the stored one unless --server-id is given. --update-state
      stores the answering address and the port in the state file.
  qv-phone bench --count M [--phones N] [--ping] [--text TEXT] [--action A] [--reconnect]
                 [--floor FILE [--rounds R]] [--state-dir DIR | STATE_FILE...]
      N phones at once, each doing M scans (or pings with --ping) one after the other; prints the
      latency percentiles (p50, p90, p99, max) and the throughput. Each phone is a paired device
      of its own (see "Several phones" below). Each phone takes its M sequence numbers with one
      write before the clock starts. Without --reconnect each phone keeps one connection for all
      its exchanges; with it, every operation opens a connection of its own (its time included).
      It also prints the median time of each phase: the connection, HELLO to CHALLENGE, and the
      request to its reply.
      --floor FILE sets the results beside the floor of an exchange measured in the same run: a
      durable write (temporary file, flush, rename, flush of the folder) of a file of FILE's size in
      FILE's folder, and a loopback round trip to a thread of qv-phone's own; the floor is the write
      and 3 round trips with --reconnect, 2 without (for scans the paste comes on top). Give the
      server's security file (~/.quorvane_server_security.ini) when the server runs on this
      machine; FILE is only looked at, the floor's own file is removed afterwards. The operations
      run in --rounds R rounds (default 10), each followed by the floor, and the ratio printed is
      the median over the rounds of the round's p50 over its floor.
  qv-phone help | --help | -h
      This text.

Options for every command:
  --state FILE       the phone's state file (default: $HOME/.qv-phone/phone.ini)
  --host HOST        connect to HOST instead of the stored address (pair: the payload's)
  --port PORT        connect to PORT instead of the stored port (pair: the payload's)
  --timeout-ms MS    the longest wait for a connection, a write, a reply or a discovery answer
                     (default 10000); qv-phone never waits without a limit
Options take their value as the next word or after "=" (--port=8889). "--" ends the options, so
that a TEXT may begin with "-".

Exit codes:
  0  success
  1  internal error (a failure a working system never produces, e.g. no secure random source)
  2  usage: bad command line, bad pairing payload, a text the server could not take
  3  refused by the server: QV3|ERROR|UNAUTHORIZED, or QV3|ERROR|PAIRING_REJECTED for pair
  4  the server took the scan but could not paste it: QV3|ERROR|ACTION_FAILED
  5  bad proof: a PAIRED, CHALLENGE or OK whose proof does not verify, that names another server,
     or an OK for another sequence number than the one sent; nothing in it is believed
  6  unexpected reply: not a reply this request can get (malformed, another message)
  7  network: cannot connect, time-out, connection closed, no discovery answer
  8  state file: missing (pair first), damaged, or cannot be written
Messages go to stderr; results (the port from discover, the bench report) to stdout.

The state file (INI, section [Phone], mode 0600: it holds the device secret):
  ServerId, Host, Port, DeviceId, DeviceName, Secret (64 hex digits), LastSequence.
  Each scan or ping stores LastSequence + 1 before it sends the request, so a number is used once
  even when the request or its reply is lost; the next request continues from the stored value.
  Concurrent qv-phone processes on one file take turns through "<file>.lock" beside it.

Several phones (for bench):
  The server accepts each sequence number of a device once, so concurrent phones must be different
  devices, each paired through a pairing window of its own (a window accepts one phone):
    for i in 1 2 3 4; do
      # open the server's pairing window (Add Device) and read its payload, then:
      qv-phone pair "$payload" --state phones/phone-$i.ini --device-id bench-phone-$i
    done
    qv-phone bench --state-dir phones --phones 4 --count 1000
  --state-dir DIR with --phones N uses DIR/phone-1.ini ... DIR/phone-N.ini; state files may also be
  listed by name instead. Without either, bench runs one phone on --state (or the default file).
)";
}

} // namespace qv
