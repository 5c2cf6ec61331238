// The delivery and history settings of the language file ".quorvane_server.ini": section
// "History", key "Keep" ("memory", "file" or "off"), and section "Delivery", key
// "IgnoreRepeatSeconds" (a whole number of seconds, 0 to 86400; 0 turns the rule off). A missing key
// takes its default silently; a value that is not one of these is reported and its default used.
// Writing keeps every other section and key of the file as it is. Main thread only.
#pragma once

#include "uIniFile.h"

#include <string>
#include <vector>

namespace qv {

enum class THistoryKeep : unsigned char { hkMemory, hkFile, hkOff };

inline constexpr int kMaxIgnoreRepeatSeconds = 86400;

struct TScanSettings {
    THistoryKeep Keep = THistoryKeep::hkMemory;
    int IgnoreRepeatSeconds = 0;
    bool operator==(const TScanSettings&) const = default;
};

// A value that was not understood, as the log names it.
struct TSettingProblem {
    std::string Section;
    std::string Key;
    std::string Value;        // as read
    std::string DefaultValue; // what is used instead
    bool operator==(const TSettingProblem&) const = default;
};

// "memory", "file", "off".
std::string HistoryKeepWord(THistoryKeep keep);

TScanSettings ParseScanSettings(const TIniImage& image, std::vector<TSettingProblem>& problems);

// Reads the language file; a missing file gives the defaults. False with the reason (defaults
// then) when the file cannot be read.
[[nodiscard]] bool LoadScanSettings(TScanSettings& settings, std::vector<TSettingProblem>& problems,
                                    std::string& error);

// Writes both keys into the language file, keeping the rest of it. False with the reason.
[[nodiscard]] bool SaveScanSettings(const TScanSettings& settings, std::string& error);

} // namespace qv
