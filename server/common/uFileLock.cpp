#include "uFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv {
namespace {

// Each retry means the holder removed the file between our open and our lock: that happens once
// per holder that exits, so a handful of retries only ends for a folder that something keeps
// churning.
constexpr int kAttempts = 16;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

TFileLock::TFileLock(std::string path) : FPath(std::move(path)) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // O_NOFOLLOW: a link planted at the path must not make us create or lock a file elsewhere.
        const int fd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            FErrorNumber = errno;
            return;
        }
        int rc = 0;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                FState = flHeldElsewhere;
            } else {
                FErrorNumber = error;
            }
            return;
        }
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd, &locked) == 0 && ::stat(FPath.c_str(), &named) == 0 && SameFile(locked, named)) {
            FFd = fd;
            FState = flHeld;
            return;
        }
        ::close(fd);
    }
    FErrorNumber = EAGAIN;
}

TFileLock::~TFileLock() {
    if (FFd < 0) {
        return;
    }
    // Removed while still locked: a taker that opened the old file finds it gone and tries anew.
    ::unlink(FPath.c_str());
    ::close(FFd);
}

EFileLockedError::EFileLockedError(const std::string& path, const std::string& lockPath)
    : EFileError(TWholeMessage{},
                 "Cannot write \"" + path + "\": another process holds its lock \"" + lockPath + "\"", path,
                 EWOULDBLOCK) {}

} // namespace qv
