// The phones this server trusts and its own identity, kept in the security settings file
// ".quorvane_server_security.ini" in the home directory.
//
// Every public operation may be called from any thread and holds the store's lock for its whole run,
// file I/O included, so that checking and advancing a sequence number is one step: two messages with
// the same sequence number can never both be accepted, not even across a restart, since an accepted
// number is on the disk before AuthenticateAndAdvance returns true.
//
// The file holds the device secrets: it is written with mode 0600 from its first byte on and is
// replaced atomically (see uDurableFile.h), so a crash in the middle of a save keeps the server id
// and every pairing.
//
// Errors of the file layer raise EFileError (uDurableFile.h), whose message names the file and the
// system's reason. Changes made in memory before a failed write stay in force for the run.
//
// One writer per file: a store takes an advisory lock on the lock file beside the settings file
// ("<file>.lock", see uFileLock.h) before it reads, and holds it for its life. A store that could
// not take it (another process, or another store of this process, holds it) reads the file as
// usual but never writes it: every write raises EFileLockedError (EFileError::Path the settings
// file, the message naming both files) instead, or the EFileError of why the lock file could not
// be made. It never tries again later either: what it read may since have been overwritten, and
// writing it back would lose the other writer's pairings and let sequence numbers go backwards.
#pragma once

#include "uFileLock.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace qv {

class TIniImage;

// One paired phone, copied by value. Empty: three empty texts and LastSequence 0.
struct TPairedDevice {
    std::string DeviceId;
    std::string DeviceName;
    std::string SecretHex;         // 64 hex digits
    std::int64_t LastSequence = 0; // highest sequence number accepted from the phone

    bool operator==(const TPairedDevice&) const = default;
};

class TPairingStore {
public:
    // The file in the home directory ($HOME, else the user database). Loads it; generates and writes
    // a new server id when the stored one is missing or malformed. Raises EFileError (and
    // ESecureRandomError) on failure.
    TPairingStore();
    // The same for a file elsewhere (tests, benchmarks, tools).
    explicit TPairingStore(std::string settingsPath);
    // Writes nothing: every change was written when it was made.
    ~TPairingStore() = default;

    TPairingStore(const TPairingStore&) = delete;
    TPairingStore& operator=(const TPairingStore&) = delete;

    // Checks one message: the device (exact id), then ASequence above its LastSequence, then AProof
    // (hex, either case) against HMAC(HMAC(secret, AuthKeyLabel), ACanonicalMessage). On success the
    // new sequence number is recorded and written to the disk before true is returned. Otherwise
    // AError is "unknown device", "sequence rejected" or "authentication failed" and nothing changes.
    // ADevice receives a copy of the stored record (with the new sequence number on success).
    [[nodiscard]] bool AuthenticateAndAdvance(const std::string& ADeviceId, std::int64_t ASequence,
                                              std::string_view ACanonicalMessage, std::string_view AProof,
                                              TPairedDevice& ADevice, std::string& AError);

    // Stores the phone with LastSequence 0 (the secret in lowercase), replacing an entry with the same
    // id, and writes the file. The caller has validated the arguments. A device id or name that could
    // not be written to the file as it stands (a line break, blanks at the ends of the id) raises
    // std::invalid_argument before anything changes.
    void AddOrReplaceDevice(const std::string& ADeviceId, const std::string& ADeviceName,
                            const std::string& ASecretHex);

    // Removes every phone and writes the file (which keeps its Server section and foreign sections).
    void ClearDevices();

    int DeviceCount() const;

    // True and a copy of the entry when the id is stored; false and an empty record otherwise.
    bool TryGetDevice(const std::string& ADeviceId, TPairedDevice& ADevice) const;

    // 32 hex digits; fixed from the end of construction on, so read without the lock.
    const std::string& ServerId() const noexcept { return FServerId; }
    const std::string& SettingsPath() const noexcept { return FSettingsPath; }

    // ".quorvane_server_security.ini" in the home directory.
    static std::string DefaultSettingsPath();

    // Whether this store holds the lock of its file, and so may write it.
    bool HoldsFileLock() const noexcept { return FFileLock.Held(); }
    // Raises what a write would raise when this store does not hold its file's lock: for a server,
    // which must save every accepted message, a store that cannot write is a start that failed.
    void RequireFileLock() const;

private:
    void Load();
    void Save();
    // Every write of the file goes through here; refused without the lock.
    void WriteImage(const std::string& path, const TIniImage& image) const;

    std::map<std::string, TPairedDevice> FDevices;
    mutable std::mutex FLock;
    std::string FServerId;
    std::string FSettingsPath;
    // Taken before the first read, in the constructor.
    TFileLock FFileLock;
};

} // namespace qv
