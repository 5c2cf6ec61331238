// An exclusive advisory lock (flock) on a lock file of its own, held for the life of the object:
// what keeps two processes from doing what only one may do (serve a home folder, write its security
// settings file). The kernel drops the lock when the process ends, however it ends, so a crash never
// leaves a lock behind that would keep the next start out.
//
// The lock file is created when missing (mode 0600) and removed by the holder when it lets go, so
// that a clean exit leaves nothing in the folder. Removing it is safe because a taker, once it holds
// the lock, checks that the path still names the file it locked; when the holder removed it in
// between, the taker tries again on the file now there. The descriptor is close-on-exec: a program
// started by the holder never inherits the lock.
//
// A lock on the data file itself would not do: the settings files are replaced by rename (see
// uDurableFile.h), and the lock would stay on the replaced file.
#pragma once

#include "uDurableFile.h"

#include <string>

namespace qv {

enum TFileLockState {
    flHeld,          // this object holds the lock
    flHeldElsewhere, // another open of the file holds it: another process, or another object here
    flFailed         // the file could not be opened or locked (ErrorNumber says why)
};

class TFileLock {
public:
    // Tries once, without waiting.
    explicit TFileLock(std::string path);
    // Held: removes the lock file, then lets go of the lock.
    ~TFileLock();

    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    TFileLockState State() const noexcept { return FState; }
    bool Held() const noexcept { return FState == flHeld; }
    // The errno of the failure when State() is flFailed; 0 otherwise.
    int ErrorNumber() const noexcept { return FErrorNumber; }
    const std::string& Path() const noexcept { return FPath; }

private:
    std::string FPath;
    int FFd = -1;
    TFileLockState FState = flFailed;
    int FErrorNumber = 0;
};

// Raised for a write that a file's lock forbids because another process holds it. The message
// names the file and says so, e.g.
// Cannot write "/home/ann/.quorvane_server_security.ini": another process holds its lock
// "/home/ann/.quorvane_server_security.ini.lock"
class EFileLockedError : public EFileError {
public:
    EFileLockedError(const std::string& path, const std::string& lockPath);
};

} // namespace qv
