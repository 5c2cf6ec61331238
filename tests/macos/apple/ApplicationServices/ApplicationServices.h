// Declarations for the macOS compile check (tests/macos): Apple's ApplicationServices umbrella.
// As in the real framework, it brings in CoreFoundation and CoreGraphics; the accessibility
// query of HIServices is bound at run time by our code, so nothing of it is declared here.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
