// The portal's restore token on disk, in a file of its own in the home folder, readable by the user
// alone (0600): the token lets this program type into the session without asking again, as a
// pairing secret lets a phone do.
//
// A file of its own rather than a section of the security file: the pairing store rewrites that
// file from the connection threads on every scan (the sequence numbers that refuse a replayed
// scan), and a second writer from the main thread could put an older sequence back. Both files
// go through the same checks for files that are the user's own: one that another user could have
// placed or changed is neither read nor replaced.
#pragma once

#include <string>

#include "uPortalKeySender.h"

namespace qv {

// "~/.quorvane_server_portal.ini".
std::string PortalTokenFilePath();

class TPortalTokenFile final : public TPortalTokenStore {
public:
    explicit TPortalTokenFile(std::string path = PortalTokenFilePath());

    // Empty when there is no file, no token in it, or the file is refused; LastError() says why.
    std::string LoadRestoreToken() override;
    // Writes the file with mode 0600 whatever the umask and the old file's mode; empty removes it.
    // A refused file stays as it is.
    void SaveRestoreToken(const std::string& token) override;

    // What went wrong in the last load or save (English, with the path); empty when it worked.
    const std::string& LastError() const { return FLastError; }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
    std::string FLastError;
};

} // namespace qv
