#include "uPairingStore.h"

#include "uDurableFile.h"
#include "uHomePath.h"
#include "uIniFile.h"
#include "uQVCrypto.h"
#include "uSecretText.h"
#include "uText.h"

#include <cerrno>
#include <charconv>

namespace qv {
namespace {

constexpr std::string_view kFileName = ".quorvane_server_security.ini";
constexpr std::string_view kServerSection = "Server";
constexpr std::string_view kIdKey = "Id";
constexpr std::string_view kDevicePrefix = "Device.";
constexpr std::string_view kNameKey = "Name";
constexpr std::string_view kSecretKey = "Secret";
constexpr std::string_view kLastSequenceKey = "LastSequence";
// The file holds every device secret.
constexpr mode_t kFileMode = 0600;

bool IsHexOfLength(std::string_view text, std::size_t length) {
    if (text.size() != length)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

bool IsDeviceSection(std::string_view name) {
    return name.size() >= kDevicePrefix.size() &&
           AsciiEqualsIgnoreCase(name.substr(0, kDevicePrefix.size()), kDevicePrefix);
}

// A signed decimal 64-bit integer, blanks around it allowed; 0 for anything else.
std::int64_t ParseSequence(std::string_view text) {
    text = Trim(text);
    if (text.starts_with('+') && !text.starts_with("+-"))
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return 0;
    return value;
}

TIniImage ReadImage(const std::string& path) {
    std::string text;
    ReadOwnFileIfExists(path, text);
    return TIniImage::Parse(text);
}

} // namespace

void TPairingStore::RequireFileLock() const {
    switch (FFileLock.State()) {
    case flHeld:
        return;
    case flHeldElsewhere:
        throw EFileLockedError(FSettingsPath, FFileLock.Path());
    case flFailed:
        throw EFileError("Cannot lock", FFileLock.Path(), FFileLock.ErrorNumber());
    }
}

void TPairingStore::WriteImage(const std::string& path, const TIniImage& image) const {
    RequireFileLock();
    // Never through another user's link, nor over a file that would not be read back.
    RequireOwnFileOrNone(path);
    const std::string text = image.ToText(true);
    // A file the next start would refuse to read is never written: the write fails instead, and
    // the file on disk stays as it was.
    if (text.size() > kMaxOwnFileSize)
        throw EFileError("Cannot write", path, EFBIG);
    WriteFileDurably(path, text, kFileMode);
}

std::string TPairingStore::DefaultSettingsPath() {
    return HomeFilePath(kFileName);
}

TPairingStore::TPairingStore() : TPairingStore(DefaultSettingsPath()) {}

TPairingStore::TPairingStore(std::string settingsPath)
    : FSettingsPath(std::move(settingsPath)), FFileLock(FSettingsPath + ".lock") {
    std::lock_guard lock(FLock);
    Load();
}

void TPairingStore::Load() {
    FDevices.clear();
    TIniImage image = ReadImage(FSettingsPath);

    FServerId = Trim(image.ReadString(kServerSection, kIdKey, ""));
    if (!IsHexOfLength(FServerId, 32)) {
        FServerId = SecureRandomHex(16);
        image.WriteString(kServerSection, kIdKey, FServerId);
        WriteImage(FSettingsPath, image);
    }

    for (const TIniSection& section : image.Sections()) {
        if (!IsDeviceSection(section.Name()))
            continue;
        TPairedDevice device;
        device.DeviceId = section.Name().substr(kDevicePrefix.size());
        device.DeviceName = section.ReadString(kNameKey, "");
        device.SecretHex = section.ReadString(kSecretKey, "");
        device.LastSequence = ParseSequence(section.ReadString(kLastSequenceKey, ""));
        if (device.DeviceId.empty() || !IsHexOfLength(device.SecretHex, 64))
            continue;
        // A value the writer refuses (a CR inside a name or an id) would make every later save fail,
        // and with it every scan, ping and pairing: such a device is as malformed as one without a
        // secret.
        if (!IsWritableIniSectionName(section.Name()) || !IsWritableIniValue(device.DeviceName))
            continue;
        FDevices.insert_or_assign(device.DeviceId, std::move(device));
    }
}

void TPairingStore::Save() {
    // Read again so that whatever others keep in the file survives.
    TIniImage image = ReadImage(FSettingsPath);
    image.EraseSections([](const TIniSection& section) { return IsDeviceSection(section.Name()); });
    image.WriteString(kServerSection, kIdKey, FServerId);
    for (const auto& [id, device] : FDevices) {
        // A section of its own per device, even for ids that differ only in letter case.
        TIniSection& section = image.AddSection(std::string(kDevicePrefix) + id);
        section.WriteString(kNameKey, device.DeviceName);
        section.WriteString(kSecretKey, device.SecretHex);
        section.WriteString(kLastSequenceKey, std::to_string(device.LastSequence));
    }
    WriteImage(FSettingsPath, image);
}

bool TPairingStore::AuthenticateAndAdvance(const std::string& ADeviceId, std::int64_t ASequence,
                                           std::string_view ACanonicalMessage, std::string_view AProof,
                                           TPairedDevice& ADevice, std::string& AError) {
    AError.clear();
    ADevice = TPairedDevice{};
    std::lock_guard lock(FLock);
    const auto found = FDevices.find(ADeviceId);
    if (found == FDevices.end()) {
        AError = "unknown device";
        return false;
    }
    ADevice = found->second;
    // A replay is refused before any MAC is computed.
    if (ASequence <= ADevice.LastSequence) {
        AError = "sequence rejected";
        return false;
    }
    const TSecretText authKey = HmacSha256Hex(ADevice.SecretHex, AuthKeyLabel);
    const std::string expected = HmacSha256Hex(authKey, ACanonicalMessage);
    if (!ConstantTimeEquals(AsciiLowerCase(expected), AsciiLowerCase(AProof))) {
        AError = "authentication failed";
        return false;
    }
    ADevice.LastSequence = ASequence;
    found->second = ADevice;
    Save();
    return true;
}

void TPairingStore::AddOrReplaceDevice(const std::string& ADeviceId, const std::string& ADeviceName,
                                       const std::string& ASecretHex) {
    TPairedDevice device{ADeviceId, ADeviceName, AsciiLowerCase(ASecretHex), 0};
    // Refused here rather than in Save, where the entry would already be in memory and make every
    // later save fail.
    if (!IsWritableIniSectionName(std::string(kDevicePrefix) + device.DeviceId) ||
        !IsWritableIniValue(device.DeviceName) || !IsWritableIniValue(device.SecretHex))
        throw EIniFormatError("Device \"" + device.DeviceId +
                              "\" cannot be stored: its id or name holds a line break");
    std::lock_guard lock(FLock);
    FDevices.insert_or_assign(ADeviceId, std::move(device));
    Save();
}

void TPairingStore::ClearDevices() {
    std::lock_guard lock(FLock);
    FDevices.clear();
    Save();
}

int TPairingStore::DeviceCount() const {
    std::lock_guard lock(FLock);
    return static_cast<int>(FDevices.size());
}

bool TPairingStore::TryGetDevice(const std::string& ADeviceId, TPairedDevice& ADevice) const {
    ADevice = TPairedDevice{};
    std::lock_guard lock(FLock);
    const auto found = FDevices.find(ADeviceId);
    if (found == FDevices.end())
        return false;
    ADevice = found->second;
    return true;
}

} // namespace qv
