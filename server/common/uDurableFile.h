// Whole-file reads and crash-safe whole-file replacement (POSIX).
//
// WriteFileDurably never leaves a half-written file behind: the contents go to a new temporary file
// in the same folder, which is flushed to the disk, renamed over the target and followed by a flush
// of the folder, so that after a crash or a power loss the path holds either the old or the new
// contents, and after a normal return the new contents survive a power loss. A crash between the
// creation of the temporary file and the rename can leave that temporary file (named
// "<file>.<pid>.<n>.tmp", with the target's permission bits) beside the target; it is never read.
// A symbolic link at the path is followed, so the file it points to is replaced and the link stays;
// or, when asked (slReplace), the link itself is replaced by the new file and what it pointed to is
// left alone.
#pragma once

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv {

// A failed file-system call. The message names the file and gives the system's reason, e.g.
// Cannot write "/home/ann/.quorvane_server.ini": Permission denied
class EFileError : public std::runtime_error {
public:
    EFileError(std::string_view action, std::string path, int errorNumber);
    const std::string& Path() const noexcept { return FPath; }
    int ErrorNumber() const noexcept { return FErrorNumber; }

protected:
    // For a failure whose reason is no errno text: `message` is the whole message.
    struct TWholeMessage {};
    EFileError(TWholeMessage, const std::string& message, std::string path, int errorNumber);

private:
    std::string FPath;
    int FErrorNumber;
};

// Reads the whole file. False with `contents` emptied when nothing exists at the path (ENOENT);
// raises EFileError for every other failure (a directory at the path, no permission, I/O error).
bool ReadFileIfExists(const std::string& path, std::string& contents);

// Reads the whole file; false with `contents` emptied and a message that names the file and the
// system's reason ("Unable to read "<path>": <reason>") when it cannot.
bool ReadWholeFile(const std::string& path, std::string& contents, std::string& error);

// The folder part of a path: "." when it has no "/", "/" for a file at the root.
std::string FolderOf(const std::string& path);

// Replaces (or creates) the file at `path` with `contents`, durably; raises EFileError on failure,
// in which case the file at `path` is unchanged and no temporary file is left.
// exactMode set: the file has exactly these permission bits from its first byte on, whatever the
//   umask and whatever the mode of the file it replaces.
// exactMode empty: a replaced file keeps its permission bits; a new file gets 0666 less the umask.
enum class TSymbolicLinks : unsigned char { slFollow, slReplace };
void WriteFileDurably(const std::string& path, std::string_view contents, std::optional<mode_t> exactMode,
                      TSymbolicLinks links = TSymbolicLinks::slFollow);

} // namespace qv
