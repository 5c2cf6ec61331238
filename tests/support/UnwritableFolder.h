// Makes a folder refuse new files for the lifetime of the guard.
//
// Tests often run as root, and root ignores permission bits, so chmod alone proves nothing there.
// As root the folder gets the immutable attribute instead (Linux, needs CAP_LINUX_IMMUTABLE and a file
// system that supports it); as another user it loses its write bits. Engaged() says whether either
// worked, so a test can skip honestly instead of passing without having tested anything.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <string>

namespace qv::testing {

class TUnwritableFolder {
public:
    explicit TUnwritableFolder(std::string path) : FPath(std::move(path)) {
        if (::geteuid() != 0) {
            FChmodded = ::chmod(FPath.c_str(), 0555) == 0;
            return;
        }
#ifdef __linux__
        FFd = ::open(FPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (FFd >= 0 && ::ioctl(FFd, FS_IOC_GETFLAGS, &flags) == 0) {
            const int immutable = flags | FS_IMMUTABLE_FL;
            FImmutable = ::ioctl(FFd, FS_IOC_SETFLAGS, &immutable) == 0;
            FOldFlags = flags;
        }
#endif
    }
    TUnwritableFolder(const TUnwritableFolder&) = delete;
    TUnwritableFolder& operator=(const TUnwritableFolder&) = delete;
    ~TUnwritableFolder() {
        Release();
    }

    bool Engaged() const {
        return FChmodded || FImmutable;
    }
    const char* How() const {
        return FImmutable ? "immutable attribute" : "mode 0555";
    }

    void Release() {
        if (FChmodded)
            ::chmod(FPath.c_str(), 0755);
        FChmodded = false;
#ifdef __linux__
        if (FImmutable)
            ::ioctl(FFd, FS_IOC_SETFLAGS, &FOldFlags);
        FImmutable = false;
#endif
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }

private:
    std::string FPath;
    int FFd = -1;
    int FOldFlags = 0;
    bool FChmodded = false;
    bool FImmutable = false;
};

} // namespace qv::testing
