#include "uHistoryFile.h"

#include "uDurableFile.h"
#include "uHistoryCsv.h"
#include "uHomePath.h"
#include "uSecretText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace qv {
namespace {

constexpr std::string_view kFileName = ".quorvane_server_history.csv";

// Closes the descriptor on every way out.
class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd) : FFd(fd) {}
    ~TFileDescriptor() {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw EFileError("Cannot write", path, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

std::string HistoryFilePath() {
    return HomeFilePath(kFileName);
}

void AppendHistoryFile(const std::string& path, const THistoryEntry& entry) {
    // O_EXCL first: only the call that creates the file writes its header, and only a new file is
    // given its mode here, before any byte is in it.
    bool created = true;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (fd < 0) {
        throw EFileError("Cannot open", path, errno);
    }
    const TFileDescriptor file(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        throw EFileError("Cannot read the status of", path, errno);
    }
    // The umask may have taken bits from the new file's 0600; an old file may be more open.
    if ((status.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
        throw EFileError("Cannot set the permissions of", path, errno);
    }
    std::string bytes;
    if (status.st_size == 0) {
        bytes.append(kUtf8ByteOrderMark);
        bytes += HistoryCsvHeader();
    }
    bytes += HistoryCsvRecord(entry);
    try {
        WriteAll(fd, bytes, path);
    } catch (...) {
        WipeText(bytes);
        throw;
    }
    WipeText(bytes);
    if (::fsync(fd) != 0) {
        throw EFileError("Cannot flush", path, errno);
    }
    if (created) {
        // The new name must survive a power loss too.
        const std::string folder = FolderOf(path);
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            const TFileDescriptor folderFile(dir);
            if (::fsync(dir) != 0) {
                throw EFileError("Cannot flush", folder, errno);
            }
        }
    }
}

} // namespace qv
