// The qv-phone program without its main(): runs one command line and returns the exit code, with
// results on `out` and messages on `err`.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "uPhoneCommandLine.h"
#include "uPhoneOutcome.h"

namespace qv {

// `args` are the words after the program name.
int RunPhoneProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// One parsed command; the outcome's message is what goes to stderr.
TPhoneOutcome RunPhoneCommand(const TPhoneCommand& command, std::ostream& out, std::ostream& err);

} // namespace qv
