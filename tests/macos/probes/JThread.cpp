// Probe of the macOS compile checks: std::jthread, which the libc++ of Xcode does not have (Linux's
// libstdc++ does, so a Linux build never notices). The checks compile against libc++.
// expect: no member named 'jthread' in namespace 'std'
#include <thread>

void RunAndJoin() {
    std::jthread worker([] {});
}
