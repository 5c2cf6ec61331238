// The paste keys' words, the terminal table, and the method a setting and the focused application
// come to.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "uPasteMethod.h"

namespace qv {

void PrintTo(const TPasteMethod& method, std::ostream* os) {
    *os << (method.Type ? "typed" : PasteMethodWord(method, false))
        << (method.AlsoPrimary ? " +PRIMARY" : "");
}

namespace {

TEST(PasteKeysWordTest, EveryWordReadsBackAndNothingElseIsAWord) {
    for (const TPasteKeys keys : {TPasteKeys::pkAuto, TPasteKeys::pkCtrlV, TPasteKeys::pkCtrlShiftV,
                                  TPasteKeys::pkShiftInsert, TPasteKeys::pkType}) {
        EXPECT_EQ(ParsePasteKeysWord(PasteKeysWord(keys)), keys) << PasteKeysWord(keys);
    }
    const struct {
        const char* Word;
        std::optional<TPasteKeys> Expected;
    } cases[] = {
        {"AUTO", TPasteKeys::pkAuto},
        {"Ctrl+Shift+V", TPasteKeys::pkCtrlShiftV},
        {"SHIFT+insert", TPasteKeys::pkShiftInsert},
        {"Type", TPasteKeys::pkType},
        {"", std::nullopt},
        {" auto", std::nullopt},
        {"ctrl+v ", std::nullopt},
        {"ctrl-v", std::nullopt},
        {"shift+ctrl+v", std::nullopt},
        {"typed", std::nullopt},
        {"\xEF\xBD\x94ype", std::nullopt}, // full-width t
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParsePasteKeysWord(c.Word), c.Expected) << '"' << c.Word << '"';
    }
}

TEST(PasteMethodWordTest, NamesTheKeysOfEachPlatform) {
    const struct {
        TPasteMethod Method;
        const char* Linux;
        const char* Mac;
    } cases[] = {
        {{}, "Ctrl+V", "Command+V"},
        {{false, TPasteShortcut::psCtrlShiftV, false}, "Ctrl+Shift+V", "Command+Shift+V"},
        {{false, TPasteShortcut::psShiftInsert, true}, "Shift+Insert", "Shift+Help"},
        {{true, TPasteShortcut::psCtrlShiftV, false}, "typed", "typed"}, // the keys do not matter then
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PasteMethodWord(c.Method, false), c.Linux);
        EXPECT_EQ(PasteMethodWord(c.Method, true), c.Mac);
    }
}

TEST(TerminalTableTest, KnowsTerminalsByTheirWindowsNamesOnly) {
    const struct {
        const char* Id;
        bool Terminal;
        bool Primary;
    } cases[] = {
        // X11 classes and instances as windows carry them, Wayland app ids, macOS bundle ids.
        {"xterm", true, true},
        {"XTerm", true, true},
        {"UXTerm", true, true},
        {"URxvt", true, false},
        {"Gnome-terminal", true, false},
        {"gnome-terminal-server", true, false},
        {"org.gnome.Console", true, false},
        {"konsole", true, false},
        {"org.kde.konsole", true, false},
        {"xfce4-terminal", true, false},
        {"Alacritty", true, false},
        {"kitty", true, false},
        {"foot", true, false},
        {"footclient", true, false},
        {"tilix", true, false},
        {"Terminator", true, false},
        {"st-256color", true, false},
        {"com.apple.Terminal", true, false},
        {"com.googlecode.iterm2", true, false},
        // Not terminals: editors, browsers, near misses, the unknown.
        {"", false, false},
        {"firefox", false, false},
        {"org.gnome.TextEditor", false, false},
        {"Code", false, false},
        {"xterm ", false, false},
        {" xterm", false, false},
        {"xterms", false, false},
        {"konsole2", false, false},
        {"terminal", false, false},
        {"s", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsTerminalApplication(c.Id), c.Terminal) << '"' << c.Id << '"';
        EXPECT_EQ(PastesFromPrimary(c.Id), c.Primary) << '"' << c.Id << '"';
    }
}

struct TResolveCase {
    const char* Name;
    TPasteKeys Keys;
    const char* Id;
    bool MacOS;
    TPasteMethod Expected;
    friend void PrintTo(const TResolveCase& c, std::ostream* os) { *os << c.Name; }
};

class ResolvePasteMethodTest : public testing::TestWithParam<TResolveCase> {};

TEST_P(ResolvePasteMethodTest, TheSettingAndTheFocusedApplicationGiveTheMethod) {
    EXPECT_EQ(ResolvePasteMethod(GetParam().Keys, GetParam().Id, GetParam().MacOS), GetParam().Expected);
}

constexpr TPasteMethod kCtrlV{};
constexpr TPasteMethod kCtrlShiftV{false, TPasteShortcut::psCtrlShiftV, false};
constexpr TPasteMethod kShiftInsertPrimary{false, TPasteShortcut::psShiftInsert, true};
constexpr TPasteMethod kShiftInsert{false, TPasteShortcut::psShiftInsert, false};
constexpr TPasteMethod kTyped{true, TPasteShortcut::psCtrlV, false};

INSTANTIATE_TEST_SUITE_P(
    Settings, ResolvePasteMethodTest,
    testing::Values(
        // auto: Ctrl+V, a terminal's own paste keys, xterm's from PRIMARY; never typed.
        TResolveCase{"AutoUnknown", TPasteKeys::pkAuto, "", false, kCtrlV},
        TResolveCase{"AutoEditor", TPasteKeys::pkAuto, "gedit", false, kCtrlV},
        TResolveCase{"AutoTerminal", TPasteKeys::pkAuto, "gnome-terminal-server", false, kCtrlShiftV},
        TResolveCase{"AutoTerminalAnyCase", TPasteKeys::pkAuto, "ALACRITTY", false, kCtrlShiftV},
        TResolveCase{"AutoFoot", TPasteKeys::pkAuto, "foot", false, kCtrlShiftV},
        TResolveCase{"AutoXterm", TPasteKeys::pkAuto, "XTerm", false, kShiftInsertPrimary},
        TResolveCase{"AutoUxterm", TPasteKeys::pkAuto, "uxterm", false, kShiftInsertPrimary},
        // macOS terminals paste with Command+V.
        TResolveCase{"AutoMacTerminal", TPasteKeys::pkAuto, "com.apple.Terminal", true, kCtrlV},
        TResolveCase{"AutoMacXterm", TPasteKeys::pkAuto, "xterm", true, kCtrlV},
        // The named keys, whatever has the focus.
        TResolveCase{"CtrlVIntoXterm", TPasteKeys::pkCtrlV, "xterm", false, kCtrlV},
        TResolveCase{"CtrlShiftVIntoEditor", TPasteKeys::pkCtrlShiftV, "gedit", false, kCtrlShiftV},
        TResolveCase{"CtrlShiftVOnMac", TPasteKeys::pkCtrlShiftV, "", true, kCtrlShiftV},
        // Shift+Insert reads PRIMARY in X terminals: the text goes there too; macOS has no PRIMARY.
        TResolveCase{"ShiftInsertIntoEditor", TPasteKeys::pkShiftInsert, "gedit", false, kShiftInsertPrimary},
        TResolveCase{"ShiftInsertOnMac", TPasteKeys::pkShiftInsert, "", true, kShiftInsert},
        // type: asked for by name, a terminal is typed into too.
        TResolveCase{"TypeIntoEditor", TPasteKeys::pkType, "gedit", false, kTyped},
        TResolveCase{"TypeIntoTerminal", TPasteKeys::pkType, "kitty", false, kTyped},
        TResolveCase{"TypeOnMac", TPasteKeys::pkType, "", true, kTyped}),
    [](const testing::TestParamInfo<TResolveCase>& test) { return std::string(test.param.Name); });

} // namespace
} // namespace qv
