// Declarations for the macOS compile check (tests/macos): Apple's SDK <Availability.h>, as far as
// Qt's headers read it: the version names and the range this build targets.
#pragma once

#define __MAC_10_15 101500
#define __MAC_11_0 110000
#define __MAC_12_0 120000
#define __MAC_14_0 140000
#define __MAC_OS_X_VERSION_MIN_REQUIRED __MAC_12_0
#define __MAC_OS_X_VERSION_MAX_ALLOWED __MAC_14_0
