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

#include <cstddef>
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

// Why a settings file is not trusted. Such files hold what the server believes (which phones may type
// into the session, the language): one that another user could have put there or could change is
// not read, and one that cannot be read safely (a FIFO would block, a device could be endless) is
// not read either.
enum class TFileDistrust : unsigned char {
    fdNotRegular,       // a FIFO, a device, a folder, a socket
    fdForeignOwner,     // owned by another user than the one running the server
    fdWritableByOthers, // group or others may write to it
    fdTooLarge,         // over kMaxOwnFileSize bytes
    fdForeignLink,      // a symbolic link that another user made
};

// No settings file of the server comes near this (the security file of 100,000 phones does not); a
// larger one is not its own. It bounds what a link to an endless device could cost.
inline constexpr std::size_t kMaxOwnFileSize = 16 * 1024 * 1024;

// A file at the path exists but is not the user's own (see TFileDistrust); nothing was read from it.
class EUntrustedFileError : public EFileError {
public:
    EUntrustedFileError(std::string path, TFileDistrust distrust);
    TFileDistrust Distrust() const noexcept { return FDistrust; }

private:
    TFileDistrust FDistrust;
};

// English reason of a distrust, for messages that are not localised ("it belongs to another user").
std::string DistrustText(TFileDistrust distrust);

// Reads the whole file when it is the user's own: a symbolic link at the path must be the user's,
// and the file it leads to (or the file at the path) a regular file owned by the effective user,
// not writable by group or others, of at most kMaxOwnFileSize bytes. It is opened without blocking
// and checked as opened, so a FIFO or a device never stalls the read. False with `contents`
// emptied when nothing exists at the path; raises EUntrustedFileError for a file that fails the
// checks and EFileError for every other failure.
bool ReadOwnFileIfExists(const std::string& path, std::string& contents);

// Raises EUntrustedFileError when something exists at the path that ReadOwnFileIfExists would
// refuse; returns for the user's own file and for nothing at all. Writers call it before they
// replace a file, so that they never write through another user's link nor over a refused file.
void RequireOwnFileOrNone(const std::string& path);

// Reads the whole file. False with `contents` emptied when nothing exists at the path (ENOENT);
// raises EFileError for every other failure (a directory at the path, no permission, I/O error).
bool ReadFileIfExists(const std::string& path, std::string& contents);

// Reads the whole file; false with `contents` emptied and a message that names the file and the
// system's reason ("Unable to read "<path>": <reason>") when it cannot.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::string& contents, std::string& error);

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
