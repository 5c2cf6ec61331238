// Declarations for the macOS compile check (tests/macos): the part of Apple's Security framework
// base header that our code names, written from Apple's documented values.
#pragma once

// Security (SecBase.h): the result code of success.
enum { errSecSuccess = 0 };
