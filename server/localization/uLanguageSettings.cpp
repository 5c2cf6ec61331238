#include "uLanguageSettings.h"

#include "uDurableFile.h"
#include "uHomePath.h"
#include "uIniFile.h"
#include "uLocalization.h"
#include "uText.h"

#include <exception>

namespace qv {
namespace {

constexpr std::string_view kFileName = ".quorvane_server.ini";
constexpr std::string_view kSection = "General";
constexpr std::string_view kKey = "Language";

TLocalizedText DistrustKey(TFileDistrust distrust) {
    switch (distrust) {
    case TFileDistrust::fdNotRegular:
        return ltDistrustNotRegular;
    case TFileDistrust::fdForeignOwner:
        return ltDistrustForeignOwner;
    case TFileDistrust::fdWritableByOthers:
        return ltDistrustWritableByOthers;
    case TFileDistrust::fdTooLarge:
        return ltDistrustTooLarge;
    case TFileDistrust::fdForeignLink:
        return ltDistrustForeignLink;
    }
    return ltDistrustForeignOwner;
}

} // namespace

std::string UntrustedFileMessage(const EUntrustedFileError& error) {
    return FormatText(LocalizedText(ltSettingsFileRefused),
                      {error.Path(), LocalizedText(DistrustKey(error.Distrust()))});
}

std::string LanguageSettingsPath() {
    return HomeFilePath(kFileName);
}

bool LoadLanguageSetting(std::string& error) {
    error.clear();
    SetCurrentLanguage(alTraditionalChinese);
    try {
        std::string text;
        if (!ReadOwnFileIfExists(LanguageSettingsPath(), text))
            return true;
        const std::string code = TIniImage::Parse(text).ReadString(kSection, kKey, "zh-TW");
        if (AsciiEqualsIgnoreCase(code, "en"))
            SetCurrentLanguage(alEnglish);
        else if (AsciiEqualsIgnoreCase(code, "ja"))
            SetCurrentLanguage(alJapanese);
        return true;
    } catch (const EUntrustedFileError& e) {
        SetCurrentLanguage(alTraditionalChinese);
        error = UntrustedFileMessage(e);
        return false;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "Unknown error";
    }
    SetCurrentLanguage(alTraditionalChinese);
    return false;
}

bool SaveLanguageSetting(std::string& error) {
    error.clear();
    try {
        const std::string path = LanguageSettingsPath();
        std::string text;
        // A refused file raises here, so it is neither written through nor replaced.
        ReadOwnFileIfExists(path, text);
        TIniImage image = TIniImage::Parse(text);
        image.WriteString(kSection, kKey, LanguageCode(CurrentLanguage()));
        // Not a secret: a new file follows the umask, a rewritten one keeps its permission bits.
        WriteFileDurably(path, image.ToText(false), std::nullopt);
        return true;
    } catch (const EUntrustedFileError& e) {
        error = UntrustedFileMessage(e);
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "Unknown error";
    }
    return false;
}

} // namespace qv
