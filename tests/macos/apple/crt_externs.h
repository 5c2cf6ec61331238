// Declarations for the macOS compile check (tests/macos): the process's arguments as the C
// run-time of Apple's libSystem keeps them, written from <crt_externs.h>.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// libSystem (crt_externs.h): the argument vector and count that main received.
char*** _NSGetArgv(void);
int* _NSGetArgc(void);

#ifdef __cplusplus
}
#endif
