// Stand-in for macOS's <xlocale.h>, which libc++ includes on Apple systems: glibc declares most
// of the locale_t calls; the few it lacks are declared as Apple's manual pages give them.
#pragma once
#include <ctype.h>
#include <locale.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LC_C_LOCALE ((locale_t)0)

int snprintf_l(char* str, size_t size, locale_t loc, const char* format, ...);
int asprintf_l(char** ret, locale_t loc, const char* format, ...);
int sscanf_l(const char* str, locale_t loc, const char* format, ...);

#ifdef __cplusplus
}
#endif

// glibc's ctype macros read the locale's tables; Apple's are functions that take any locale_t,
// the C locale's null among them. The functions glibc declares as well stay.
#undef isalnum_l
#undef isalpha_l
#undef isblank_l
#undef iscntrl_l
#undef isdigit_l
#undef isgraph_l
#undef islower_l
#undef isprint_l
#undef ispunct_l
#undef isspace_l
#undef isupper_l
#undef isxdigit_l
#undef tolower_l
#undef toupper_l
