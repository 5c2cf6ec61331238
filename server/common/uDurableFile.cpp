#include "uDurableFile.h"
#include "uSystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qv {
namespace {

constexpr std::string_view kCannotRead = "Cannot read";
constexpr std::string_view kCannotWrite = "Cannot write";

[[noreturn]] void Fail(std::string_view action, const std::string& path, int errorNumber) {
    throw EFileError(action, path, errorNumber);
}

// Closes the descriptor and removes the temporary file unless the rename has consumed it.
class TTemporaryFile {
public:
    TTemporaryFile(int fd, std::string path) : FFd(fd), FPath(std::move(path)) {}
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;
    ~TTemporaryFile() {
        if (FFd >= 0)
            ::close(FFd);
        if (!FRenamed)
            ::unlink(FPath.c_str());
    }
    int Fd() const { return FFd; }
    const std::string& Path() const { return FPath; }
    // close() can report a deferred write error (network file systems), so it is checked.
    int Close() {
        const int rc = ::close(FFd);
        FFd = -1;
        return rc;
    }
    void MarkRenamed() { FRenamed = true; }

private:
    int FFd;
    std::string FPath;
    bool FRenamed = false;
};

} // namespace

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

namespace {

// Replacing a symbolic link by rename would turn it into a plain file; write where it points.
std::string ResolveLink(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real)
        Fail(kCannotWrite, path, errno);
    return real.get();
}

int SyncToDisk(int fd) {
#ifdef __APPLE__
    // fsync on macOS stops at the drive's cache; F_FULLFSYNC asks the drive to flush it too.
    if (::fcntl(fd, F_FULLFSYNC) == 0)
        return 0;
#endif
    return ::fsync(fd);
}

void WriteAll(int fd, std::string_view contents, const std::string& path) {
    while (!contents.empty()) {
        const ssize_t n = ::write(fd, contents.data(), contents.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(kCannotWrite, path, errno);
        }
        contents.remove_prefix(static_cast<std::size_t>(n));
    }
}

TTemporaryFile CreateTemporaryBeside(const std::string& target, mode_t mode) {
    static std::atomic<unsigned long> counter{0};
    const std::string prefix = target + "." + std::to_string(::getpid()) + ".";
    // A name can only be taken by a leftover of a crashed process that had the same pid.
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = prefix + std::to_string(counter.fetch_add(1)) + ".tmp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return TTemporaryFile(fd, std::move(name));
        if (errno != EEXIST)
            Fail(kCannotWrite, target, errno);
    }
    Fail(kCannotWrite, target, EEXIST);
}

void SyncFolder(const std::string& folder, const std::string& target) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        Fail(kCannotWrite, target, errno);
    const int rc = SyncToDisk(fd);
    const int syncError = errno;
    ::close(fd);
    // Some file systems cannot flush a folder; the rename is as durable there as it gets.
    if (rc != 0 && syncError != EINVAL && syncError != ENOTSUP)
        Fail(kCannotWrite, target, syncError);
}

} // namespace

EFileError::EFileError(std::string_view action, std::string path, int errorNumber)
    : std::runtime_error(std::string(action) + " \"" + path + "\": " + SystemErrorText(errorNumber)),
      FPath(std::move(path)), FErrorNumber(errorNumber) {}

EFileError::EFileError(TWholeMessage, const std::string& message, std::string path, int errorNumber)
    : std::runtime_error(message), FPath(std::move(path)), FErrorNumber(errorNumber) {}

namespace {

// Reads an open file to its end into `contents` and closes it; 0, or the errno of the failure
// (contents then emptied), or EFBIG when it holds more than `cap` bytes.
int ReadToEndAndClose(int fd, std::string& contents, std::size_t cap) {
    contents.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || contents.size() + static_cast<std::size_t>(n) > cap) {
            const int readError = n < 0 ? errno : EFBIG;
            ::close(fd);
            contents.clear();
            return readError;
        }
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return 0;
}

// Reads the whole file into `contents`; 0, or the errno of the failure (contents then emptied).
int ReadAllOf(const std::string& path, std::string& contents) {
    contents.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    return ReadToEndAndClose(fd, contents, contents.max_size());
}

} // namespace

EUntrustedFileError::EUntrustedFileError(std::string path, TFileDistrust distrust)
    : EFileError(TWholeMessage{}, "Not using \"" + path + "\": " + DistrustText(distrust), path, EPERM),
      FDistrust(distrust) {}

std::string DistrustText(TFileDistrust distrust) {
    switch (distrust) {
    case TFileDistrust::fdNotRegular:
        return "it is not a regular file";
    case TFileDistrust::fdForeignOwner:
        return "it belongs to another user";
    case TFileDistrust::fdWritableByOthers:
        return "other users may write to it";
    case TFileDistrust::fdTooLarge:
        return "it is larger than 16 MiB";
    case TFileDistrust::fdForeignLink:
        return "it is a symbolic link that another user made";
    }
    return "it is not the user's own file";
}

namespace {

// What the checks of an opened file find; nothing for the user's own regular file.
std::optional<TFileDistrust> DistrustOf(const struct stat& st) {
    if (!S_ISREG(st.st_mode))
        return TFileDistrust::fdNotRegular;
    if (st.st_uid != ::geteuid())
        return TFileDistrust::fdForeignOwner;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return TFileDistrust::fdWritableByOthers;
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxOwnFileSize)
        return TFileDistrust::fdTooLarge;
    return std::nullopt;
}

// The user's own file at the path, opened for reading and checked; -1 when nothing is there (also a
// link that leads nowhere). Raises as ReadOwnFileIfExists.
int OpenOwnFile(const std::string& path, std::string_view action) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        if (errno == ENOENT)
            return -1;
        Fail(action, path, errno);
    }
    // A link in a folder that others may write to (a shared sticky home) can be theirs.
    if (S_ISLNK(entry.st_mode) && entry.st_uid != ::geteuid())
        throw EUntrustedFileError(path, TFileDistrust::fdForeignLink);
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer that never comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return -1;
        Fail(action, path, errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int statError = errno;
        ::close(fd);
        Fail(action, path, statError);
    }
    // A folder keeps the system's own reason, which says more than "not a regular file".
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        Fail(action, path, EISDIR);
    }
    if (const auto distrust = DistrustOf(st)) {
        ::close(fd);
        throw EUntrustedFileError(path, *distrust);
    }
    return fd;
}

} // namespace

bool ReadOwnFileIfExists(const std::string& path, std::string& contents) {
    contents.clear();
    const int fd = OpenOwnFile(path, kCannotRead);
    if (fd < 0)
        return false;
    // The size was checked, but the file can grow after that: the cap holds for what is read.
    const int error = ReadToEndAndClose(fd, contents, kMaxOwnFileSize);
    if (error == EFBIG)
        throw EUntrustedFileError(path, TFileDistrust::fdTooLarge);
    if (error != 0)
        Fail(kCannotRead, path, error);
    return true;
}

void RequireOwnFileOrNone(const std::string& path) {
    const int fd = OpenOwnFile(path, kCannotWrite);
    if (fd >= 0)
        ::close(fd);
}

bool ReadFileIfExists(const std::string& path, std::string& contents) {
    const int error = ReadAllOf(path, contents);
    if (error == ENOENT)
        return false;
    if (error != 0)
        Fail(kCannotRead, path, error);
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& contents, std::string& error) {
    error.clear();
    const int failure = ReadAllOf(path, contents);
    if (failure != 0)
        error = "Unable to read \"" + path + "\": " + SystemErrorText(failure);
    return failure == 0;
}

void WriteFileDurably(const std::string& path, std::string_view contents, std::optional<mode_t> exactMode,
                      TSymbolicLinks links) {
    const std::string target = links == TSymbolicLinks::slFollow ? ResolveLink(path) : path;

    std::optional<mode_t> mode = exactMode;
    if (!mode) {
        // The bits of the file that is replaced; a link that is replaced passes none on.
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            mode = st.st_mode & 0777;
    }

    // open() applies the umask, which can only take bits away; fchmod then sets the exact bits
    // before the first byte is written, so the file is never readable beyond `mode`.
    TTemporaryFile temp = CreateTemporaryBeside(target, mode.value_or(0666));
    if (mode && ::fchmod(temp.Fd(), *mode) != 0)
        Fail(kCannotWrite, target, errno);
    WriteAll(temp.Fd(), contents, target);
    if (SyncToDisk(temp.Fd()) != 0)
        Fail(kCannotWrite, target, errno);
    if (temp.Close() != 0)
        Fail(kCannotWrite, target, errno);
    if (::rename(temp.Path().c_str(), target.c_str()) != 0)
        Fail(kCannotWrite, target, errno);
    temp.MarkRenamed();
    SyncFolder(FolderOf(target), target);
}

} // namespace qv
