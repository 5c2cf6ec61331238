// The macOS backend against the general pasteboard itself: built and run on a Mac only (the
// workflow's test runner), where it is the one proof that what the backend writes, reads and puts
// back is what AppKit holds. It saves the pasteboard first and puts it back at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "macos/uMacPasteboard.h"
#include "macos/uMacPlatformInput.h"

namespace qv {
namespace {

constexpr const char* kText = "public.utf8-plain-text";
constexpr const char* kConcealed = "org.nspasteboard.ConcealedType";
constexpr const char* kTransient = "org.nspasteboard.TransientType";
constexpr const char* kPrivateType = "com.vendarel.quorvane.test-bytes";

const TClipboardFormat* Find(const TClipboardContents& contents, std::size_t item, const std::string& type) {
    const auto found =
        std::find_if(contents.Formats.begin(), contents.Formats.end(),
                     [&](const TClipboardFormat& f) { return f.Item == item && f.MimeType == type; });
    return found == contents.Formats.end() ? nullptr : &*found;
}

// Not from a temporary: the pointer would outlive it.
const TClipboardFormat* Find(TClipboardContents&& contents, std::size_t item,
                             const std::string& type) = delete;

TClipboardContents ReadNow() {
    TClipboardContents contents;
    EXPECT_TRUE(MacReadPasteboard(contents));
    return contents;
}

// The string of the pasteboard's first item; nothing when it has none.
std::optional<std::string> TextNow() {
    const TClipboardContents now = ReadNow();
    const TClipboardFormat* text = Find(now, 0, kText);
    return text != nullptr ? std::optional<std::string>(text->Data) : std::nullopt;
}

// Every format of `expected` is on the pasteboard in the same item with the same bytes, and the
// pasteboard has no item beyond them.
void ExpectHolds(const TClipboardContents& expected) {
    const TClipboardContents now = ReadNow();
    std::size_t lastItem = 0;
    for (const TClipboardFormat& format : expected.Formats) {
        SCOPED_TRACE(format.MimeType + " in item " + std::to_string(format.Item));
        const TClipboardFormat* found = Find(now, format.Item, format.MimeType);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->Data, format.Data);
        lastItem = std::max(lastItem, format.Item);
    }
    for (const TClipboardFormat& format : now.Formats) {
        EXPECT_LE(format.Item, lastItem) << format.MimeType;
    }
}

TClipboardContents TwoItems() {
    TClipboardContents contents;
    contents.Formats.push_back({kText, "first", 0});
    contents.Formats.push_back({kPrivateType, std::string("\0\x01\xFF", 3), 0});
    contents.Formats.push_back({kText, "second", 1});
    return contents;
}

class MacPasteboardTest : public testing::Test {
protected:
    void SetUp() override {
        FSaved = MacReadPasteboard(FSavedContents);
        ASSERT_TRUE(FSaved);
    }
    void TearDown() override {
        if (FSaved) {
            EXPECT_TRUE(MacWritePasteboard(FSavedContents));
        }
    }

private:
    bool FSaved = false;
    TClipboardContents FSavedContents;
};

struct TTextCase {
    const char* FName;
    std::string FUtf8;
    bool FConcealed;
    std::string FExpected;
};

class MacPasteboardTextTest : public MacPasteboardTest, public testing::WithParamInterface<TTextCase> {};

// The scan is the one item, its text unchanged (ill-formed bytes as U+FFFD), and the marks for
// clipboard managers are there exactly when asked for, with empty data.
TEST_P(MacPasteboardTextTest, WritesOneItemWithTheMarksAsked) {
    const TTextCase& c = GetParam();
    TMacPlatformInput input;
    std::string error;
    ASSERT_TRUE(input.SetClipboardTextMarked(c.FUtf8, TClipboardMarks{true, c.FConcealed}, error)) << error;
    const TClipboardContents now = ReadNow();
    const TClipboardFormat* text = Find(now, 0, kText);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Data, c.FExpected);
    for (const char* mark : {kConcealed, kTransient}) {
        const TClipboardFormat* found = Find(now, 0, mark);
        EXPECT_EQ(found != nullptr, c.FConcealed) << mark;
        if (found != nullptr) {
            EXPECT_EQ(found->Data, "");
        }
    }
    for (const TClipboardFormat& format : now.Formats) {
        EXPECT_EQ(format.Item, 0U) << format.MimeType;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, MacPasteboardTextTest,
                         testing::Values(TTextCase{"PlainMarked", "4006381333931", true, "4006381333931"},
                                         TTextCase{"PlainUnmarked", "4006381333931", false, "4006381333931"},
                                         TTextCase{"GroupSeparatorAndLineBreak",
                                                   "01\x1D"
                                                   "10\r\nX",
                                                   true,
                                                   "01\x1D"
                                                   "10\r\nX"},
                                         TTextCase{"CjkAndEmoji", "\xE6\xBC\xA2\xE5\xAD\x97\xF0\x9F\x98\x80",
                                                   true, "\xE6\xBC\xA2\xE5\xAD\x97\xF0\x9F\x98\x80"},
                                         TTextCase{"IllFormedByte",
                                                   "a\xFF"
                                                   "b",
                                                   false,
                                                   "a\xEF\xBF\xBD"
                                                   "b"}),
                         [](const testing::TestParamInfo<TTextCase>& test) {
                             return std::string(test.param.FName);
                         });

TEST_F(MacPasteboardTest, ItemsAndTheirTypesRoundTrip) {
    ASSERT_TRUE(MacWritePasteboard(TwoItems()));
    ExpectHolds(TwoItems());
    ASSERT_TRUE(MacWritePasteboard(TClipboardContents{}));
    EXPECT_TRUE(ReadNow().Formats.empty());
}

// Read before the scan, restored after it: every item and type as it was.
TEST_F(MacPasteboardTest, RestorePutsBackWhatWasThere) {
    ASSERT_TRUE(MacWritePasteboard(TwoItems()));
    TMacPlatformInput input(std::chrono::milliseconds(0));
    std::string error;
    TClipboardContents before;
    ASSERT_TRUE(input.ReadClipboard(before, error)) << error;
    ASSERT_TRUE(input.SetClipboardTextMarked("scan", TClipboardMarks{false, true}, error)) << error;
    EXPECT_EQ(TextNow(), std::optional<std::string>("scan"));
    EXPECT_EQ(input.RestoreClipboard(before, error), TClipboardRestore::crRestored) << error;
    ExpectHolds(TwoItems());
    // Once put back, the pasteboard is the user's again: a second restore leaves it alone.
    ASSERT_TRUE(MacWritePasteboardText(u"later", false));
    EXPECT_EQ(input.RestoreClipboard(before, error), TClipboardRestore::crChanged);
    EXPECT_EQ(TextNow(), std::optional<std::string>("later"));
}

// A write after the scan's (here our own, standing for another program's: the change count moves
// the same) is kept; without a scan written there is nothing to put back.
TEST_F(MacPasteboardTest, RestoreLeavesAnotherWriteAlone) {
    TMacPlatformInput input(std::chrono::milliseconds(0));
    std::string error;
    EXPECT_EQ(input.RestoreClipboard(TwoItems(), error), TClipboardRestore::crChanged);
    ASSERT_TRUE(input.SetClipboardText("scan", error)) << error;
    ASSERT_TRUE(MacWritePasteboardText(u"copied meanwhile", false));
    EXPECT_EQ(input.RestoreClipboard(TwoItems(), error), TClipboardRestore::crChanged);
    EXPECT_EQ(TextNow(), std::optional<std::string>("copied meanwhile"));
}

} // namespace
} // namespace qv
