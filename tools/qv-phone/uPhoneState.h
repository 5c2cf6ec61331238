// The phone's own state: which server it paired with, where that server was last seen, its device
// id and secret, and the last sequence number it used. One INI file per phone, section [Phone]:
//
//   ServerId=<32 hex digits>     DeviceId=<8..128 identifier characters>
//   Host=<address or host name>  DeviceName=<UTF-8 name>
//   Port=<1..65535>              Secret=<64 hex digits>
//   LastSequence=<0 or more>
//
// The file holds the device secret, so it is replaced durably and is owner-only (0600) from its
// first byte, whatever the umask. Read-modify-write steps (taking sequence numbers, storing a new
// address) hold an exclusive lock on "<file>.lock" beside it, so that several phone processes that
// share one state file never take the same sequence number twice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::string_view kPhoneStateSection = "Phone";
inline constexpr std::string_view kPhoneStateFolder = ".qv-phone";
inline constexpr std::string_view kPhoneStateFileName = "phone.ini";

struct TPhoneState {
    std::string ServerId;
    std::string Host;
    int Port = 0;
    std::string DeviceId;
    std::string DeviceName;
    std::string SecretHex;
    std::int64_t LastSequence = 0;
};

// "<home>/.qv-phone/phone.ini"; empty when there is no home directory.
std::string DefaultPhoneStatePath();
// The same under a given home directory.
std::string PhoneStatePathIn(std::string_view home);

// The text of the file, and back. FromText is false (with the key named) for a missing or malformed
// value, so a damaged file is never half used.
std::string PhoneStateToText(const TPhoneState& state);
[[nodiscard]] bool PhoneStateFromText(std::string_view text, TPhoneState& state, std::string& error);

// False with a sentence when the file is missing ("no phone state at ...: pair first"), unreadable or
// invalid.
[[nodiscard]] bool LoadPhoneState(const std::string& path, TPhoneState& state, std::string& error);

// Replaces the whole file (the folder is created owner-only when it is missing). Used by pairing.
[[nodiscard]] bool SavePhoneState(const std::string& path, const TPhoneState& state, std::string& error);

// Under the lock: reads the file, takes `count` sequence numbers after the stored last one, and
// stores the last of them before returning, so the numbers are used up even when the request that
// carries them never arrives. `first` is the first number taken; `state` is the file after the step.
[[nodiscard]] bool ReservePhoneSequences(const std::string& path, std::int64_t count, std::int64_t& first,
                                         TPhoneState& state, std::string& error);

// Under the lock: stores a new server address and port (after a discovery answer).
[[nodiscard]] bool UpdatePhoneAddress(const std::string& path, std::string_view host, int port,
                                      std::string& error);

} // namespace qv
