// Helpers shared by the pairing store tests: a home folder of their own, proofs computed the way a
// phone computes them, and the file's identity to tell a rewrite from no write.
#pragma once

#include "TempFolder.h"
#include "uPairingStore.h"
#include "uQVCrypto.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace qv::testing {

inline const std::string kBom = "\xEF\xBB\xBF";
inline const std::string kFileName = ".quorvane_server_security.ini";

inline const std::string kSecretA = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
inline const std::string kSecretB = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// The phone's proof: HMAC keyed by HMAC(secret, "QV3-AUTH-KEY"), in lowercase hex.
inline std::string PhoneProof(const std::string& secretHex, const std::string& canonical) {
    return HmacSha256Hex(HmacSha256Hex(secretHex, "QV3-AUTH-KEY"), canonical);
}

inline std::string CanonicalFor(std::int64_t sequence) {
    return "QV3|DATA|server|phone|" + std::to_string(sequence) + "|PASTE";
}

// A rewrite replaces the file by rename, so the inode changes; the contents may not.
struct TFileIdentity {
    ino_t inode = 0;
    std::string contents;
    bool operator==(const TFileIdentity&) const = default;
};

inline TFileIdentity IdentityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {st.st_ino, ReadAll(path)};
}

inline std::string DeviceSection(const std::string& id, const std::string& name, const std::string& secret,
                                 const std::string& lastSequence) {
    return "[Device." + id + "]\nName=" + name + "\nSecret=" + secret + "\nLastSequence=" + lastSequence +
           "\n\n";
}

} // namespace qv::testing
