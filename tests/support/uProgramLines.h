// The other side of the child-process harness: what a test program that a test starts writes.
// Each line goes out on stdout and is flushed at once, because the test waits for it line by line
// with a deadline; time stamps come from the steady clock, which the test and its children share.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace qv::test {

inline void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Nanoseconds on the steady clock, comparable across the processes of one machine.
inline long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace qv::test
