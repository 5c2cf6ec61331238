/*
 * Checks the text grammar of the QV3 protocol: splitting lines into fields, validating single
 * fields, building the canonical strings and building the lines to send. Lines use a bar between
 * fields and canonical strings a line feed, and both keep field text exactly as given. The
 * validators are separate from splitting and building, so a line that splits well may still hold
 * invalid fields. Most tests are tables of named cases, and the last one sends each built line
 * back through the splitter to tie both halves together.
 */
#include "uProtocolGrammar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace qv {
namespace {

// Cases print as their name, so test listings stay readable.
template <typename Case>
requires requires(const Case& c) {
    c.name;
}
// The constraint limits this template to types with a name member. GoogleTest finds it by
// argument-dependent lookup, so the case structs have to stay in this namespace; otherwise they
// print as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// U+FFFD, the replacement character, as its three UTF-8 bytes. The splitter puts it in place of
// ill-formed input.
const std::string kFffd = "\xEF\xBF\xBD";

std::string Repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out.append(unit);
    return out;
}

// ---- Splitting ----------------------------------------------------------------------------------

struct SplitCase {
    const char* name;
    std::string line;
    std::vector<std::string> fields;
};

class SplitLine : public ::testing::TestWithParam<SplitCase> {};

// Bars separate fields and do not end them, so n bars give n + 1 fields: "||" has two bars and
// three empty fields. The empty line is the exception, with no field at all instead of one empty
// field.
TEST_P(SplitLine, YieldsEveryFieldIncludingEmptyOnes) {
    EXPECT_EQ(SplitProtocolLine(GetParam().line), GetParam().fields);
}

// Empty fields are kept so that a surplus bar shows up in the field count: eight bars in the PAIR
// row give nine fields. A carriage return is not stripped and stays in the last field. Two stray
// continuation bytes give two U+FFFD, while the two bytes of one truncated sequence give a single
// one.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitLine,
    ::testing::Values(SplitCase{"EmptyLineHasNoFields", "", {}}, SplitCase{"BareTag", "QV3", {"QV3"}},
                      SplitCase{"TrailingBarGivesEmptyLastField", "QV3|PAIR|", {"QV3", "PAIR", ""}},
                      SplitCase{"TwoBarsGiveThreeEmptyFields", "||", {"", "", ""}},
                      SplitCase{"LeadingBar", "|QV3", {"", "QV3"}},
                      SplitCase{"EmptyMiddleField", "QV3||HELLO", {"QV3", "", "HELLO"}},
                      SplitCase{"PairWithExtraBarHasNineFields",
                                "QV3|PAIR|s|p|d|n|c|f|",
                                {"QV3", "PAIR", "s", "p", "d", "n", "c", "f", ""}},
                      SplitCase{"CarriageReturnIsPartOfTheField", "QV3|PING\r", {"QV3", "PING\r"}},
                      SplitCase{"Utf8FieldKept", "QV3|\xE4\xB8\xAD|x", {"QV3", "\xE4\xB8\xAD", "x"}},
                      // A truncated sequence before a bar becomes one U+FFFD and leaves the bar a separator.
                      SplitCase{"IllFormedBeforeBar", "QV3|\xE4\xB8|x", {"QV3", kFffd, "x"}},
                      SplitCase{"LeadByteAloneBeforeBar", "\xF0|", {kFffd, ""}},
                      SplitCase{"StrayContinuationBytes", "a\x80\x80|b", {"a" + kFffd + kFffd, "b"}}),
    [](const auto& test) { return test.param.name; });

// The header check looks at the first two fields and not at how many follow: "QV3|PAIR" passes
// although a full PAIR line has more. The field count is a separate check for the caller.
TEST(MessageHeader, TagAndNameAreExactAndCaseSensitive) {
    EXPECT_TRUE(HasMessageHeader(SplitProtocolLine("QV3|PAIR"), kMessagePair));
    EXPECT_TRUE(HasMessageHeader(SplitProtocolLine("QV3|HELLO|a|b|c"), kMessageHello));
    EXPECT_FALSE(HasMessageHeader(SplitProtocolLine("qv3|PAIR|x"), kMessagePair));
    EXPECT_FALSE(HasMessageHeader(SplitProtocolLine("QV3|pair|x"), kMessagePair));
    EXPECT_FALSE(HasMessageHeader(SplitProtocolLine("QV3|PAIR |x"), kMessagePair));
    // One field, or none for the empty line, must give false without reading a second field that
    // is not there.
    EXPECT_FALSE(HasMessageHeader(SplitProtocolLine("QV3"), kMessagePair));
    EXPECT_FALSE(HasMessageHeader(SplitProtocolLine(""), kMessagePair));
    EXPECT_FALSE(HasMessageHeader(SplitProtocolLine("QV3|HELLO"), kMessagePair));
}

// ---- Validators ---------------------------------------------------------------------------------

struct HexCase {
    const char* name;
    std::string value;
    // The number of digits the caller demands. It is an input to the check, not the length of
    // value, which lets one text be tried against 31, 32 and 33.
    std::size_t length;
    bool valid;
};

class HexField : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexField, AcceptsExactlyTheRequiredNumberOfHexDigits) {
    EXPECT_EQ(IsHexField(GetParam().value, GetParam().length), GetParam().valid);
}

// 32 digits: 16 with lowercase letters, the six uppercase letters, then ten decimal digits. The
// rows below cut pieces out of it and rely on that length.
const std::string kMixedHex32 = "0123456789abcdefABCDEF0123456789";

// The rows with a wrong letter replace one character and keep the length at 32, as in 16 + 1 + 15
// for the middle one, so the digit check alone can refuse them. Trying the first, middle and last
// position catches a loop that starts late or ends early. The 0x prefix gets no special treatment:
// x is just not a digit.
INSTANTIATE_TEST_SUITE_P(
    Table, HexField,
    ::testing::Values(
        HexCase{"MixedCase32", kMixedHex32, 32, true}, HexCase{"SameValueFor31", kMixedHex32, 31, false},
        HexCase{"SameValueFor33", kMixedHex32, 33, false},
        HexCase{"LetterGFirst", "g" + kMixedHex32.substr(1), 32, false},
        HexCase{"LetterGMiddle", kMixedHex32.substr(0, 16) + "g" + kMixedHex32.substr(17), 32, false},
        HexCase{"LetterGLast", kMixedHex32.substr(0, 31) + "G", 32, false},
        HexCase{"Proof64", Repeat("aF09", 16), 64, true}, HexCase{"Nonce24", Repeat("c0", 12), 24, true},
        HexCase{"SpaceInside", kMixedHex32.substr(0, 31) + " ", 32, false},
        HexCase{"PrefixOx", "0x" + kMixedHex32.substr(2), 32, false},
        // Full-width digits are three bytes each: neither the length nor the digits fit.
        HexCase{"FullWidthDigit", "\xEF\xBC\x90" + kMixedHex32.substr(3), 32, false},
        HexCase{"Empty", "", 32, false}),
    [](const auto& test) { return test.param.name; });

struct IdentifierCase {
    const char* name;
    std::string value;
    bool valid;
};

class IdentifierField : public ::testing::TestWithParam<IdentifierCase> {};

// Both limits are inclusive and each is tried from both sides: 7 and 8 characters, 128 and 129.
// The allowed characters are ASCII letters, digits, hyphen and underscore.
TEST_P(IdentifierField, AcceptsEightTo128IdentifierCharacters) {
    EXPECT_EQ(IsIdentifierField(GetParam().value), GetParam().valid);
}

// The eight-character unit repeated 16 times gives 128, and the added q makes 129. Refusing the
// bar matters beyond this check, since an identifier that contained one would split into two
// fields on the line.
INSTANTIATE_TEST_SUITE_P(
    Table, IdentifierField,
    ::testing::Values(IdentifierCase{"Seven", "abcdefg", false}, IdentifierCase{"Eight", "abcdefgh", true},
                      IdentifierCase{"OneHundredTwentyEight", Repeat("Ab9-_xYz", 16), true},
                      IdentifierCase{"OneHundredTwentyNine", Repeat("Ab9-_xYz", 16) + "q", false},
                      IdentifierCase{"AllAllowedKinds", "AZaz09-_", true},
                      IdentifierCase{"Dot", "android.phone", false},
                      IdentifierCase{"Space", "android phone", false},
                      IdentifierCase{"Bar", "android|phone", false},
                      IdentifierCase{"NonAsciiLetter", "t\xC3\xA9l\xC3\xA9phone", false},
                      IdentifierCase{"Empty", "", false}),
    [](const auto& test) { return test.param.name; });

struct NameCase {
    const char* name;
    std::string value;
    bool valid;
};

class DeviceName : public ::testing::TestWithParam<NameCase> {};

// Trimming decides just whether the name is empty. The length is counted on the text as given: a
// space, 79 letters and a space make 81 units and are refused, although the trimmed name would
// fit.
TEST_P(DeviceName, ChecksTrimmedEmptinessLengthInUtf16AndControls) {
    EXPECT_EQ(IsValidDeviceName(GetParam().value), GetParam().valid);
}

const std::string kEmoji = "\xF0\x9F\x93\xB1"; // U+1F4F1, two UTF-16 code units
const std::string kHan = "\xE6\x89\x8B";       // U+624B, one code unit in three bytes

// The limit is 80 UTF-16 code units. Forty emoji take 160 bytes but 40 * 2 = 80 units and pass,
// and 80 Han characters take 240 bytes and pass too. Tab, line feed, NUL and 0x7F are refused,
// while U+0085 is let through. Some literals are split after a hex escape because the digit 8
// would otherwise be read as part of it.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceName,
    ::testing::Values(NameCase{"Plain", "Pixel 8", true}, NameCase{"ThreeSpaces", "   ", false},
                      NameCase{"Empty", "", false}, NameCase{"SpacesAroundVisibleText", " Pixel 8 ", true},
                      NameCase{"EightyUnits", Repeat("a", 80), true},
                      NameCase{"EightyOneUnits", Repeat("a", 81), false},
                      NameCase{"EightyOneUnitsWithSpaces", " " + Repeat("a", 79) + " ", false},
                      NameCase{"FortyEmojiAreEightyUnits", Repeat(kEmoji, 40), true},
                      NameCase{"FortyOneEmojiAreEightyTwoUnits", Repeat(kEmoji, 41), false},
                      NameCase{"EightyHanCharactersIn240Bytes", Repeat(kHan, 80), true},
                      NameCase{"EightyOneHanCharacters", Repeat(kHan, 81), false},
                      NameCase{"Tab", "Pixel\t8", false},
                      NameCase{"Delete",
                               "Pixel\x7F"
                               "8",
                               false},
                      NameCase{"LineFeed", "Pixel 8\n", false},
                      NameCase{"Nul",
                               std::string("Pixel\0"
                                           "8",
                                           7),
                               false},
                      NameCase{"C1ControlIsAllowed",
                               "Pixel\xC2\x85"
                               "8",
                               true},
                      NameCase{"NoBreakSpaceIsNotTrimmed", "\xC2\xA0", true},
                      NameCase{"IllFormedUtf8", "Pixel\xE6\x89", false}),
    [](const auto& test) { return test.param.name; });

struct ActionCase {
    const char* name;
    std::string value;
    bool valid;
    // Set for refused values too, since the label lookup returns something for them as well.
    TLocalizedText label;
};

class SubmitAction : public ::testing::TestWithParam<ActionCase> {};

// SubmitActionLabel does not report an unknown action: it answers with ltActionPasteEnter, the
// same label as for ENTER. A caller that must tell the two apart has to ask IsSubmitAction first.
TEST_P(SubmitAction, IgnoresAsciiCaseOnlyAndMapsToItsLabel) {
    EXPECT_EQ(IsSubmitAction(GetParam().value), GetParam().valid);
    EXPECT_EQ(SubmitActionLabel(GetParam().value), GetParam().label);
}

// Case is the one difference that is forgiven. Surrounding spaces are not trimmed, and a prefix
// such as "TA" or a longer word such as "ENTERS" does not match.
INSTANTIATE_TEST_SUITE_P(
    Table, SubmitAction,
    ::testing::Values(ActionCase{"None", "NONE", true, ltActionPasteOnly},
                      ActionCase{"Enter", "ENTER", true, ltActionPasteEnter},
                      ActionCase{"Tab", "TAB", true, ltActionPasteTab},
                      ActionCase{"LowercaseTab", "tab", true, ltActionPasteTab},
                      ActionCase{"MixedCaseNone", "nOnE", true, ltActionPasteOnly},
                      ActionCase{"MixedCaseEnter", "Enter", true, ltActionPasteEnter},
                      ActionCase{"TrailingSpace", "TAB ", false, ltActionPasteEnter},
                      ActionCase{"LeadingSpace", " NONE", false, ltActionPasteEnter},
                      ActionCase{"Prefix", "TA", false, ltActionPasteEnter},
                      ActionCase{"Longer", "ENTERS", false, ltActionPasteEnter},
                      ActionCase{"Empty", "", false, ltActionPasteEnter},
                      // U+0130 (capital I with dot) is not an ASCII letter and never folds to "i".
                      ActionCase{"NonAsciiLookalike", "N\xC4\xB0NE", false, ltActionPasteEnter}),
    [](const auto& test) { return test.param.name; });

struct SequenceCase {
    const char* name;
    std::string text;
    bool valid;
    // The expected output in both outcomes; refused texts must leave 0.
    std::int64_t value;
};

class Sequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(Sequence, ParsesPlainDecimalFromOneToInt64Max) {
    // -7 is neither a valid sequence nor the failure value 0, so a row passes only if the parser
    // writes its output on success and on failure.
    std::int64_t value = -7;
    EXPECT_EQ(TryParseSequence(GetParam().text, value), GetParam().valid);
    EXPECT_EQ(value, GetParam().value);
}

// INT64_MAX + 1 must be refused and not wrap to a negative number, and 2^64 would wrap to 0 in 64
// bits. The row with leading zeros is longer than the 19 digits of INT64_MAX yet valid, so
// overflow cannot be judged by the length of the text. Signs, spaces and zero itself are refused,
// which makes 1 the smallest sequence.
INSTANTIATE_TEST_SUITE_P(
    Table, Sequence,
    ::testing::Values(SequenceCase{"One", "1", true, 1},
                      SequenceCase{"Int64Max", "9223372036854775807", true, INT64_MAX},
                      SequenceCase{"Int64MaxPlusOne", "9223372036854775808", false, 0},
                      SequenceCase{"Uint64MaxPlusOne", "18446744073709551616", false, 0},
                      SequenceCase{"ManyDigits", Repeat("9", 40), false, 0},
                      SequenceCase{"LeadingZeros", "0000000000000000000000042", true, 42},
                      SequenceCase{"Zero", "0", false, 0}, SequenceCase{"Zeros", "000", false, 0},
                      SequenceCase{"MinusOne", "-1", false, 0}, SequenceCase{"PlusSign", "+1", false, 0},
                      SequenceCase{"LeadingSpace", " 1", false, 0},
                      SequenceCase{"TrailingSpace", "1 ", false, 0},
                      SequenceCase{"HexNotation", "0x10", false, 0}, SequenceCase{"Word", "seven", false, 0},
                      SequenceCase{"Empty", "", false, 0}),
    [](const auto& test) { return test.param.name; });

TEST(Utf16Limit, CountsCodeUnitsNotBytes) {
    // The limit is inclusive: a text of exactly the maximum length passes, and one more character
    // fails.
    EXPECT_TRUE(IsWithinUtf16Length(Repeat("A", kMaxCiphertextFieldLength), kMaxCiphertextFieldLength));
    EXPECT_FALSE(IsWithinUtf16Length(Repeat("A", kMaxCiphertextFieldLength + 1), kMaxCiphertextFieldLength));
    // 256 Han characters are 768 bytes but 256 units, so counting bytes would refuse them.
    EXPECT_TRUE(IsWithinUtf16Length(Repeat(kHan, 256), 256));
    EXPECT_FALSE(IsWithinUtf16Length(Repeat(kHan, 257), 256));
    // 128 emoji are 128 * 2 = 256 units. Counting characters would give 128 and let the next line
    // pass, where one more letter makes 257.
    EXPECT_TRUE(IsWithinUtf16Length(Repeat(kEmoji, 128), 256));
    EXPECT_FALSE(IsWithinUtf16Length(Repeat(kEmoji, 128) + "x", 256));
    // Ill-formed bytes count one unit per maximal subpart, as the decoded U+FFFD does.
    EXPECT_TRUE(IsWithinUtf16Length(Repeat("\xE6\x89", 512), 512));
    // E6 89 is the start of a three-byte sequence that is cut short, so each pair counts as one
    // unit: 513 pairs are 1026 bytes and 513 units, one over the limit.
    EXPECT_FALSE(IsWithinUtf16Length(Repeat("\xE6\x89", 513), 512));
    EXPECT_TRUE(IsWithinUtf16Length("", 0));
    EXPECT_FALSE(IsWithinUtf16Length("a", 0));
}

// ---- Canonical strings --------------------------------------------------------------------------

class Canonical : public ::testing::Test {
protected:
    const std::string serverId = "00112233445566778899aabbccddeeff";
    const std::string deviceId = "phone-Test_0001";
    const std::string challenge = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    // The same 32 digits as challenge, in uppercase: equal as hex but different as text. A builder
    // that changed the case of a field would be caught by it.
    const std::string echoUpper = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
    const std::string nonce = "000102030405060708090a0b";
    const std::string ciphertext = "q83v-_w";
};

// The sequence "0012" and the action "tab" go in unnormalized. Both ends compute a MAC over this
// string, so turning them into "12" or "TAB" on one side would make the proofs differ. Fields are
// joined by line feeds, with none after the last.
TEST_F(Canonical, DataStringKeepsEveryFieldAsReceived) {
    EXPECT_EQ(CanonicalDataMessage(serverId, deviceId, "0012", "tab", nonce, ciphertext, echoUpper),
              "QV3\nDATA\n" + serverId + "\n" + deviceId + "\n0012\ntab\n" + nonce + "\n" + ciphertext +
                  "\n" + echoUpper);
}

// An empty ciphertext leaves two line feeds in a row. Dropping the field would move the challenge
// into its place and make two different messages look alike.
TEST_F(Canonical, DataStringWithEmptyCiphertextKeepsItsPlace) {
    EXPECT_EQ(CanonicalDataMessage(serverId, deviceId, "1", "NONE", nonce, "", challenge),
              "QV3\nDATA\n" + serverId + "\n" + deviceId + "\n1\nNONE\n" + nonce + "\n\n" + challenge);
}

TEST_F(Canonical, OkStringUsesTheServersChallengeWhileDataKeepsTheEcho) {
    const std::string data =
        CanonicalDataMessage(serverId, deviceId, "5", "ENTER", nonce, ciphertext, echoUpper);
    const std::string ok = CanonicalOkMessage(serverId, deviceId, "5", challenge);
    EXPECT_NE(data.find(echoUpper), std::string::npos);
    // The lowercase challenge must not appear anywhere, which shows that the echo was copied and
    // not replaced by the server's own spelling.
    EXPECT_EQ(data.find(challenge), std::string::npos);
    EXPECT_EQ(ok, "QV3\nOK\n" + serverId + "\n" + deviceId + "\n5\n" + challenge);
}

TEST_F(Canonical, PingAndOkOfOneExchangeDifferOnlyInNameAndChallenge) {
    const std::string ping = CanonicalPingMessage(serverId, deviceId, "77", echoUpper);
    const std::string ok = CanonicalOkMessage(serverId, deviceId, "77", challenge);
    EXPECT_EQ(ping, "QV3\nPING\n" + serverId + "\n" + deviceId + "\n77\n" + echoUpper);
    std::string okAsPing = ok;
    // The search includes the line feeds on both sides, so it matches the whole name field and not
    // the letters OK inside another field. The 4 is the length of that pattern.
    okAsPing.replace(okAsPing.find("\nOK\n"), 4, "\nPING\n");
    // The challenge is the last field, so its position is counted from the end. Counting from the
    // front would have to allow for the two characters by which PING is longer than OK.
    okAsPing.replace(okAsPing.size() - challenge.size(), challenge.size(), echoUpper);
    EXPECT_EQ(okAsPing, ping);
}

TEST_F(Canonical, PairPairedAndChallengeStrings) {
    const std::string pairingIdUpper = "A0B1C2D3E4F5A6B7C8D9EAFB0C1D2E3F";
    const std::string nameField = "UGl4ZWwgOA"; // base64url, unpadded, stays encoded
    // 32 digits, like the identifiers around it, but with a different value, so swapped arguments
    // would show in the result.
    const std::string pairingNonce = "ffeeddccbbaa99887766554433221100";
    EXPECT_EQ(CanonicalPairMessage(serverId, pairingIdUpper, deviceId, nameField, pairingNonce),
              "QV3\nPAIR\n" + serverId + "\n" + pairingIdUpper + "\n" + deviceId + "\n" + nameField + "\n" +
                  pairingNonce);
    EXPECT_EQ(CanonicalPairedMessage(serverId, deviceId, pairingNonce),
              "QV3\nPAIRED\n" + serverId + "\n" + deviceId + "\n" + pairingNonce);
    EXPECT_EQ(CanonicalChallengeMessage(serverId, deviceId, challenge),
              "QV3\nCHALLENGE\n" + serverId + "\n" + deviceId + "\n" + challenge);
}

// ---- Built lines ----------------------------------------------------------------------------------

TEST(Replies, ErrorLinesAreExact) {
    EXPECT_EQ(ErrorReply(peUnauthorized), "QV3|ERROR|UNAUTHORIZED");
    EXPECT_EQ(ErrorReply(pePairingRejected), "QV3|ERROR|PAIRING_REJECTED");
    EXPECT_EQ(ErrorReply(peActionFailed), "QV3|ERROR|ACTION_FAILED");
    // A value without an error name of its own falls back to UNAUTHORIZED, so the line still has a
    // code a peer can read.
    EXPECT_EQ(ErrorReply(static_cast<TProtocolError>(9)), "QV3|ERROR|UNAUTHORIZED");
}

TEST(Replies, ServerLinesAreExact) {
    const std::string id = "00112233445566778899aabbccddeeff";
    const std::string proof = Repeat("ab", 32);
    EXPECT_EQ(PairedReply(id, proof), "QV3|PAIRED|" + id + "|" + proof);
    // The builders join what they are given without checking it: this six-character challenge goes
    // through as it is. Validation has to happen before the call.
    EXPECT_EQ(ChallengeReply(id, "c0ffee", proof), "QV3|CHALLENGE|" + id + "|c0ffee|" + proof);
    EXPECT_EQ(OkReply("0042", proof), "QV3|OK|0042|" + proof); // the sequence text as received
    // The number is written in plain decimal, without padding or digit grouping.
    EXPECT_EQ(HereReply(id, 8890), "QV3|HERE|" + id + "|8890");
    EXPECT_EQ(HereReply(id, 65535), "QV3|HERE|" + id + "|65535");
}

struct BuiltLineCase {
    const char* name;
    std::string line;
    std::string_view message;
    std::size_t fieldCount;
};

class BuiltLine : public ::testing::TestWithParam<BuiltLineCase> {};

// Ties the builders to the field counts that belong to each message. Adding a field to a builder
// without changing its constant, or the reverse, fails here. The exact text of the lines is not
// compared.
TEST_P(BuiltLine, SplitsBackIntoItsMessageWithTheDeclaredFieldCount) {
    const TProtocolFields fields = SplitProtocolLine(GetParam().line);
    EXPECT_TRUE(HasMessageHeader(fields, GetParam().message));
    EXPECT_EQ(fields.size(), GetParam().fieldCount);
}

// One 32-digit value stands in for server id, pairing id, nonce and challenge alike, so this table
// cannot notice swapped fields.
const std::string kId = "00112233445566778899aabbccddeeff";
const std::string kProof = Repeat("0a", 32);

// The DATA row has an empty ciphertext on purpose: the field must still be counted, or an empty
// payload would arrive one field short.
INSTANTIATE_TEST_SUITE_P(
    Table, BuiltLine,
    ::testing::Values(
        BuiltLineCase{"Pair", PairRequest(kId, kId, "device-01", "UGl4ZWw", kId, kProof), kMessagePair,
                      kPairFieldCount},
        BuiltLineCase{"Paired", PairedReply(kId, kProof), kMessagePaired, kPairedFieldCount},
        BuiltLineCase{"Hello", HelloRequest(kId, "device-01"), kMessageHello, kHelloFieldCount},
        BuiltLineCase{"Challenge", ChallengeReply(kId, kId, kProof), kMessageChallenge, kChallengeFieldCount},
        BuiltLineCase{"Data", DataRequest(kId, "device-01", "1", "ENTER", Repeat("0", 24), "", kId, kProof),
                      kMessageData, kDataFieldCount},
        BuiltLineCase{"Ping", PingRequest(kId, "device-01", "2", kId, kProof), kMessagePing, kPingFieldCount},
        BuiltLineCase{"Ok", OkReply("2", kProof), kMessageOk, kOkFieldCount},
        BuiltLineCase{"Error", ErrorReply(peActionFailed), kMessageError, kErrorFieldCount},
        BuiltLineCase{"Discover", DiscoverRequest(kId), kMessageDiscover, kDiscoverFieldCount},
        BuiltLineCase{"Here", HereReply(kId, 8888), kMessageHere, kHereFieldCount}),
    [](const auto& test) { return test.param.name; });

} // namespace
} // namespace qv
