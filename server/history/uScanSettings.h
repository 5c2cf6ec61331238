// The delivery and history settings of the language file ".quorvane_server.ini": section
// "History", key "Keep" ("memory", "file" or "off"); section "Delivery", keys
// "IgnoreRepeatSeconds" (a whole number of seconds, 0 to 86400; 0 turns the rule off), "PasteKeys"
// (a word of uPasteMethod.h, default "auto"), "RestoreClipboard" (true or false, default false) and
// "HideFromClipboardManagers" (true or false, default true); and one section "Application <id>" per
// application with a "PasteKeys" of its own (the id as the log names the application, ASCII letter
// case ignored; the first section of an id counts). A missing key takes its default silently; a
// value that is not one of these is reported and its default used (for an application's rule: the
// global PasteKeys). Writing keeps every other section and key of the file as it is. Main thread
// only.
#pragma once

#include "uIniFile.h"
#include "uScanDelivery.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class THistoryKeep : unsigned char { hkMemory, hkFile, hkOff };

inline constexpr int kMaxIgnoreRepeatSeconds = 86400;

struct TScanSettings {
    THistoryKeep Keep = THistoryKeep::hkMemory;
    int IgnoreRepeatSeconds = 0;
    TDeliverySettings Delivery{};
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

// The section name of an application's rule, and the id a section name holds ("" when the section
// is no rule).
inline constexpr std::string_view kApplicationSectionPrefix = "Application ";
std::string ApplicationSectionName(std::string_view applicationId);
std::string ApplicationIdOfSection(std::string_view sectionName);

// "memory", "file", "off".
std::string HistoryKeepWord(THistoryKeep keep);

TScanSettings ParseScanSettings(const TIniImage& image, std::vector<TSettingProblem>& problems);

// Reads the language file; a missing file gives the defaults. False with the reason (defaults
// then) when the file cannot be read.
[[nodiscard]] bool LoadScanSettings(TScanSettings& settings, std::vector<TSettingProblem>& problems,
                                    std::string& error);

// Writes every key into the language file and the application rules as their sections (a rule
// that is gone loses its section), keeping the rest of the file. False with the reason; nothing is
// written then (an id that cannot be a section name is such a reason).
[[nodiscard]] bool SaveScanSettings(const TScanSettings& settings, std::string& error);

} // namespace qv
