// The target window's report of a paste, as the end-to-end tests of this folder read it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "uChildProcess.h"

namespace qv::test {

// The target's lines up to and including the first that starts with `prefix`; when none comes
// within `limit`, a failure that shows what it said instead.
inline std::vector<std::string> TargetLinesUntil(TChildProcess& target, const std::string& prefix,
                                                 std::chrono::milliseconds limit) {
    std::vector<std::string> lines;
    if (auto line = target.ReadLineStartingWith(prefix, limit, &lines)) {
        lines.push_back(*line);
    } else {
        ADD_FAILURE() << "the target never reported \"" << prefix << "\"; it reported:\n"
                      << JoinedLines(lines, "  ");
    }
    return lines;
}

} // namespace qv::test
