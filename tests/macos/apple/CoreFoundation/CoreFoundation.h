// Declarations for the macOS compile check (tests/macos): the part of Apple's CoreFoundation
// framework that our code names, written from Apple's documented signatures. Not an SDK: what is
// missing here is what no source of ours uses yet; add it, from the documentation, when one does.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// CoreFoundation (MacTypes.h): the classic Boolean, one byte.
typedef unsigned char Boolean;
// CoreFoundation (MacTypes.h): one UTF-16 code unit, and a count of them.
typedef uint16_t UniChar;
typedef unsigned long UniCharCount;
// CoreFoundation (CFBase.h): signed index and count type.
typedef signed long CFIndex;
// CoreFoundation (CFBase.h): any CoreFoundation object.
typedef const void* CFTypeRef;
// CoreFoundation (CFBase.h): allocator; NULL means the default allocator.
typedef const struct __CFAllocator* CFAllocatorRef;
// CoreFoundation (CFBase.h): immutable string.
typedef const struct __CFString* CFStringRef;
// CoreFoundation (CFNumber.h): the two boolean objects.
typedef const struct __CFBoolean* CFBooleanRef;
// CoreFoundation (CFDictionary.h): immutable dictionary.
typedef const struct __CFDictionary* CFDictionaryRef;
// CoreFoundation (CFDictionary.h): key and value callbacks; only pointers to them are used, so
// their fields are left out.
typedef struct CFDictionaryKeyCallBacks CFDictionaryKeyCallBacks;
typedef struct CFDictionaryValueCallBacks CFDictionaryValueCallBacks;

// CoreFoundation (CFBase.h): releases an object; it must not be NULL.
void CFRelease(CFTypeRef cf);

#ifdef __cplusplus
}
#endif
