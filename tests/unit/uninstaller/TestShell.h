// Runs a command line through /bin/sh for the tests and hands back its standard output.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace qv {

inline std::string ShellOutput(const std::string& command, int* exitStatus = nullptr) {
    std::string output;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (exitStatus != nullptr) {
            *exitStatus = -1;
        }
        return output;
    }
    char buffer[512];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, count);
    }
    const int status = pclose(pipe);
    if (exitStatus != nullptr) {
        *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return output;
}

} // namespace qv
