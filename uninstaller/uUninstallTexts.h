// The uninstaller's ten texts in its three languages, and the choice of one set from the user's
// preferred language. The uninstaller does not read the server's language file: it speaks the
// language the user prefers for the whole system.
#pragma once

#include <string>
#include <string_view>

namespace qv {

enum TUninstallLanguage : unsigned char { ulEnglish, ulTraditionalChinese, ulJapanese };

struct TUninstallTexts {
    std::string Title;
    std::string Explanation;
    std::string KeepSettingsButton;
    std::string RemoveEverythingButton;
    std::string CancelButton;
    std::string AdminPrompt;
    std::string KeptSettingsResult;
    std::string RemovedEverythingResult;
    std::string FailurePrefix;
    std::string DoneButton;
};

// Shown after the failure prefix when the system gives no reason; English in every language.
inline constexpr std::string_view kUnknownError = "Unknown error";

// The language for a preferred-language tag such as "zh-Hant-TW", "ja-JP", "en_US.UTF-8" or "fr".
// Every Chinese variant reads Traditional Chinese, Japanese reads Japanese, anything else (an
// empty tag included) English. The tag's first subtag decides, ignoring letter case: "zh" and "ja"
// must be followed by the end, "-", "_", "." or "@", so that Zhuang ("zha") or Jamaican Creole
// ("jam") are not taken for Chinese or Japanese.
TUninstallLanguage UninstallLanguageFor(std::string_view languageTag);

const TUninstallTexts& UninstallTexts(TUninstallLanguage language);

} // namespace qv
