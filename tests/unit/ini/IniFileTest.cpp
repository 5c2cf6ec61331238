#include "uIniFile.h"
#include "uText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv {
namespace {

const std::string kBom = "\xEF\xBB\xBF";

// ---- reading -------------------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    std::optional<std::string> expected;
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class IniReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniReading, FindsTheValueWithoutSurroundingBlanks) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(TIniImage::Parse(c.text).Find(c.section, c.key), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IniReading,
    ::testing::Values(
        ReadCase{"PlainLf", "[Server]\nId=abc\n", "Server", "Id", "abc"},
        ReadCase{"ByteOrderMark", kBom + "[Server]\nId=abc\n", "Server", "Id", "abc"},
        ReadCase{"CrLf", "[Server]\r\nId=abc\r\n\r\n[B]\r\nK=v\r\n", "Server", "Id", "abc"},
        ReadCase{"CrLfSecondSection", "[Server]\r\nId=abc\r\n\r\n[B]\r\nK=v\r\n", "b", "k", "v"},
        ReadCase{"NoFinalLineFeed", "[General]\nLanguage=ja", "General", "Language", "ja"},
        ReadCase{"SectionAndKeyIgnoreCase", "[gEnErAl]\nlAnGuAgE=en\n", "General", "LANGUAGE", "en"},
        ReadCase{"ValueKeepsEqualsAndHash", "[D]\nName=a=b # c ;d\n", "D", "Name", "a=b # c ;d"},
        ReadCase{"BlanksAroundValueIgnored", "[D]\nName = \t two words \t\n", "D", "Name", "two words"},
        ReadCase{"BlanksAroundValueIgnoredCrLf", "[D]\r\nName=  two  \r\n", "D", "Name", "two"},
        ReadCase{"EmptyValue", "[D]\nName=\n", "D", "Name", ""},
        ReadCase{"BlanksAroundKeyIgnored", "[D]\n  Name\t=x\n", "D", "Name", "x"},
        ReadCase{"BlanksInHeaderIgnored", "  [ D ]  \nName=x\n", "D", "Name", "x"},
        ReadCase{"SemicolonComment", "[D]\n;Name=x\n", "D", "Name", std::nullopt},
        ReadCase{"HashComment", "[D]\n  #Name=x\n", "D", "Name", std::nullopt},
        ReadCase{"FirstOfDuplicateKeys", "[D]\nK=1\nK=2\n", "D", "K", "1"},
        ReadCase{"DuplicateSectionHoldingTheKey", "[D]\nA=1\n[d]\nK=2\n", "D", "K", "2"},
        ReadCase{"KeyBeforeAnySectionIsNotInOne", "K=1\n[D]\nA=1\n", "D", "K", std::nullopt},
        ReadCase{"KeyInOtherSection", "[A]\nK=1\n[B]\n", "B", "K", std::nullopt},
        ReadCase{"MissingSection", "[A]\nK=1\n", "Z", "K", std::nullopt},
        ReadCase{"EmptyText", "", "A", "K", std::nullopt},
        ReadCase{"OnlyByteOrderMark", kBom, "A", "K", std::nullopt},
        ReadCase{"LineWithoutEquals", "[A]\nnonsense\nK=1\n", "A", "K", "1"},
        ReadCase{"Utf8Value", "[Device.x]\nName=\xE6\x89\x8B\xE6\xA9\x9F\n", "device.X", "name",
                 "\xE6\x89\x8B\xE6\xA9\x9F"}),
    [](const auto& test) { return test.param.name; });

// ---- writing back what was read --------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    std::string text;
    bool withBom;
    std::string expected;
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

class IniLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(IniLayout, RewritesInOurLayoutKeepingEveryLine) {
    const LayoutCase& c = GetParam();
    const std::string once = TIniImage::Parse(c.text).ToText(c.withBom);
    EXPECT_EQ(once, c.expected);
    // Our own layout is a fixed point: reading and writing again changes nothing.
    EXPECT_EQ(TIniImage::Parse(once).ToText(c.withBom), once);
}

const std::string kOurs = "[Server]\nId=0123\nFoo=bar\n\n[Notes]\n; a comment\nx = y # z\n\n";

INSTANTIATE_TEST_SUITE_P(
    Table, IniLayout,
    ::testing::Values(
        LayoutCase{"OurLayoutUnchanged", kOurs, false, kOurs},
        LayoutCase{"BomAdded", kOurs, true, kBom + kOurs},
        LayoutCase{"BomDropped", kBom + kOurs, false, kOurs},
        LayoutCase{"CrLfBecomesLf", "[A]\r\nK=v\r\n\r\n", false, "[A]\nK=v\n\n"},
        LayoutCase{"EmptyLineAddedAfterEachSection", "[A]\nK=v\n[B]\nL=w", false, "[A]\nK=v\n\n[B]\nL=w\n\n"},
        LayoutCase{"TrailingBlankLinesBecomeOne", "[A]\nK=v\n\n\n  \n[B]\n", false, "[A]\nK=v\n\n[B]\n\n"},
        LayoutCase{"BlankLinesInsideASectionKept", "[A]\nK=v\n\nL=w\n", false, "[A]\nK=v\n\nL=w\n\n"},
        LayoutCase{"HeaderKeptAsWritten", "  [ Notes ]\nK=v\n", false, "  [ Notes ]\nK=v\n\n"},
        LayoutCase{"LinesBeforeFirstSectionKept", "; top\nstray=1\n[A]\n", false, "; top\nstray=1\n[A]\n\n"},
        LayoutCase{"BlankLinesBeforeFirstSectionKept", "\n; top\n\n\n[A]\n", false, "\n; top\n\n\n[A]\n\n"},
        LayoutCase{"EmptyStaysEmpty", "", false, ""}),
    [](const auto& test) { return test.param.name; });

// ---- changing the image ----------------------------------------------------------------------------

TEST(IniWriting, ReplacesInPlaceKeepingKeySpellingAndOtherLines) {
    TIniImage image = TIniImage::Parse("[general]\n; c\nLANGUAGE = en\nOther=1\n\n[Z]\nLanguage=x\n");
    image.WriteString("General", "language", "ja");
    EXPECT_EQ(image.ToText(false), "[general]\n; c\nLANGUAGE =ja\nOther=1\n\n[Z]\nLanguage=x\n\n");
    EXPECT_EQ(image.ReadString("GENERAL", "Language", "?"), "ja");
}

TEST(IniWriting, NewKeysAndSectionsFollowTheExistingOnes) {
    TIniImage image = TIniImage::Parse(kBom + "[Notes]\nA=1\n");
    image.WriteString("notes", "B", "2");
    image.WriteString("Server", "Id", "ff");
    image.WriteString("Server", "Z", "=#;[x]");
    EXPECT_EQ(image.ToText(true), kBom + "[Notes]\nA=1\nB=2\n\n[Server]\nId=ff\nZ==#;[x]\n\n");
}

TEST(IniWriting, WritesIntoTheDuplicateSectionThatHoldsTheKey) {
    TIniImage image = TIniImage::Parse("[S]\nA=1\n\n[s]\nId=old\n\n");
    image.WriteString("S", "Id", "new");
    image.WriteString("S", "B", "2");
    EXPECT_EQ(image.ToText(false), "[S]\nA=1\nB=2\n\n[s]\nId=new\n\n");
}

TEST(IniWriting, SectionsAddedByNameStayApartWhenOnlyTheCaseDiffers) {
    TIniImage image;
    image.AddSection("Device.abc").WriteString("Name", "lower");
    image.AddSection("Device.ABC").WriteString("Name", "upper");
    const TIniImage back = TIniImage::Parse(image.ToText(true));
    ASSERT_EQ(back.Sections().size(), 2u);
    EXPECT_EQ(back.Sections()[0].Name(), "Device.abc");
    EXPECT_EQ(back.Sections()[0].ReadString("Name", ""), "lower");
    EXPECT_EQ(back.Sections()[1].Name(), "Device.ABC");
    EXPECT_EQ(back.Sections()[1].ReadString("Name", ""), "upper");
}

TEST(IniWriting, EraseKeepsTheOrderOfTheRest) {
    TIniImage image = TIniImage::Parse("[A]\n[Device.1]\n[B]\n[device.2]\n[C]\n");
    image.EraseSections([](const TIniSection& s) { return AsciiLowerCase(s.Name()).starts_with("device."); });
    EXPECT_EQ(image.ToText(false), "[A]\n\n[B]\n\n[C]\n\n");
}

// A value is one line: a line break would let a value (a phone's name) forge keys or sections.
struct RefusalCase {
    const char* name;
    std::string section;
    std::string key;
    std::string value;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class IniRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(IniRefusal, RefusesAndLeavesTheImageAlone) {
    const RefusalCase& c = GetParam();
    const std::string text = "[Device.x]\nName=old\n\n";
    TIniImage image = TIniImage::Parse(text);
    EXPECT_THROW(image.WriteString(c.section, c.key, c.value), EIniFormatError);
    EXPECT_EQ(image.ToText(false), text);
    TIniSection& section = image.AddSection("Other");
    EXPECT_THROW(section.WriteString(c.key, c.value), EIniFormatError);
    EXPECT_EQ(section.Find(c.key), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Table, IniRefusal,
                         ::testing::Values(RefusalCase{"ValueWithLf", "Device.x", "Name",
                                                       "a\n[Device.evil]\nSecret=00"},
                                           RefusalCase{"ValueWithCr", "Device.x", "Name", "a\r"},
                                           RefusalCase{"ValueWithCrLf", "Device.x", "Name", "a\r\nb"},
                                           RefusalCase{"KeyWithEquals", "Device.x", "Na=me", "v"},
                                           RefusalCase{"KeyStartingWithBracket", "Device.x", "[Name", "v]"},
                                           RefusalCase{"KeyStartingWithSemicolon", "Device.x", ";Name", "v"},
                                           RefusalCase{"KeyStartingWithHash", "Device.x", "#Name", "v"},
                                           RefusalCase{"KeyWithBlankAtEnd", "Device.x", "Name ", "v"},
                                           RefusalCase{"EmptyKey", "Device.x", "", "v"},
                                           RefusalCase{"KeyWithLf", "Device.x", "Na\nme", "v"}),
                         [](const auto& test) { return test.param.name; });

TEST(IniRefusal, SectionNamesThatWouldNotReadBack) {
    for (const std::string name : {"", " Device.x", "Device.x\t", "Device.\nx", "Device.x\r"}) {
        TIniImage image;
        EXPECT_THROW(image.WriteString(name, "K", "v"), EIniFormatError) << name;
        EXPECT_THROW(image.AddSection(name), EIniFormatError) << name;
        EXPECT_EQ(image.ToText(false), "") << name;
    }
    // Brackets inside a name read back as they were written.
    TIniImage image;
    image.WriteString("a]b[c", "K", "v");
    EXPECT_EQ(TIniImage::Parse(image.ToText(false)).Find("a]b[c", "K"), "v");
}

// Every value without a line break reads back exactly, whatever else it holds, blanks at its ends
// and quotes included; values that need no quotes are written as they stand.
TEST(IniWriting, EveryWritableValueReadsBackExactly) {
    std::string all;
    for (int c = 0; c < 256; ++c) {
        if (c != '\r' && c != '\n')
            all += static_cast<char>(c);
    }
    struct TCase {
        std::string Value;
        std::string Line; // as written in the file
    };
    for (const TCase& c : {TCase{all, "Name=" + all}, TCase{" spaced name ", "Name=\" spaced name \""},
                           TCase{" lead", "Name=\" lead\""}, TCase{"trail\t", "Name=\"trail\t\""},
                           TCase{"in side", "Name=in side"}, TCase{"=", "Name=="}, TCase{"", "Name="},
                           TCase{" ", "Name=\" \""}, TCase{"\"quoted\"", "Name=\"quoted\""},
                           TCase{"\" x\"", "Name=\"\" x\"\""}, TCase{"\"\" x \"\"", "Name=\"\"\" x \"\"\""},
                           TCase{"\"", "Name=\""}, TCase{"a \"b\" c", "Name=a \"b\" c"}}) {
        TIniImage image;
        image.WriteString("Device.x", "Name", c.Value);
        const std::string text = image.ToText(true);
        EXPECT_NE(text.find("\n" + c.Line + "\n"), std::string::npos) << "[" << c.Value << "] as " << text;
        EXPECT_EQ(TIniImage::Parse(text).Find("Device.x", "Name"), c.Value) << "[" << c.Value << "]";
        // Rewritten once more, after it was read back, it stays the same.
        TIniImage again = TIniImage::Parse(text);
        again.WriteString("Device.x", "Name", *again.Find("Device.x", "Name"));
        EXPECT_EQ(again.ToText(true), text) << "[" << c.Value << "]";
    }
}

// Files written before values were quoted read as they always did: blanks around a value are
// layout, and quotes that the writer would not have needed are the value's own.
TEST(IniReading, OlderFilesReadAsBefore) {
    struct TCase {
        std::string Line;
        std::string Read;
    };
    for (const TCase& c :
         {TCase{"Name = Spaced phone \t", "Spaced phone"}, TCase{"Name=\"quoted\"", "\"quoted\""},
          TCase{"Name = \"two words\" ", "\"two words\""}, TCase{"Name=\"\"", "\"\""},
          TCase{"Name=\"a\" and \"b\"", "\"a\" and \"b\""}}) {
        EXPECT_EQ(TIniImage::Parse("[D]\n" + c.Line + "\n").Find("D", "Name"), c.Read) << c.Line;
    }
}

} // namespace
} // namespace qv
