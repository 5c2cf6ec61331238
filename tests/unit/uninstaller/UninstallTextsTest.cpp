/*
 * Pins down which of three languages the uninstaller picks for a language tag, and the exact
 * wording of ten texts in each of them. Both halves are parameterised gtest suites: a case struct
 * carries the input and the expectation, an empty fixture hands it over, and one test body runs
 * per row. The text table is instantiated once per language, so the name of a failing test already
 * tells the language. No state passes between cases, and they can run in any order.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "uUninstallTexts.h"

namespace qv {
namespace {

struct TLanguageCase {
    const char* Tag;
    TUninstallLanguage Expected;

    // gtest finds this by argument-dependent lookup. Without it the parameter would be dumped as
    // raw bytes, pointer value included, which can differ from run to run.
    friend void PrintTo(const TLanguageCase& c, std::ostream* os) { *os << "tag " << c.Tag; }
};

class UninstallLanguageChoice : public testing::TestWithParam<TLanguageCase> {};

// The subtag ends at "-" or "_" and is compared whole, ignoring case: "ZH-tw" gives "zh" and so
// Chinese, "zha" is a different subtag, and "en-ZH" stays English because its "ZH" comes second.
TEST_P(UninstallLanguageChoice, FollowsTheTagsFirstSubtag) {
    EXPECT_EQ(UninstallLanguageFor(GetParam().Tag), GetParam().Expected)
        << "tag \"" << GetParam().Tag << "\"";
}

// Without a name generator gtest numbers the rows from 0, so a row inserted in the middle renames
// the tests after it. Tags that match neither "zh" nor "ja" fall back to English, the empty tag
// and the locale "C" among them.
INSTANTIATE_TEST_SUITE_P(
    Tags, UninstallLanguageChoice,
    testing::Values(
        // Every Chinese variant reads Traditional Chinese, Simplified included.
        TLanguageCase{"zh-Hans", ulTraditionalChinese}, TLanguageCase{"zh-Hant-TW", ulTraditionalChinese},
        TLanguageCase{"zh", ulTraditionalChinese}, TLanguageCase{"zh-CN", ulTraditionalChinese},
        // Linux locale names and tags in capitals.
        TLanguageCase{"zh_TW.UTF-8", ulTraditionalChinese}, TLanguageCase{"ZH-tw", ulTraditionalChinese},
        TLanguageCase{"ja-JP", ulJapanese}, TLanguageCase{"ja", ulJapanese},
        TLanguageCase{"ja_JP.UTF-8", ulJapanese}, TLanguageCase{"JA", ulJapanese},
        TLanguageCase{"en-GB", ulEnglish}, TLanguageCase{"fr", ulEnglish}, TLanguageCase{"", ulEnglish},
        TLanguageCase{"C", ulEnglish}, TLanguageCase{"en-ZH", ulEnglish},
        // Languages whose codes merely begin with the same two letters: Zhuang, Jamaican Creole.
        TLanguageCase{"zha", ulEnglish}, TLanguageCase{"jam-JM", ulEnglish}, TLanguageCase{"z", ulEnglish}));

// The texts exactly as the user must see them.
struct TTextCase {
    TUninstallLanguage Language;
    // A pointer to member lets one test body reach any std::string field of the table; the row
    // picks it, as in &T::Title.
    std::string TUninstallTexts::*Field;
    // Label for failure messages only; it is not compared with anything.
    const char* Name;
    const char* Expected;

    friend void PrintTo(const TTextCase& c, std::ostream* os) {
        *os << c.Name << " in language " << static_cast<int>(c.Language);
    }
};

class UninstallTextTable : public testing::TestWithParam<TTextCase> {};

TEST_P(UninstallTextTable, IsExact) {
    const TTextCase& c = GetParam();
    // The call and c.Field bind tighter than .*, so the expression needs no parentheses. The
    // comparison is by content, down to line breaks and punctuation.
    EXPECT_EQ(UninstallTexts(c.Language).*c.Field, c.Expected) << c.Name;
}

using T = TUninstallTexts;

// Adjacent literals are joined before the comparison, so a break in the source adds nothing to the
// text; only the written \n\n does. Nothing checks that the rows cover the whole struct: a new
// field needs a row in each of the three tables.
INSTANTIATE_TEST_SUITE_P(
    English, UninstallTextTable,
    testing::Values(
        TTextCase{ulEnglish, &T::Title, "title", "Uninstall Quorvane Server"},
        TTextCase{ulEnglish, &T::Explanation, "explanation",
                  "The server will stop and its login item will be removed.\n\nKeep Settings preserves the "
                  "language, Server ID, and pairing data. Remove Everything deletes them as well."},
        TTextCase{ulEnglish, &T::KeepSettingsButton, "keep", "Keep Settings and Remove"},
        TTextCase{ulEnglish, &T::RemoveEverythingButton, "everything", "Remove Everything"},
        TTextCase{ulEnglish, &T::CancelButton, "cancel", "Cancel"},
        TTextCase{ulEnglish, &T::AdminPrompt, "prompt",
                  "Administrator privileges are required to uninstall Quorvane Server."},
        TTextCase{
            ulEnglish, &T::KeptSettingsResult, "kept",
            "Quorvane Server has been uninstalled.\n\nLanguage, Server ID, and pairing data were preserved."},
        TTextCase{ulEnglish, &T::RemovedEverythingResult, "removed",
                  "Quorvane Server and all user settings were removed."},
        TTextCase{ulEnglish, &T::FailurePrefix, "failure", "Unable to complete the uninstall:"},
        TTextCase{ulEnglish, &T::DoneButton, "done", "Done"}));

// The explanation quotes both button labels in 「」, so a changed label has to be changed there too.
// The comparison is bytewise, so this source must keep the encoding that the texts use.
INSTANTIATE_TEST_SUITE_P(
    TraditionalChinese, UninstallTextTable,
    testing::Values(
        TTextCase{ulTraditionalChinese, &T::Title, "title", "解除安裝 Quorvane Server"},
        TTextCase{ulTraditionalChinese, &T::Explanation, "explanation",
                  "解除安裝時會停止 Server 並移除登入啟動項目。\n\n「保留設定並移除」會保留語言、Server ID "
                  "與配對資料；「完整移除」會一併刪除。"},
        TTextCase{ulTraditionalChinese, &T::KeepSettingsButton, "keep", "保留設定並移除"},
        TTextCase{ulTraditionalChinese, &T::RemoveEverythingButton, "everything", "完整移除"},
        TTextCase{ulTraditionalChinese, &T::CancelButton, "cancel", "取消"},
        TTextCase{ulTraditionalChinese, &T::AdminPrompt, "prompt",
                  "Quorvane Server 需要管理員權限才能完成解除安裝。"},
        TTextCase{ulTraditionalChinese, &T::KeptSettingsResult, "kept",
                  "Quorvane Server 已解除安裝。\n\n語言、Server ID 與配對資料已保留。"},
        TTextCase{ulTraditionalChinese, &T::RemovedEverythingResult, "removed",
                  "Quorvane Server 與所有使用者設定已完整移除。"},
        TTextCase{ulTraditionalChinese, &T::FailurePrefix, "failure", "無法完成解除安裝："},
        TTextCase{ulTraditionalChinese, &T::DoneButton, "done", "完成"}));

// As in Chinese, the quoted names in the explanation equal the labels of the two buttons. The
// failure prefix ends in a full-width colon with no space after it.
INSTANTIATE_TEST_SUITE_P(
    Japanese, UninstallTextTable,
    testing::Values(TTextCase{ulJapanese, &T::Title, "title", "Quorvane Server のアンインストール"},
                    TTextCase{
                        ulJapanese, &T::Explanation, "explanation",
                        "Server を停止し、ログイン項目を削除します。\n\n「設定を保持して削除」は言語、Server "
                        "ID、ペアリング情報を保持します。「すべて削除」はこれらも削除します。"},
                    TTextCase{ulJapanese, &T::KeepSettingsButton, "keep", "設定を保持して削除"},
                    TTextCase{ulJapanese, &T::RemoveEverythingButton, "everything", "すべて削除"},
                    TTextCase{ulJapanese, &T::CancelButton, "cancel", "キャンセル"},
                    TTextCase{ulJapanese, &T::AdminPrompt, "prompt",
                              "Quorvane Server のアンインストールには管理者権限が必要です。"},
                    TTextCase{ulJapanese, &T::KeptSettingsResult, "kept",
                              "Quorvane Server をアンインストールしました。\n\n言語、Server "
                              "ID、ペアリング情報は保持されます。"},
                    TTextCase{ulJapanese, &T::RemovedEverythingResult, "removed",
                              "Quorvane Server とすべてのユーザー設定を削除しました。"},
                    TTextCase{ulJapanese, &T::FailurePrefix, "failure", "アンインストールを完了できません："},
                    TTextCase{ulJapanese, &T::DoneButton, "done", "完了"}));

} // namespace
} // namespace qv
