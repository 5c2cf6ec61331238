#include "uInstancePlace.h"

#include "uHomePath.h"
#include "uQVCrypto.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace qv {
namespace {

constexpr const char* kRuntimePrefix = "quorvane-server-";
constexpr const char* kHomeLockName = ".quorvane_server.lock";
constexpr const char* kHomeSocketName = ".quorvane_server.sock";
// 64 bits of the digest: enough to tell apart the home folders of one user.
constexpr std::size_t kDigestDigits = 16;

std::string Joined(std::string folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    if (folder.back() != '/') {
        folder += '/';
    }
    return folder + name;
}

// The home folder as the file system knows it; as given when it cannot be resolved (it may not
// exist yet: the start then fails at the settings files, with their reason).
std::string RealPathOf(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
}

} // namespace

bool IsUsableRuntimeDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && path.front() == '/' && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

TInstancePlace InstancePlaceFor(const std::string& homeDirectory, const std::string& runtimeDirectory) {
    if (IsUsableRuntimeDirectory(runtimeDirectory)) {
        const std::string digest =
            BytesToHex(Sha256Digest(RealPathOf(homeDirectory))).substr(0, kDigestDigits);
        const std::string stem = Joined(runtimeDirectory, kRuntimePrefix + digest);
        return {stem + ".lock", stem + ".sock"};
    }
    return {Joined(homeDirectory, kHomeLockName), Joined(homeDirectory, kHomeSocketName)};
}

TInstancePlace CurrentInstancePlace() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return InstancePlaceFor(HomeDirectory(), runtime != nullptr ? runtime : "");
}

} // namespace qv
