#include "uPhoneState.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>

#include "uDurableFile.h"
#include "uHomePath.h"
#include "uIniFile.h"
#include "uPairingPayload.h"
#include "uProtocolGrammar.h"
#include "uSystemError.h"
#include "uText.h"

namespace qv {
namespace {

constexpr std::string_view kKeyServerId = "ServerId";
constexpr std::string_view kKeyHost = "Host";
constexpr std::string_view kKeyPort = "Port";
constexpr std::string_view kKeyDeviceId = "DeviceId";
constexpr std::string_view kKeyDeviceName = "DeviceName";
constexpr std::string_view kKeySecret = "Secret";
constexpr std::string_view kKeyLastSequence = "LastSequence";

// The secret makes the file as sensitive as a password.
constexpr mode_t kStateFileMode = 0600;
constexpr mode_t kStateFolderMode = 0700;

// Creates the file's own folder when it is missing (one level: a mistyped deeper path is an error,
// not a tree to build).
bool EnsureFolder(const std::string& path, std::string& error) {
    const std::string folder = FolderOf(path);
    if (::mkdir(folder.c_str(), kStateFolderMode) == 0 || errno == EEXIST)
        return true;
    error = "cannot create the folder \"" + folder + "\": " + SystemErrorText(errno);
    return false;
}

// An exclusive advisory lock on "<path>.lock", held for the lifetime of the object. The state file
// itself is replaced by rename, so a lock on it would guard an inode that is gone after the first
// write; the lock file is never replaced.
class TStateLock {
public:
    explicit TStateLock(const std::string& statePath) : FPath(statePath + ".lock") {
        FFd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kStateFileMode);
        if (FFd < 0) {
            FError = "cannot open the lock file \"" + FPath + "\": " + SystemErrorText(errno);
            return;
        }
        while (::flock(FFd, LOCK_EX) != 0) {
            if (errno == EINTR)
                continue;
            FError = "cannot lock \"" + FPath + "\": " + SystemErrorText(errno);
            ::close(FFd);
            FFd = -1;
            return;
        }
    }
    TStateLock(const TStateLock&) = delete;
    TStateLock& operator=(const TStateLock&) = delete;
    ~TStateLock() {
        if (FFd >= 0)
            ::close(FFd); // closing the last descriptor releases the lock
    }
    bool Held() const { return FFd >= 0; }
    const std::string& Error() const { return FError; }

private:
    std::string FPath;
    std::string FError;
    int FFd = -1;
};

bool WriteState(const std::string& path, const TPhoneState& state, std::string& error) {
    try {
        WriteFileDurably(path, PhoneStateToText(state), kStateFileMode);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

bool Fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

std::string Missing(std::string_view key) {
    return "the key " + std::string(key) + " is missing";
}
std::string Invalid(std::string_view key, std::string_view what) {
    return "the key " + std::string(key) + " must be " + std::string(what);
}

} // namespace

std::string PhoneStatePathIn(std::string_view home) {
    if (home.empty())
        return {};
    std::string path(home);
    if (path.back() != '/')
        path.push_back('/');
    return path + std::string(kPhoneStateFolder) + "/" + std::string(kPhoneStateFileName);
}

std::string DefaultPhoneStatePath() {
    return PhoneStatePathIn(HomeDirectory());
}

std::string PhoneStateToText(const TPhoneState& state) {
    TIniImage image;
    const auto put = [&image](std::string_view key, std::string_view value) {
        image.WriteString(kPhoneStateSection, key, value);
    };
    put(kKeyServerId, state.ServerId);
    put(kKeyHost, state.Host);
    put(kKeyPort, std::to_string(state.Port));
    put(kKeyDeviceId, state.DeviceId);
    put(kKeyDeviceName, state.DeviceName);
    put(kKeySecret, state.SecretHex);
    put(kKeyLastSequence, std::to_string(state.LastSequence));
    return image.ToText(false);
}

bool PhoneStateFromText(std::string_view text, TPhoneState& state, std::string& error) {
    state = {};
    const TIniImage image = TIniImage::Parse(text);
    const auto find = [&image](std::string_view key) { return image.Find(kPhoneStateSection, key); };

    TPhoneState read;
    const std::optional<std::string> serverId = find(kKeyServerId);
    if (!serverId)
        return Fail(error, Missing(kKeyServerId));
    if (!IsHexField(*serverId, kServerIdHexLength))
        return Fail(error, Invalid(kKeyServerId, "32 hex digits"));
    read.ServerId = *serverId;

    const std::optional<std::string> host = find(kKeyHost);
    if (!host)
        return Fail(error, Missing(kKeyHost));
    if (host->empty() || host->find_first_of(" \t") != std::string::npos)
        return Fail(error, Invalid(kKeyHost, "an address or host name"));
    read.Host = *host;

    const std::optional<std::string> port = find(kKeyPort);
    std::int64_t portValue = 0;
    if (!port)
        return Fail(error, Missing(kKeyPort));
    if (!ParseDecimal(*port, 1, 65535, portValue))
        return Fail(error, Invalid(kKeyPort, "a decimal number from 1 to 65535"));
    read.Port = static_cast<int>(portValue);

    const std::optional<std::string> deviceId = find(kKeyDeviceId);
    if (!deviceId)
        return Fail(error, Missing(kKeyDeviceId));
    if (!IsIdentifierField(*deviceId))
        return Fail(error, Invalid(kKeyDeviceId, "8 to 128 characters of A-Z, a-z, 0-9, - and _"));
    read.DeviceId = *deviceId;

    read.DeviceName = find(kKeyDeviceName).value_or(std::string());

    const std::optional<std::string> secret = find(kKeySecret);
    if (!secret)
        return Fail(error, Missing(kKeySecret));
    if (!IsHexField(*secret, kPairingSecretHexLength))
        return Fail(error, Invalid(kKeySecret, "64 hex digits"));
    read.SecretHex = *secret;

    const std::optional<std::string> last = find(kKeyLastSequence);
    if (!last)
        return Fail(error, Missing(kKeyLastSequence));
    if (!ParseDecimal(*last, 0, std::numeric_limits<std::int64_t>::max(), read.LastSequence))
        return Fail(error, Invalid(kKeyLastSequence, "a decimal number of 0 or more"));

    state = std::move(read);
    error.clear();
    return true;
}

bool LoadPhoneState(const std::string& path, TPhoneState& state, std::string& error) {
    state = {};
    std::string text;
    try {
        if (!ReadFileIfExists(path, text)) {
            error = "no phone state at \"" + path + "\": pair first (qv-phone pair \"<payload>\")";
            return false;
        }
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    std::string detail;
    if (!PhoneStateFromText(text, state, detail)) {
        error = "the phone state \"" + path + "\" is damaged: " + detail;
        return false;
    }
    return true;
}

bool SavePhoneState(const std::string& path, const TPhoneState& state, std::string& error) {
    if (!EnsureFolder(path, error))
        return false;
    TStateLock lock(path);
    if (!lock.Held())
        return Fail(error, lock.Error());
    return WriteState(path, state, error);
}

bool ReservePhoneSequences(const std::string& path, std::int64_t count, std::int64_t& first,
                           TPhoneState& state, std::string& error) {
    first = 0;
    if (count < 1)
        return Fail(error, "at least one sequence number must be taken");
    // A phone that never paired hears "pair first", not a complaint about the lock file.
    if (!LoadPhoneState(path, state, error))
        return false;
    TStateLock lock(path);
    if (!lock.Held())
        return Fail(error, lock.Error());
    if (!LoadPhoneState(path, state, error)) // again, under the lock
        return false;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (state.LastSequence > kMax - count)
        return Fail(error, "the sequence numbers of this device are used up: pair it again");
    first = state.LastSequence + 1;
    state.LastSequence += count;
    if (!WriteState(path, state, error)) {
        first = 0;
        return false;
    }
    return true;
}

bool UpdatePhoneAddress(const std::string& path, std::string_view host, int port, std::string& error) {
    TPhoneState state;
    if (!LoadPhoneState(path, state, error))
        return false;
    TStateLock lock(path);
    if (!lock.Held())
        return Fail(error, lock.Error());
    if (!LoadPhoneState(path, state, error)) // again, under the lock
        return false;
    state.Host = host;
    state.Port = port;
    return WriteState(path, state, error);
}

} // namespace qv
