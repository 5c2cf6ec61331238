// The language setting file ".quorvane_server.ini" in the home directory: section "General",
// key "Language", a language code ("zh-TW", "en", "ja"). Main thread only; neither call raises.
#pragma once

#include <string>

namespace qv {

class EUntrustedFileError;

// "The settings file "<path>" is not used: <why>" in the current language, for a settings file
// (this one or the security file) that is not the user's own.
std::string UntrustedFileMessage(const EUntrustedFileError& error);

// $HOME (else the user database) joined with ".quorvane_server.ini"; the bare name when neither
// gives a directory.
std::string LanguageSettingsPath();

// Sets the current language from the file (Traditional Chinese when the file, section or key is
// missing or the value is not "en"/"ja"). False with the system's error text when it cannot be read.
[[nodiscard]] bool LoadLanguageSetting(std::string& error);

// Writes the current language's code into the file, keeping every other section and key.
[[nodiscard]] bool SaveLanguageSetting(std::string& error);

} // namespace qv
