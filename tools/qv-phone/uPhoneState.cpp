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
[[nodiscard]] bool EnsureFolder(const std::string& path, std::string& error) {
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
    // Check Held() after construction: the constructor reports failure through Error(), not by
    // throwing. Each object opens the lock file itself, and flock treats separate opens as
    // separate owners, so a second TStateLock on the same path inside a holder would wait forever.
    explicit TStateLock(const std::string& statePath) : FPath(statePath + ".lock") {
        FFd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kStateFileMode);
        if (FFd < 0) {
            FError = "cannot open the lock file \"" + FPath + "\": " + SystemErrorText(errno);
            return;
        }
        // Blocks until the other holder lets go; a signal that interrupts the wait only restarts
        // it.
        while (::flock(FFd, LOCK_EX) != 0) {
            if (errno == EINTR)
                continue;
            FError = "cannot lock \"" + FPath + "\": " + SystemErrorText(errno);
            ::close(FFd);
            // Marks the lock as not held and keeps the destructor from closing the descriptor a
            // second time.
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

[[nodiscard]] bool WriteState(const std::string& path, const TPhoneState& state, std::string& error) {
    try {
        WriteFileDurably(path, PhoneStateToText(state), kStateFileMode);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

[[nodiscard]] bool Fail(std::string& error, std::string text) {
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

// A home of "/home/a" and one of "/home/a/" both give "/home/a/.qv-phone/phone.ini". An empty home
// gives an empty path, not one that starts at the root.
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

// Writes the values unchecked. The rules are in PhoneStateFromText, so a state with Port 0, for
// example, would be written here but refused at the next load.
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

    // A key that must be there with a value `valid` accepts, described by `expected` when it is not.
    const auto take = [&](std::string_view key, std::string_view expected, const auto& valid,
                          std::string& value) {
        std::optional<std::string> found = find(key);
        if (!found)
            return Fail(error, Missing(key));
        if (!valid(*found))
            return Fail(error, Invalid(key, expected));
        value = std::move(*found);
        return true;
    };
    const auto hex = [](std::size_t length) {
        return [length](const std::string& value) { return IsHexField(value, length); };
    };
    const auto decimal = [](std::int64_t low, std::int64_t high, std::int64_t& number) {
        return
            [low, high, &number](const std::string& value) { return ParseDecimal(value, low, high, number); };
    };
    const auto hostName = [](const std::string& value) {
        return !value.empty() && value.find_first_of(" \t") == std::string::npos;
    };
    const auto identifier = [](const std::string& value) { return IsIdentifierField(value); };

    TPhoneState read;
    std::int64_t port = 0;
    std::string numberText; // the port and the sequence are kept as numbers
    constexpr std::int64_t kMaxSequence = std::numeric_limits<std::int64_t>::max();
    if (!take(kKeyServerId, "32 hex digits", hex(kServerIdHexLength), read.ServerId) ||
        !take(kKeyHost, "an address or host name", hostName, read.Host) ||
        !take(kKeyPort, "a decimal number from 1 to 65535", decimal(1, 65535, port), numberText) ||
        !take(kKeyDeviceId, "8 to 128 characters of A-Z, a-z, 0-9, - and _", identifier, read.DeviceId) ||
        !take(kKeySecret, "64 hex digits", hex(kPairingSecretHexLength), read.SecretHex) ||
        !take(kKeyLastSequence, "a decimal number of 0 or more", decimal(0, kMaxSequence, read.LastSequence),
              numberText))
        return false;
    read.Port = static_cast<int>(port);
    read.DeviceName = find(kKeyDeviceName).value_or(std::string());

    state = std::move(read);
    error.clear();
    return true;
}

bool LoadPhoneState(const std::string& path, TPhoneState& state, std::string& error) {
    state = {};
    std::string text;
    try {
        // A missing file is told apart from an unreadable one: false leads to the advice to pair,
        // while an exception carries its own text.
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
    // The folder must exist before the lock is taken, because the lock file lies in it.
    if (!EnsureFolder(path, error))
        return false;
    TStateLock lock(path);
    if (!lock.Held())
        return Fail(error, lock.Error());
    return WriteState(path, state, error);
}

namespace {

// Changes the stored state under its lock: `change` edits the state as read under the lock (false
// with the error leaves the file as it is), and the result is written back. The state is read once
// before the lock too, so that a phone that never paired hears "pair first", not a complaint about
// the lock file.
template <class TChange>
[[nodiscard]] bool ChangeState(const std::string& path, TPhoneState& state, std::string& error,
                               const TChange& change) {
    if (!LoadPhoneState(path, state, error))
        return false;
    TStateLock lock(path);
    if (!lock.Held())
        return Fail(error, lock.Error());
    if (!LoadPhoneState(path, state, error) || !change(state))
        return false;
    return WriteState(path, state, error);
}

} // namespace

bool ReservePhoneSequences(const std::string& path, std::int64_t count, std::int64_t& first,
                           TPhoneState& state, std::string& error) {
    first = 0;
    if (count < 1)
        return Fail(error, "at least one sequence number must be taken");
    std::int64_t reserved = 0;
    const bool written = ChangeState(path, state, error, [&](TPhoneState& locked) {
        constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
        if (locked.LastSequence > kMax - count)
            return Fail(error, "the sequence numbers of this device are used up: pair it again");
        reserved = locked.LastSequence + 1;
        locked.LastSequence += count;
        return true;
    });
    if (written)
        first = reserved;
    return written;
}

bool UpdatePhoneAddress(const std::string& path, std::string_view host, int port, std::string& error) {
    TPhoneState state;
    return ChangeState(path, state, error, [&](TPhoneState& locked) {
        locked.Host = host;
        locked.Port = port;
        return true;
    });
}

} // namespace qv
