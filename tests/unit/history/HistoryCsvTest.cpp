/*
 * Checks the CSV export from the single cell up to the whole document: quoting and the apostrophe
 * before formula-like text, the local time with its offset, the exact bytes of an export, and what
 * Python's csv module reads from it. Times depend on the process-wide TZ variable, so a test that
 * expects a time holds a TZone while it formats, and such tests must not run on parallel threads
 * of one process.
 */
#include <gtest/gtest.h>

#include "TempFolder.h"
#include "uHistoryCsv.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <ostream>
#include <string>

namespace qv {
namespace {

struct TFieldCase {
    const char* Name;
    std::string Cell;
    std::string Field;
    friend void PrintTo(const TFieldCase& c, std::ostream* os) { *os << c.Name; }
};

class CsvFieldCase : public ::testing::TestWithParam<TFieldCase> {};

// Two rules combine: =HYPERLINK("x") gets a leading apostrophe, its quotes are doubled and the
// whole is quoted, so the apostrophe stands inside the outer quotes. +1 needs no quoting and
// becomes '+1.
TEST_P(CsvFieldCase, IsQuotedAndMadeInert) {
    EXPECT_EQ(CsvField(GetParam().Cell), GetParam().Field);
}

// The literals with \x1D are split because a hex escape takes in as many hex digits as follow and
// would swallow the 21.
INSTANTIATE_TEST_SUITE_P(
    Cells, CsvFieldCase,
    ::testing::Values(TFieldCase{"Plain", "4006381333931", "4006381333931"}, TFieldCase{"Empty", "", ""},
                      TFieldCase{"Comma", "a,b", "\"a,b\""},
                      TFieldCase{"Quotes", "say \"hi\"", "\"say \"\"hi\"\"\""},
                      TFieldCase{"LineFeed", "one\ntwo", "\"one\ntwo\""},
                      TFieldCase{"CarriageReturnInside", "one\r\ntwo", "\"one\r\ntwo\""},
                      TFieldCase{"GroupSeparatorStays",
                                 "01\x1D"
                                 "21",
                                 "01\x1D"
                                 "21"},
                      TFieldCase{"Formula", "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
                      TFieldCase{"Plus", "+1", "'+1"}, TFieldCase{"Minus", "-2+3", "'-2+3"},
                      TFieldCase{"At", "@SUM(A1)", "'@SUM(A1)"}, TFieldCase{"LeadingTab", "\tx", "'\tx"},
                      TFieldCase{"LeadingCarriageReturn", "\rx", "\"'\rx\""},
                      // Only the first character decides: inside a cell these are harmless text.
                      TFieldCase{"SignInside", "a=b-c", "a=b-c"}, TFieldCase{"LeadingBlank", " =1", " =1"},
                      TFieldCase{"Utf8", "條碼バーコード", "條碼バーコード"}),
    [](const ::testing::TestParamInfo<TFieldCase>& test) { return std::string(test.param.Name); });

// A time zone set for the length of one test.
class TZone {
public:
    explicit TZone(const char* zone) {
        // The old value is copied, since setenv may invalidate the pointer from getenv.
        if (const char* old = std::getenv("TZ")) {
            FOld = old;
            FHadOld = true;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Runs also when an ASSERT leaves the test early, so the zone does not leak into later tests;
    // tzset makes the C library read the variable again.
    ~TZone() {
        if (FHadOld) {
            ::setenv("TZ", FOld.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    TZone(const TZone&) = delete;
    TZone& operator=(const TZone&) = delete;

private:
    std::string FOld;
    // Tells an unset TZ from an empty one, which FOld alone cannot.
    bool FHadOld = false;
};

TEST(IsoLocalTime, CarriesTheOffsetOfTheLocalZone) {
    // 2027-01-01T22:05:48Z
    const auto time = std::chrono::system_clock::from_time_t(1798841148);
    struct TCase {
        const char* Zone;
        const char* Expected;
    };
    // POSIX TZ strings: the sign is west of Greenwich, the reverse of ISO 8601's.
    for (const TCase& c :
         {TCase{"UTC0", "2027-01-01T22:05:48+00:00"}, TCase{"JST-9", "2027-01-02T07:05:48+09:00"},
          TCase{"NST3:30", "2027-01-01T18:35:48-03:30"}, TCase{"IST-5:30", "2027-01-02T03:35:48+05:30"}}) {
        // Made anew in each round, so the old zone is back before the next is set. In NST3:30,
        // 22:05 less 3:30 gives 18:35 with offset -03:30; JST-9 moves the date on to 2 January.
        const TZone zone(c.Zone);
        EXPECT_EQ(IsoLocalTime(time), c.Expected) << c.Zone;
    }
}

THistoryEntry Entry(std::string phone, std::string text, std::string action, TScanOutcome outcome) {
    THistoryEntry entry;
    entry.Time = std::chrono::system_clock::from_time_t(1798841148);
    entry.Phone = std::move(phone);
    entry.Text = TSecretText(std::move(text));
    entry.Action = std::move(action);
    entry.Outcome = outcome;
    return entry;
}

TEST(HistoryCsvDocument, StartsWithTheMarkAndListsTheScansInTheirOrder) {
    const TZone zone("UTC0");
    TScanHistory history;
    history.Add(Entry("Desk phone", "first", "ENTER", TScanOutcome::soPasted));
    history.Add(Entry("Desk, phone 2", "=1+1", "NONE", TScanOutcome::soRepeatIgnored));
    // The mark is the UTF-8 byte order mark. CRLF ends each line, the last included, and the comma
    // before it in the scan rows leaves the Application cell empty.
    EXPECT_EQ(HistoryCsvDocument(history),
              "\xEF\xBB\xBF"
              "Time,Phone,Text,Action,Outcome,Application\r\n"
              "2027-01-01T22:05:48+00:00,Desk phone,first,ENTER,pasted,\r\n"
              "2027-01-01T22:05:48+00:00,\"Desk, phone 2\",'=1+1,NONE,repeat ignored,\r\n");
}

// What a spreadsheet reads: Python's csv module parses the export back into the very cells, the
// formula-like text as inert text.
TEST(HistoryCsvDocument, ReadsBackThroughPythonsCsvModule) {
#ifndef QV_PYTHON3
    GTEST_SKIP() << "python3 was not found when the build was configured";
#else
    const TZone zone("UTC0");
    TScanHistory history;
    history.Add(Entry("Ann's \"phone\"", "=cmd|' /C calc'!A0", "ENTER", TScanOutcome::soPasted));
    history.Add(Entry("Desk", "line one\r\nline two, \"quoted\"", "TAB", TScanOutcome::soNotTaken));
    history.Add(Entry("Desk",
                      "01\x1D"
                      "21條碼",
                      "NONE", TScanOutcome::soFailed));
    qv::testing::TTempFolder folder;
    const std::string path = folder.File("export.csv");
    {
        // The inner scope closes the stream, so the file is complete before Python opens it;
        // binary mode leaves the CRLF as written.
        std::ofstream out(path, std::ios::binary);
        out << HistoryCsvDocument(history);
    }
    const std::string command = std::string("'") + QV_PYTHON3 + "' '" + QV_CSV_READER + "' '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    std::size_t got = 0;
    // Reading to the end first keeps the child from blocking on a full pipe while pclose waits for
    // it.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    ASSERT_EQ(::pclose(pipe), 0) << output;
    EXPECT_EQ(
        output,
        "[\"Time\", \"Phone\", \"Text\", \"Action\", \"Outcome\", \"Application\"]\n"
        "[\"2027-01-01T22:05:48+00:00\", \"Ann's \\\"phone\\\"\", \"'=cmd|' /C calc'!A0\", \"ENTER\", "
        "\"pasted\", \"\"]\n"
        "[\"2027-01-01T22:05:48+00:00\", \"Desk\", \"line one\\r\\nline two, \\\"quoted\\\"\", \"TAB\", "
        "\"not taken\", \"\"]\n"
        "[\"2027-01-01T22:05:48+00:00\", \"Desk\", \"01\\u001d21\\u689d\\u78bc\", \"NONE\", \"failed\", "
        "\"\"]\n");
#endif
}

} // namespace
} // namespace qv
