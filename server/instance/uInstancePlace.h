// Where the one server of a home folder is found: the lock it holds for its life, and the local
// socket on which it takes the requests of later starts (uSingleInstance.h).
//
// Both live in the user's runtime folder ($XDG_RUNTIME_DIR) when it is usable: private to the user
// (mode 0700), emptied at logout and reboot, and local to this machine, where a home folder may be
// shared between machines and a socket on it reaches no process of another one. Their names there
// carry a digest of the home folder's real path, so that two home folders of one user (HOME set
// otherwise for a test or a second profile) get a server each, and two spellings of one home folder
// (a trailing slash, a symbolic link) share one. Without a usable runtime folder they are
// ".quorvane_server.lock" and ".quorvane_server.sock" in the home folder itself.
//
// Two starts that disagree about the place (one sees XDG_RUNTIME_DIR, the other does not) both
// run; the lock beside the security file (uPairingStore.h) then keeps the later one from writing
// that file, and its start fails with the reason.
#pragma once

#include <string>

namespace qv {

struct TInstancePlace {
    std::string LockPath;
    std::string SocketPath;
};

// The place for a home folder, in `runtimeDirectory` when IsUsableRuntimeDirectory holds for it.
TInstancePlace InstancePlaceFor(const std::string& homeDirectory, const std::string& runtimeDirectory);

// The place for this process: HomeDirectory() (uHomePath.h) and $XDG_RUNTIME_DIR.
TInstancePlace CurrentInstancePlace();

// An absolute path to a folder (a link to one counts) that the effective user owns and that no
// one else may read, write or enter: what the XDG base directory rules promise of the runtime
// folder. Anything else is not trusted with the lock, whose place must be the same for every start.
bool IsUsableRuntimeDirectory(const std::string& path);

} // namespace qv
