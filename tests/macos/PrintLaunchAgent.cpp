// Prints the launch agent that the server writes at "Start at login" for the bundle path given, so
// that the macOS checks can parse exactly those bytes.
#include "uStartAtLogin.h"

#include <cstdio>
#include <string>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("usage: qv_print_launch_agent BUNDLE_PATH\n", stderr);
        return 2;
    }
    const std::string text = qv::LaunchAgentPlist(argv[1]);
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
