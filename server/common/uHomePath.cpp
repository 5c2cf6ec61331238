/*
 * Looks up the user's home directory, environment first and user database second, and builds
 * settings paths on it.
 */
#include "uHomePath.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace qv {

std::string HomeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A zero return with found still null means no entry.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string HomeFilePath(std::string_view fileName) {
    std::string path = HomeDirectory();
    if (path.empty())
        return std::string(fileName);
    if (path.back() != '/')
        path += '/';
    path += fileName;
    return path;
}

} // namespace qv
