#include "uScanSettings.h"

#include "uDurableFile.h"
#include "uLanguageSettings.h"
#include "uText.h"

#include <algorithm>
#include <exception>

namespace qv {
namespace {

constexpr std::string_view kHistorySection = "History";
constexpr std::string_view kKeepKey = "Keep";
constexpr std::string_view kDeliverySection = "Delivery";
constexpr std::string_view kIgnoreRepeatKey = "IgnoreRepeatSeconds";
constexpr std::string_view kPasteKeysKey = "PasteKeys";
constexpr std::string_view kRestoreClipboardKey = "RestoreClipboard";
constexpr std::string_view kHideKey = "HideFromClipboardManagers";

std::string_view BooleanWord(bool value) {
    return value ? "true" : "false";
}

// "true" or "false", ASCII letter case ignored; false for anything else.
bool ParseBoolean(std::string_view text, bool& value) {
    for (const bool candidate : {false, true}) {
        if (AsciiEqualsIgnoreCase(text, BooleanWord(candidate))) {
            value = candidate;
            return true;
        }
    }
    return false;
}

void ReadBoolean(const TIniImage& image, std::string_view key, bool& value,
                 std::vector<TSettingProblem>& problems) {
    if (const auto text = image.Find(kDeliverySection, key)) {
        if (!ParseBoolean(*text, value)) {
            problems.push_back(
                {std::string(kDeliverySection), std::string(key), *text, std::string(BooleanWord(value))});
        }
    }
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Plain decimal digits only: no sign, no blank, no fraction; false beyond the maximum.
bool ParseSeconds(std::string_view text, int& seconds) {
    if (text.empty() || text.size() > 6) {
        return false;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value > kMaxIgnoreRepeatSeconds) {
        return false;
    }
    seconds = value;
    return true;
}

} // namespace

std::string ApplicationSectionName(std::string_view applicationId) {
    return std::string(kApplicationSectionPrefix) + std::string(applicationId);
}

std::string ApplicationIdOfSection(std::string_view sectionName) {
    const std::string_view word = kApplicationSectionPrefix.substr(0, kApplicationSectionPrefix.size() - 1);
    if (sectionName.size() <= word.size() ||
        !AsciiEqualsIgnoreCase(sectionName.substr(0, word.size()), word) ||
        !IsBlank(sectionName[word.size()])) {
        return {};
    }
    std::string_view id = sectionName.substr(word.size());
    while (!id.empty() && IsBlank(id.front())) {
        id.remove_prefix(1);
    }
    return std::string(id);
}

std::string HistoryKeepWord(THistoryKeep keep) {
    switch (keep) {
    case THistoryKeep::hkFile:
        return "file";
    case THistoryKeep::hkOff:
        return "off";
    case THistoryKeep::hkMemory:
        break;
    }
    return "memory";
}

TScanSettings ParseScanSettings(const TIniImage& image, std::vector<TSettingProblem>& problems) {
    problems.clear();
    TScanSettings settings;
    if (const auto keep = image.Find(kHistorySection, kKeepKey)) {
        bool known = false;
        for (const THistoryKeep candidate :
             {THistoryKeep::hkMemory, THistoryKeep::hkFile, THistoryKeep::hkOff}) {
            if (AsciiEqualsIgnoreCase(*keep, HistoryKeepWord(candidate))) {
                settings.Keep = candidate;
                known = true;
            }
        }
        if (!known) {
            problems.push_back(
                {std::string(kHistorySection), std::string(kKeepKey), *keep, HistoryKeepWord(settings.Keep)});
        }
    }
    if (const auto seconds = image.Find(kDeliverySection, kIgnoreRepeatKey)) {
        if (!ParseSeconds(*seconds, settings.IgnoreRepeatSeconds)) {
            problems.push_back({std::string(kDeliverySection), std::string(kIgnoreRepeatKey), *seconds,
                                std::to_string(settings.IgnoreRepeatSeconds)});
        }
    }
    TDeliverySettings& delivery = settings.Delivery;
    if (const auto keys = image.Find(kDeliverySection, kPasteKeysKey)) {
        if (const auto parsed = ParsePasteKeysWord(*keys)) {
            delivery.PasteKeys = *parsed;
        } else {
            problems.push_back({std::string(kDeliverySection), std::string(kPasteKeysKey), *keys,
                                std::string(PasteKeysWord(delivery.PasteKeys))});
        }
    }
    ReadBoolean(image, kRestoreClipboardKey, delivery.RestoreClipboard, problems);
    ReadBoolean(image, kHideKey, delivery.HideFromClipboardManagers, problems);
    // Every id seen, a rule or not: a later section of the same id is not read, as a lookup by name
    // would not read it.
    std::vector<std::string> seen;
    for (const TIniSection& section : image.Sections()) {
        std::string id = ApplicationIdOfSection(section.Name());
        const auto keys = section.Find(kPasteKeysKey);
        if (id.empty() || !keys) {
            continue;
        }
        if (std::any_of(seen.begin(), seen.end(),
                        [&id](const std::string& other) { return AsciiEqualsIgnoreCase(other, id); })) {
            continue;
        }
        seen.push_back(id);
        if (const auto parsed = ParsePasteKeysWord(*keys)) {
            delivery.Rules.push_back({std::move(id), *parsed});
        } else {
            // No rule then: the application gets the global setting.
            problems.push_back({section.Name(), std::string(kPasteKeysKey), *keys,
                                std::string(PasteKeysWord(delivery.PasteKeys))});
        }
    }
    return settings;
}

bool LoadScanSettings(TScanSettings& settings, std::vector<TSettingProblem>& problems, std::string& error) {
    error.clear();
    problems.clear();
    settings = {};
    try {
        std::string text;
        if (ReadFileIfExists(LanguageSettingsPath(), text)) {
            settings = ParseScanSettings(TIniImage::Parse(text), problems);
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "Unknown error";
    }
    settings = {};
    return false;
}

bool SaveScanSettings(const TScanSettings& settings, std::string& error) {
    error.clear();
    try {
        const std::string path = LanguageSettingsPath();
        std::string text;
        ReadFileIfExists(path, text);
        TIniImage image = TIniImage::Parse(text);
        image.WriteString(kHistorySection, kKeepKey, HistoryKeepWord(settings.Keep));
        image.WriteString(kDeliverySection, kIgnoreRepeatKey, std::to_string(settings.IgnoreRepeatSeconds));
        const TDeliverySettings& delivery = settings.Delivery;
        image.WriteString(kDeliverySection, kPasteKeysKey, PasteKeysWord(delivery.PasteKeys));
        image.WriteString(kDeliverySection, kRestoreClipboardKey, BooleanWord(delivery.RestoreClipboard));
        image.WriteString(kDeliverySection, kHideKey, BooleanWord(delivery.HideFromClipboardManagers));
        const auto ruleOf = [&delivery](std::string_view id) -> const TApplicationPasteKeys* {
            for (const TApplicationPasteKeys& rule : delivery.Rules) {
                if (AsciiEqualsIgnoreCase(rule.ApplicationId, id)) {
                    return &rule;
                }
            }
            return nullptr;
        };
        // A rule taken out of the list loses its section, and so does one spelt with other blanks
        // than the writer's (it is written anew, at the end); the others are written where they are.
        image.EraseSections([&ruleOf](const TIniSection& section) {
            const std::string id = ApplicationIdOfSection(section.Name());
            return !id.empty() && (ruleOf(id) == nullptr ||
                                   !AsciiEqualsIgnoreCase(section.Name(), ApplicationSectionName(id)));
        });
        for (const TApplicationPasteKeys& rule : delivery.Rules) {
            if (ruleOf(rule.ApplicationId) != &rule) {
                continue; // the same id twice: the first one counts, as when read
            }
            const std::string name = ApplicationSectionName(rule.ApplicationId);
            if (rule.ApplicationId.empty() || ApplicationIdOfSection(name) != rule.ApplicationId ||
                !IsWritableIniSectionName(name)) {
                throw EIniFormatError("Not an application id that the settings file can hold: \"" +
                                      rule.ApplicationId + "\"");
            }
            image.WriteString(name, kPasteKeysKey, PasteKeysWord(rule.Keys));
        }
        // Not a secret, like the language it sits beside.
        WriteFileDurably(path, image.ToText(false), std::nullopt);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "Unknown error";
    }
    return false;
}

} // namespace qv
