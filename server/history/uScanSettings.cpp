#include "uScanSettings.h"

#include "uDurableFile.h"
#include "uLanguageSettings.h"
#include "uText.h"

#include <exception>

namespace qv {
namespace {

constexpr std::string_view kHistorySection = "History";
constexpr std::string_view kKeepKey = "Keep";
constexpr std::string_view kDeliverySection = "Delivery";
constexpr std::string_view kIgnoreRepeatKey = "IgnoreRepeatSeconds";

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
