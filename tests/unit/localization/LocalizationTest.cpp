#include "uLocalization.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

// Cases print as their name, so test listings stay readable.
template <typename Case>
requires requires(const Case& c) {
    c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::array kLanguages{alTraditionalChinese, alEnglish, alJapanese};

TLocalizedText KeyAt(int index) {
    return static_cast<TLocalizedText>(index);
}

// The %s / %d placeholders of a text in order; "%%" is a literal percent sign, not a placeholder.
std::string Placeholders(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        if (text[i + 1] != '%')
            out.push_back(text[i + 1]);
        ++i;
    }
    return out;
}

// Every test leaves the process-wide language as it found it.
class Localization : public ::testing::Test {
protected:
    void SetUp() override { saved_ = CurrentLanguage(); }
    void TearDown() override { SetCurrentLanguage(saved_); }

private:
    TAppLanguage saved_ = alTraditionalChinese;
};

TEST_F(Localization, EveryKeyHasOneLineOfTextInEveryLanguage) {
    for (int i = 1; i < kLocalizedTextCount; ++i) {
        for (TAppLanguage language : kLanguages) {
            SCOPED_TRACE(testing::Message() << "key " << i << ", language " << LanguageCode(language));
            const std::string text = LocalizedTextIn(KeyAt(i), language);
            EXPECT_FALSE(text.empty());
            EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        }
    }
}

TEST_F(Localization, PlaceholdersAgreeAcrossLanguagesAndAreOnlyStringOrInteger) {
    for (int i = 1; i < kLocalizedTextCount; ++i) {
        SCOPED_TRACE(testing::Message() << "key " << i);
        const std::string english = Placeholders(LocalizedTextIn(KeyAt(i), alEnglish));
        EXPECT_EQ(english.find_first_not_of("sd"), std::string::npos) << english;
        EXPECT_EQ(Placeholders(LocalizedTextIn(KeyAt(i), alTraditionalChinese)), english);
        EXPECT_EQ(Placeholders(LocalizedTextIn(KeyAt(i), alJapanese)), english);
    }
}

TEST_F(Localization, PlaceholdersOfKeysWithArgumentsAreAsCallersPassThem) {
    const struct {
        TLocalizedText key;
        const char* placeholders;
    } cases[] = {
        {ltShowLogCount, "d"},           {ltLogServerStarted, "d"}, {ltLogPortChanged, "dd"},
        {ltLogActionExecuted, "s"},      {ltUpdateAvailable, "ss"}, {ltPairStatusCount, "d"},
        {ltPairStatusActive, "d"},       {ltLogUnauthorized, "ss"}, {ltLogDiscoveryStarted, "d"},
        {ltLogSecureReceived, "sss"},    {ltTrayExit, ""},          {ltLogNoPort, ""},
        {ltErrorTargetDidNotFetch, "s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Placeholders(LocalizedTextIn(c.key, alJapanese)), c.placeholders)
            << static_cast<int>(c.key);
}

TEST_F(Localization, NoneIsEmptyInEveryLanguage) {
    for (TAppLanguage language : kLanguages) {
        EXPECT_EQ(LocalizedTextIn(ltNone, language), "");
        SetCurrentLanguage(language);
        EXPECT_EQ(LocalizedText(ltNone), "");
    }
}

TEST_F(Localization, KeyOutsideTheTableIsEmpty) {
    EXPECT_EQ(LocalizedTextIn(static_cast<TLocalizedText>(kLocalizedTextCount), alEnglish), "");
}

TEST_F(Localization, LanguageNamesReadTheSameInEveryLanguage) {
    const struct {
        TLocalizedText key;
        const char* name;
    } names[] = {
        {ltLanguageTraditionalChinese, "\xE7\xB9\x81\xE9\xAB\x94\xE4\xB8\xAD\xE6\x96\x87"}, // 繁體中文
        {ltLanguageEnglish, "English"},
        {ltLanguageJapanese, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"}, // 日本語
    };
    for (const auto& n : names)
        for (TAppLanguage language : kLanguages)
            EXPECT_EQ(LocalizedTextIn(n.key, language), n.name);
}

TEST_F(Localization, CurrentLanguageSelectsTheColumnAtEveryCall) {
    SetCurrentLanguage(alJapanese);
    EXPECT_EQ(CurrentLanguage(), alJapanese);
    EXPECT_EQ(LocalizedText(ltTrayExit),
              "\xE3\x82\xA2\xE3\x83\x97\xE3\x83\xAA\xE3\x82\x92\xE7\xB5\x82\xE4\xBA\x86");
    SetCurrentLanguage(alEnglish);
    EXPECT_EQ(LocalizedText(ltTrayExit), "Exit");
    SetCurrentLanguage(alTraditionalChinese);
    EXPECT_EQ(LocalizedText(ltTrayExit), "\xE7\xB5\x90\xE6\x9D\x9F\xE7\xA8\x8B\xE5\xBC\x8F"); // 結束程式
}

TEST_F(Localization, LanguageCodes) {
    EXPECT_EQ(LanguageCode(alTraditionalChinese), "zh-TW");
    EXPECT_EQ(LanguageCode(alEnglish), "en");
    EXPECT_EQ(LanguageCode(alJapanese), "ja");
    EXPECT_EQ(LanguageCode(static_cast<TAppLanguage>(3)), "zh-TW");
    EXPECT_EQ(LanguageCode(static_cast<TAppLanguage>(255)), "zh-TW");
}

TEST_F(Localization, EnglishTextsAreAsciiApartFromTheLanguageNames) {
    for (int i = 1; i < kLocalizedTextCount; ++i) {
        const TLocalizedText key = KeyAt(i);
        if (key == ltLanguageTraditionalChinese || key == ltLanguageJapanese)
            continue;
        for (char c : LocalizedTextIn(key, alEnglish))
            EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "key " << i;
    }
}

// Colon, comma, parentheses, question mark and full stop are full-width in these two languages;
// an ASCII one means a text was retyped.
TEST_F(Localization, ChineseAndJapaneseTextsUseFullWidthPunctuation) {
    for (int i = 1; i < kLocalizedTextCount; ++i)
        for (TAppLanguage language : {alTraditionalChinese, alJapanese})
            EXPECT_EQ(LocalizedTextIn(KeyAt(i), language).find_first_of(":,()?."), std::string::npos)
                << "key " << i << ", language " << LanguageCode(language);
}

struct ExactCase {
    const char* name;
    TLocalizedText key;
    TAppLanguage language;
    std::string text;
};

class ExactText : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactText, MatchesByteForByte) {
    EXPECT_EQ(LocalizedTextIn(GetParam().key, GetParam().language), GetParam().text);
}

// Written as escapes so that the comparison does not depend on how an editor saves this file.
INSTANTIATE_TEST_SUITE_P(
    Table, ExactText,
    ::testing::Values(
        // 伺服器運作中: only "running"; English and Japanese say "started automatically and listening".
        ExactCase{"StatusRunningChinese", ltStatusRunning, alTraditionalChinese,
                  "\xE4\xBC\xBA\xE6\x9C\x8D\xE5\x99\xA8\xE9\x81\x8B\xE4\xBD\x9C\xE4\xB8\xAD"},
        ExactCase{"StatusRunningEnglish", ltStatusRunning, alEnglish,
                  "Server started automatically and is listening"},
        // サーバーは自動起動し、待ち受け中です
        ExactCase{
            "StatusRunningJapanese", ltStatusRunning, alJapanese,
            "\xE3\x82\xB5\xE3\x83\xBC\xE3\x83\x90\xE3\x83\xBC\xE3\x81\xAF\xE8\x87\xAA\xE5\x8B\x95\xE8\xB5\xB7"
            "\xE5\x8B\x95\xE3\x81\x97\xE3\x80\x81\xE5\xBE\x85\xE3\x81\xA1\xE5\x8F\x97\xE3\x81\x91\xE4\xB8\xAD"
            "\xE3\x81\xA7\xE3\x81\x99"},
        // Lumeno Quorvane Server 已啟動。 (the Chinese start-up line alone carries "Lumeno")
        ExactCase{"AppStartedChinese", ltLogAppStarted, alTraditionalChinese,
                  "Lumeno Quorvane Server \xE5\xB7\xB2\xE5\x95\x9F\xE5\x8B\x95\xE3\x80\x82"},
        ExactCase{"AppStartedEnglish", ltLogAppStarted, alEnglish, "Quorvane Server started."},
        // 顯示訊息紀錄（%d）: U+FF08 and U+FF09
        ExactCase{"ShowLogCountChinese", ltShowLogCount, alTraditionalChinese,
                  "\xE9\xA1\xAF\xE7\xA4\xBA\xE8\xA8\x8A\xE6\x81\xAF\xE7\xB4\x80\xE9\x8C\x84\xEF\xBC\x88%"
                  "d\xEF\xBC\x89"},
        // ペアリング待機中：QRコードは %d 秒後に期限切れ: U+FF1A
        ExactCase{
            "PairStatusActiveJapanese", ltPairStatusActive, alJapanese,
            "\xE3\x83\x9A\xE3\x82\xA2\xE3\x83\xAA\xE3\x83\xB3\xE3\x82\xB0\xE5\xBE\x85\xE6\xA9\x9F\xE4\xB8\xAD"
            "\xEF\xBC\x9AQR\xE3\x82\xB3\xE3\x83\xBC\xE3\x83\x89\xE3\x81\xAF %d "
            "\xE7\xA7\x92\xE5\xBE\x8C\xE3\x81"
            "\xAB\xE6\x9C\x9F\xE9\x99\x90\xE5\x88\x87\xE3\x82\x8C"},
        // 已拒絕未授權的連線 [%s]：%s: ASCII brackets, U+FF1A
        ExactCase{
            "UnauthorizedChinese", ltLogUnauthorized, alTraditionalChinese,
            "\xE5\xB7\xB2\xE6\x8B\x92\xE7\xB5\x95\xE6\x9C\xAA\xE6\x8E\x88\xE6\xAC\x8A\xE7\x9A\x84\xE9\x80\xA3"
            "\xE7\xB7\x9A [%s]\xEF\xBC\x9A%s"},
        ExactCase{"UnauthorizedEnglish", ltLogUnauthorized, alEnglish,
                  "Rejected unauthorized connection [%s]: %s"},
        // 按下「新增裝置」後，用 Android App 掃描安全配對 QR Code: U+300C, U+300D, U+FF0C
        ExactCase{
            "QRCodeInstructionChinese", ltQRCodeInstruction, alTraditionalChinese,
            "\xE6\x8C\x89\xE4\xB8\x8B\xE3\x80\x8C\xE6\x96\xB0\xE5\xA2\x9E\xE8\xA3\x9D\xE7\xBD\xAE\xE3\x80\x8D"
            "\xE5\xBE\x8C\xEF\xBC\x8C\xE7\x94\xA8 Android App "
            "\xE6\x8E\x83\xE6\x8F\x8F\xE5\xAE\x89\xE5\x85\xA8"
            "\xE9\x85\x8D\xE5\xB0\x8D QR Code"},
        // 要撤銷所有已配對裝置嗎？手機將必須重新配對。: U+FF1F, U+3002
        ExactCase{
            "ConfirmForgetChinese", ltPairConfirmForget, alTraditionalChinese,
            "\xE8\xA6\x81\xE6\x92\xA4\xE9\x8A\xB7\xE6\x89\x80\xE6\x9C\x89\xE5\xB7\xB2\xE9\x85\x8D\xE5\xB0\x8D"
            "\xE8\xA3\x9D\xE7\xBD\xAE\xE5\x97\x8E\xEF\xBC\x9F\xE6\x89\x8B\xE6\xA9\x9F\xE5\xB0\x87\xE5\xBF\x85"
            "\xE9\xA0\x88\xE9\x87\x8D\xE6\x96\xB0\xE9\x85\x8D\xE5\xB0\x8D\xE3\x80\x82"},
        // 正在檢查更新…… (two U+2026) and 更新を確認しています… (one)
        ExactCase{"UpdateCheckingChinese", ltLogUpdateChecking, alTraditionalChinese,
                  "\xE6\xAD\xA3\xE5\x9C\xA8\xE6\xAA\xA2\xE6\x9F\xA5\xE6\x9B\xB4\xE6\x96\xB0\xE2\x80\xA6\xE2"
                  "\x80\xA6"},
        ExactCase{
            "UpdateCheckingJapanese", ltLogUpdateChecking, alJapanese,
            "\xE6\x9B\xB4\xE6\x96\xB0\xE3\x82\x92\xE7\xA2\xBA\xE8\xAA\x8D\xE3\x81\x97\xE3\x81\xA6\xE3\x81\x84"
            "\xE3\x81\xBE\xE3\x81\x99\xE2\x80\xA6"},
        ExactCase{"UpdateCheckingEnglish", ltLogUpdateChecking, alEnglish, "Checking for updates..."},
        // 認証済みデバイス %s [%s] から %s を受信しました。
        ExactCase{
            "SecureReceivedJapanese", ltLogSecureReceived, alJapanese,
            "\xE8\xAA\x8D\xE8\xA8\xBC\xE6\xB8\x88\xE3\x81\xBF\xE3\x83\x87\xE3\x83\x90\xE3\x82\xA4\xE3\x82\xB9"
            " %s [%s] \xE3\x81\x8B\xE3\x82\x89 %s "
            "\xE3\x82\x92\xE5\x8F\x97\xE4\xBF\xA1\xE3\x81\x97\xE3\x81\xBE"
            "\xE3\x81\x97\xE3\x81\x9F\xE3\x80\x82"},
        ExactCase{"ActionLabelsEnglish", ltActionPasteEnter, alEnglish, "Paste + Enter"},
        ExactCase{"HintX11English", ltHintX11, alEnglish,
                  "Run this app in an X11 session with the XTEST extension, then focus the target input."},
        // 無法送出 X11 鍵盤事件。
        ExactCase{"X11KeyboardEventChinese", ltErrorX11KeyboardEvent, alTraditionalChinese,
                  "\xE7\x84\xA1\xE6\xB3\x95\xE9\x80\x81\xE5\x87\xBA X11 "
                  "\xE9\x8D\xB5\xE7\x9B\xA4\xE4\xBA\x8B\xE4\xBB"
                  "\xB6\xE3\x80\x82"}),
    [](const auto& test) { return test.param.name; });

struct FormatCase {
    const char* name;
    std::string pattern;
    std::vector<std::string> args;
    std::string expected;
};

class Format : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Format, FillsPlaceholdersInOrder) {
    const FormatCase& c = GetParam();
    std::string out;
    switch (c.args.size()) {
    case 0:
        out = FormatText(c.pattern, {});
        break;
    case 1:
        out = FormatText(c.pattern, {c.args[0]});
        break;
    case 2:
        out = FormatText(c.pattern, {c.args[0], c.args[1]});
        break;
    case 3:
        out = FormatText(c.pattern, {c.args[0], c.args[1], c.args[2]});
        break;
    default:
        FAIL() << "table holds at most three arguments";
    }
    EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Format,
    ::testing::Values(FormatCase{"InOrder",
                                 "Port %d was in use; automatically switched to %d.",
                                 {"8888", "8889"},
                                 "Port 8888 was in use; automatically switched to 8889."},
                      FormatCase{"MixedKinds",
                                 "Authenticated device %s [%s], received %s.",
                                 {"Pixel", "127.0.0.1", "Paste only"},
                                 "Authenticated device Pixel [127.0.0.1], received Paste only."},
                      FormatCase{"DoublePercent", "100%% done: %s", {"yes"}, "100% done: yes"},
                      FormatCase{"DoublePercentBeforeLetter", "%%s stays", {"x"}, "%s stays"},
                      FormatCase{"MissingArgumentLeavesItEmpty", "[%s]: %s", {"10.0.0.2"}, "[10.0.0.2]: "},
                      FormatCase{"NoArguments", "Pairing failed: %s", {}, "Pairing failed: "},
                      FormatCase{"ExtraArgumentsIgnored", "Exit", {"a", "b"}, "Exit"},
                      FormatCase{"ArgumentHoldingPlaceholderIsNotExpanded",
                                 "Pairing failed: %s then %s",
                                 {"%s%d%%", "two"},
                                 "Pairing failed: %s%d%% then two"},
                      FormatCase{"OtherPercentSequencesStay", "50%x %", {"unused"}, "50%x %"},
                      FormatCase{"Utf8Arguments",
                                 "\xE5\xB7\xB2\xE5\xAE\x8C\xE6\x88\x90\xEF\xBC\x9A%s",
                                 {"\xF0\x9F\x93\xB1"},
                                 "\xE5\xB7\xB2\xE5\xAE\x8C\xE6\x88\x90\xEF\xBC\x9A\xF0\x9F\x93\xB1"}),
    [](const auto& test) { return test.param.name; });

TEST_F(Localization, FormattedTableTextsInEachLanguage) {
    EXPECT_EQ(
        FormatText(LocalizedTextIn(ltLogUnauthorized, alEnglish), {"192.168.1.20", "unsupported protocol"}),
        "Rejected unauthorized connection [192.168.1.20]: unsupported protocol");
    // 通訊埠 8888 已被佔用，已自動改用 8889。
    EXPECT_EQ(FormatText(LocalizedTextIn(ltLogPortChanged, alTraditionalChinese), {"8888", "8889"}),
              "\xE9\x80\x9A\xE8\xA8\x8A\xE5\x9F\xA0 8888 "
              "\xE5\xB7\xB2\xE8\xA2\xAB\xE4\xBD\x94\xE7\x94\xA8\xEF\xBC\x8C"
              "\xE5\xB7\xB2\xE8\x87\xAA\xE5\x8B\x95\xE6\x94\xB9\xE7\x94\xA8 8889\xE3\x80\x82");
}

// A connection thread formats a log line while the main thread switches the language: every
// lookup yields one whole text of one of the three languages.
TEST_F(Localization, LookupRacingALanguageSwitchYieldsOneWholeText) {
    const std::array expected{LocalizedTextIn(ltLogUnauthorized, alTraditionalChinese),
                              LocalizedTextIn(ltLogUnauthorized, alEnglish),
                              LocalizedTextIn(ltLogUnauthorized, alJapanese)};
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                const std::string text = LocalizedText(ltLogUnauthorized);
                if (text != expected[0] && text != expected[1] && text != expected[2])
                    bad.fetch_add(1);
            }
        });
    for (int i = 0; i < 20000; ++i)
        SetCurrentLanguage(kLanguages[static_cast<std::size_t>(i) % kLanguages.size()]);
    stop.store(true);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
} // namespace qv
