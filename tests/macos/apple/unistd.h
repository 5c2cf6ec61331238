// Declarations for the macOS compile check (tests/macos): libSystem's <unistd.h> has no pipe2, so
// a use of it outside a Linux branch must not compile here either.
#pragma once

#include_next <unistd.h>

#define pipe2 macos_has_no_pipe2
