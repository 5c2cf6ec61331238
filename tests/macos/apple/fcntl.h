// Declarations for the macOS compile check (tests/macos): what Apple's libSystem <fcntl.h> has
// beyond the Linux one we compile against here.
#pragma once

#include_next <fcntl.h>

// libSystem (sys/fcntl.h): fcntl command that flushes the drive's own cache to permanent storage.
#define F_FULLFSYNC 51
