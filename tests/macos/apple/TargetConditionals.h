// Declarations for the macOS compile check (tests/macos): Apple's SDK <TargetConditionals.h>,
// which Qt's headers read once __APPLE__ is set, describing a macOS build on x86-64.
#pragma once

#define TARGET_OS_MAC 1
#define TARGET_OS_OSX 1
#define TARGET_OS_IPHONE 0
#define TARGET_OS_IOS 0
#define TARGET_OS_MACCATALYST 0
#define TARGET_OS_TV 0
#define TARGET_OS_WATCH 0
#define TARGET_OS_VISION 0
#define TARGET_OS_SIMULATOR 0
#define TARGET_OS_EMBEDDED 0
#define TARGET_CPU_X86_64 1
#define TARGET_CPU_ARM64 0
#define TARGET_RT_LITTLE_ENDIAN 1
