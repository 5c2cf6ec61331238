// Declarations for the macOS compile check (tests/macos): Apple's SDK <AvailabilityMacros.h>, as far
// as Qt's headers read it.
#pragma once

#include <Availability.h>

#define MAC_OS_X_VERSION_MIN_REQUIRED __MAC_OS_X_VERSION_MIN_REQUIRED
#define MAC_OS_X_VERSION_MAX_ALLOWED __MAC_OS_X_VERSION_MAX_ALLOWED
