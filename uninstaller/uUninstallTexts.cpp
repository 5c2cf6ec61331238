/*
 * Chooses one of three fixed text sets in two steps: UninstallLanguageFor reduces a language tag
 * to an enum value, and UninstallTexts maps that value to a set. HasPrimarySubtag does the
 * matching with ASCII comparisons, so the result does not depend on the process's locale.
 * UninstallTexts returns a reference to a constant with static lifetime, so callers may keep it
 * without copying.
 */
#include "uUninstallTexts.h"

namespace qv {

namespace {

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// "zh" matches "zh", "zh-Hans", "ZH_tw", "zh.UTF-8" and "zh@x", but not "zha".
bool HasPrimarySubtag(std::string_view tag, std::string_view subtag) {
    // Guards the indexing below: a tag such as "" or "z" is too short to match and would be read
    // past its end.
    if (tag.size() < subtag.size()) {
        return false;
    }
    for (std::size_t i = 0; i < subtag.size(); ++i) {
        // Only the tag is lowered, so `subtag` must be passed in lower case.
        if (AsciiLower(tag[i]) != subtag[i]) {
            return false;
        }
    }
    // The size test comes first because at equal length there is no next character to read. For
    // "zha", the letter at index 2 continues the subtag and the match fails; for "zh-Hans", the
    // "-" there ends it.
    return tag.size() == subtag.size() || !IsAsciiLetter(tag[subtag.size()]);
}

// Filled by position, so the texts must keep the member order of TUninstallTexts. Neighbouring
// literals without a comma form one text; losing a comma between two texts would still compile,
// but would shift the later ones and leave DoneButton empty.
const TUninstallTexts kEnglish{
    "Uninstall Quorvane Server",
    "The server will stop and its login item will be removed.\n\n"
    "Keep Settings preserves the language, Server ID, and pairing data. Remove Everything deletes them "
    "as well.",
    "Keep Settings and Remove",
    "Remove Everything",
    "Cancel",
    "Administrator privileges are required to uninstall Quorvane Server.",
    "Quorvane Server has been uninstalled.\n\nLanguage, Server ID, and pairing data were preserved.",
    "Quorvane Server and all user settings were removed.",
    "Unable to complete the uninstall:",
    "Done",
};

const TUninstallTexts kTraditionalChinese{
    "解除安裝 Quorvane Server",
    "解除安裝時會停止 Server 並移除登入啟動項目。\n\n"
    "「保留設定並移除」會保留語言、Server ID 與配對資料；「完整移除」會一併刪除。",
    "保留設定並移除",
    "完整移除",
    "取消",
    "Quorvane Server 需要管理員權限才能完成解除安裝。",
    "Quorvane Server 已解除安裝。\n\n語言、Server ID 與配對資料已保留。",
    "Quorvane Server 與所有使用者設定已完整移除。",
    "無法完成解除安裝：",
    "完成",
};

const TUninstallTexts kJapanese{
    "Quorvane Server のアンインストール",
    "Server を停止し、ログイン項目を削除します。\n\n"
    "「設定を保持して削除」は言語、Server "
    "ID、ペアリング情報を保持します。「すべて削除」はこれらも削除します。",
    "設定を保持して削除",
    "すべて削除",
    "キャンセル",
    "Quorvane Server のアンインストールには管理者権限が必要です。",
    "Quorvane Server をアンインストールしました。\n\n言語、Server ID、ペアリング情報は保持されます。",
    "Quorvane Server とすべてのユーザー設定を削除しました。",
    "アンインストールを完了できません：",
    "完了",
};

} // namespace

TUninstallLanguage UninstallLanguageFor(std::string_view languageTag) {
    if (HasPrimarySubtag(languageTag, "zh")) {
        return ulTraditionalChinese;
    }
    if (HasPrimarySubtag(languageTag, "ja")) {
        return ulJapanese;
    }
    return ulEnglish;
}

const TUninstallTexts& UninstallTexts(TUninstallLanguage language) {
    switch (language) {
    case ulTraditionalChinese:
        return kTraditionalChinese;
    case ulJapanese:
        return kJapanese;
    // Leaves the switch instead of returning, so a value outside the enumerators also gets the
    // English set.
    case ulEnglish:
        break;
    }
    return kEnglish;
}

} // namespace qv
