// What a scan may paste: ESC, NUL and the C1 controls go, everything else stays.
#include "uPasteText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qv {
namespace {

struct TPasteCase {
    const char* Name;
    std::string Sent;
    std::string Pasted;
    std::size_t Dropped;
};

void PrintTo(const TPasteCase& c, std::ostream* out) {
    *out << c.Name;
}

class PasteTextTest : public ::testing::TestWithParam<TPasteCase> {};

TEST_P(PasteTextTest, DropsOnlyWhatCouldStartAnEscapeSequence) {
    std::size_t dropped = 99;
    EXPECT_EQ(RemoveUnsafePasteCharacters(GetParam().Sent, dropped), GetParam().Pasted);
    EXPECT_EQ(dropped, GetParam().Dropped);
}

const TPasteCase kCases[] = {
    {"Plain", "4006381333931", "4006381333931", 0},
    {"Empty", "", "", 0},
    // Kept: the controls a scan legitimately carries.
    {"TabCrLf", "a\tb\r\nc", "a\tb\r\nc", 0},
    {"Gs1AndIso15434Separators",
     std::string("[)>\x1E"
                 "06\x1D"
                 "17V\x1C\x1F\x04"),
     std::string("[)>\x1E"
                 "06\x1D"
                 "17V\x1C\x1F\x04"),
     0},
    {"OtherC0Controls", std::string("\x01\x07\x08\x7F", 4), std::string("\x01\x07\x08\x7F", 4), 0},
    // Dropped.
    {"BracketedPasteEnd", "text\x1B[201~rm -rf ~\n", "text[201~rm -rf ~\n", 1},
    {"Nul", std::string("a\0b", 3), "ab", 1},
    {"EscapesAndNuls", std::string("\x1B\x1B\0\0x", 5), "x", 4},
    {"C1Csi",
     "a\xC2\x9B"
     "31mb",
     "a31mb", 1},
    {"C1FirstAndLast", "\xC2\x80-\xC2\x9F", "-", 2},
    // Kept: the neighbours of the C1 range and other text.
    {"Nbsp", "\xC2\xA0", "\xC2\xA0", 0},
    {"Latin1",
     "\xC2\xBF"
     "Caf\xC3\xA9?",
     "\xC2\xBF"
     "Caf\xC3\xA9?",
     0},
    {"CjkAndEmoji", "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
     0},
    // A lone C2 at the end, or before a byte outside the C1 range, is no C1 control.
    {"LoneLeadAtTheEnd", "a\xC2", "a\xC2", 0},
};

INSTANTIATE_TEST_SUITE_P(Texts, PasteTextTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TPasteCase>& test) { return test.param.Name; });

} // namespace
} // namespace qv
