// The operating system's own text for an errno value ("Address already in use"), for the file and
// socket layers alike.
#pragma once

#include <string>

namespace qv {

// Thread-safe.
std::string SystemErrorText(int errorNumber);

} // namespace qv
