// Settings files that are not the user's own, made for real at a path: another user's file or link
// (owned by "nobody", so these need root, as the CI runs), a file others may write to, a FIFO, a
// link to a device, a file over the size cap, and the user's own link to the user's own file.
// The readers of the settings files share the table, each checking its own consequences.
#pragma once

#include "TempFolder.h"
#include "uDurableFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace qv::testing {

enum class TPlanted : unsigned char {
    ptLinkToForeignFile,
    ptForeignFile,
    ptWritableByAll,
    ptFifo,
    ptLinkToDevZero,
    ptOverTheCap,
    ptForeignLinkToOwnFile,
    ptOwnLinkToOwnFile,
};

struct TPlantedCase {
    const char* Name;
    TPlanted Kind;
    std::optional<TFileDistrust> Refused; // nothing: the file is read
    bool NeedsRoot;                       // another user's file can only be made by root
};

inline void PrintTo(const TPlantedCase& c, std::ostream* os) {
    *os << c.Name;
}

inline const TPlantedCase kPlantedCases[] = {
    {"LinkToAnotherUsersFile", TPlanted::ptLinkToForeignFile, TFileDistrust::fdForeignOwner, true},
    {"AnotherUsersFile", TPlanted::ptForeignFile, TFileDistrust::fdForeignOwner, true},
    {"Mode0666", TPlanted::ptWritableByAll, TFileDistrust::fdWritableByOthers, false},
    {"Fifo", TPlanted::ptFifo, TFileDistrust::fdNotRegular, false},
    {"LinkToDevZero", TPlanted::ptLinkToDevZero, TFileDistrust::fdNotRegular, false},
    {"OverTheCap", TPlanted::ptOverTheCap, TFileDistrust::fdTooLarge, false},
    {"AnotherUsersLinkToOwnFile", TPlanted::ptForeignLinkToOwnFile, TFileDistrust::fdForeignLink, true},
    {"OwnLinkToOwnFile", TPlanted::ptOwnLinkToOwnFile, std::nullopt, false},
};

// The uid and gid of "nobody", or nothing when the tests cannot hand files to another user.
inline std::optional<std::pair<uid_t, gid_t>> OtherUser() {
    if (::geteuid() != 0)
        return std::nullopt;
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0)
        return std::nullopt;
    return std::make_pair(nobody->pw_uid, nobody->pw_gid);
}

// Puts the case at `path` (its link targets in `elsewhere`), with `contents` as the text that a
// reader would find there if it read it. Raises when the system refuses a step.
inline void Plant(const TPlantedCase& c, const std::string& path, const std::string& elsewhere,
                  const std::string& contents) {
    const auto fail = [&](const char* step) {
        throw std::runtime_error(std::string(step) + " failed for " + path);
    };
    const auto writeFile = [&](const std::string& file, const std::string& text, mode_t mode) {
        WriteAll(file, text);
        if (::chmod(file.c_str(), mode) != 0)
            fail("chmod");
    };
    const auto other = OtherUser();
    const std::string target = elsewhere + "/target.ini";
    switch (c.Kind) {
    case TPlanted::ptLinkToForeignFile:
        writeFile(target, contents, 0600);
        if (!other || ::chown(target.c_str(), other->first, other->second) != 0)
            fail("chown");
        if (::symlink(target.c_str(), path.c_str()) != 0)
            fail("symlink");
        return;
    case TPlanted::ptForeignFile:
        writeFile(path, contents, 0600);
        if (!other || ::chown(path.c_str(), other->first, other->second) != 0)
            fail("chown");
        return;
    case TPlanted::ptWritableByAll:
        writeFile(path, contents, 0666);
        return;
    case TPlanted::ptFifo:
        if (::mkfifo(path.c_str(), 0600) != 0)
            fail("mkfifo");
        return;
    case TPlanted::ptLinkToDevZero:
        if (::symlink("/dev/zero", path.c_str()) != 0)
            fail("symlink");
        return;
    case TPlanted::ptOverTheCap: {
        std::string big = contents;
        big.append(kMaxOwnFileSize + 1 - std::min(big.size(), kMaxOwnFileSize), ';');
        writeFile(path, big, 0600);
        return;
    }
    case TPlanted::ptForeignLinkToOwnFile:
        writeFile(target, contents, 0600);
        if (::symlink(target.c_str(), path.c_str()) != 0)
            fail("symlink");
        if (!other || ::lchown(path.c_str(), other->first, other->second) != 0)
            fail("lchown");
        return;
    case TPlanted::ptOwnLinkToOwnFile:
        writeFile(target, contents, 0600);
        if (::symlink(target.c_str(), path.c_str()) != 0)
            fail("symlink");
        return;
    }
}

// Runs `step` with a deadline. A reader that blocks on a FIFO is let go by opening the FIFO's
// other end, so a hang shows as a failed case rather than a stuck test binary.
template <typename TStep>
bool FinishesInTime(const std::string& path, TStep step,
                    std::chrono::seconds deadline = std::chrono::seconds(20)) {
    auto running = std::async(std::launch::async, step);
    if (running.wait_for(deadline) == std::future_status::ready) {
        running.get();
        return true;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    running.wait();
    return false;
}

} // namespace qv::testing
