// Declarations for the macOS compile check (tests/macos): the Quartz event calls of Apple's
// CoreGraphics framework that our code makes, written from Apple's documented signatures.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

// CoreGraphics (CGEventTypes.h): a Quartz event, released with CFRelease.
typedef struct __CGEvent* CGEventRef;
// CoreGraphics (CGEventTypes.h): the source an event is attributed to; NULL for none.
typedef struct __CGEventSource* CGEventSourceRef;
// CoreGraphics (CGRemoteOperation.h): a virtual key code (the key's position, not its character).
typedef uint16_t CGKeyCode;
// CoreGraphics (CGEventTypes.h): modifier flag bits of an event (CF_OPTIONS over uint64_t).
typedef uint64_t CGEventFlags;
// CoreGraphics (CGEventTypes.h): where an event enters the event stream (CF_ENUM over uint32_t).
typedef enum CGEventTapLocation : uint32_t {
    kCGHIDEventTap = 0,
    kCGSessionEventTap,
    kCGAnnotatedSessionEventTap
} CGEventTapLocation;

// CoreGraphics (CGEvent.h): a new keyboard event, or NULL.
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown);
// CoreGraphics (CGEvent.h): replaces the event's modifier flags.
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
// CoreGraphics (CGEvent.h): the characters a keyboard event types, in place of its key's own.
void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount stringLength,
                                     const UniChar* unicodeString);
// CoreGraphics (CGEvent.h): posts the event at the given tap.
void CGEventPost(CGEventTapLocation tap, CGEventRef event);

#ifdef __cplusplus
}
#endif
