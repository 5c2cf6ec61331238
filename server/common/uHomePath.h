// Where the per-user settings files live.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// $HOME when it is set and not empty, else the home directory the user database records for the
// real user id; empty when neither gives one.
std::string HomeDirectory();

// The home directory and the file name joined with one "/" (none added when the directory already
// ends with it); the bare file name, relative to the working directory, when there is no home.
std::string HomeFilePath(std::string_view fileName);

} // namespace qv
