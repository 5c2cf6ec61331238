// Feeds one arbitrary line to the splitter and every field to every validator. Each accepted value
// is checked against the limits its validator promises, independently of how the validator is
// written, and the builders must give back the decoded line they were fed the fields of.
#include "FuzzCheck.h"
#include "uProtocolGrammar.h"
#include "uText.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace qv;

bool AllOf(std::string_view s, bool (*pred)(char)) {
    return std::all_of(s.begin(), s.end(), pred);
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsIdent(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

std::string JoinFields(const TProtocolFields& fields, std::size_t from, char separator) {
    std::string out;
    for (std::size_t i = from; i < fields.size(); ++i) {
        if (i > from)
            out.push_back(separator);
        out.append(fields[i]);
    }
    return out;
}

void CheckField(const std::string& field) {
    QV_FUZZ_CHECK(IsValidUtf8(field));
    QV_FUZZ_CHECK(field.find('|') == std::string::npos);

    for (std::size_t n : {kPayloadNonceHexLength, kPairingIdHexLength, kProofHexLength, field.size()}) {
        if (IsHexField(field, n))
            QV_FUZZ_CHECK(field.size() == n && AllOf(field, IsHex));
    }
    if (field.size() <= 128 && AllOf(field, IsHex))
        QV_FUZZ_CHECK(IsHexField(field, field.size()));

    if (IsIdentifierField(field))
        QV_FUZZ_CHECK(field.size() >= kMinIdentifierLength && field.size() <= kMaxIdentifierLength &&
                      AllOf(field, IsIdent));

    if (IsValidDeviceName(field)) {
        QV_FUZZ_CHECK(Utf16Length(field) <= kMaxDeviceNameLength);
        QV_FUZZ_CHECK(!Trim(field).empty());
        for (char c : field)
            QV_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }

    const std::string upper = AsciiUpperCase(field);
    const bool isAction = upper == "NONE" || upper == "ENTER" || upper == "TAB";
    QV_FUZZ_CHECK(IsSubmitAction(field) == isAction);
    const TLocalizedText label = SubmitActionLabel(field);
    QV_FUZZ_CHECK(label == (upper == "NONE"  ? ltActionPasteOnly
                            : upper == "TAB" ? ltActionPasteTab
                                             : ltActionPasteEnter));

    std::int64_t sequence = -1;
    if (TryParseSequence(field, sequence)) {
        QV_FUZZ_CHECK(sequence > 0);
        const std::size_t firstNonZero = field.find_first_not_of('0');
        QV_FUZZ_CHECK(firstNonZero != std::string::npos &&
                      field.substr(firstNonZero) == std::to_string(sequence));
    } else {
        QV_FUZZ_CHECK(sequence == 0);
    }

    const std::size_t units = Utf16Length(field);
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, kMaxDeviceNameLength, kMaxDeviceNameFieldLength,
                              kMaxDiscoverLength, units, units > 0 ? units - 1 : 0})
        QV_FUZZ_CHECK(IsWithinUtf16Length(field, limit) == (units <= limit));
}

void CheckBuilders(const TProtocolFields& f, const std::string& decoded) {
    if (f.size() < 2 || f[0] != kProtocolTag)
        return;
    const std::string& name = f[1];
    std::string rebuilt;
    std::string canonical;
    if (name == kMessagePair && f.size() == kPairFieldCount) {
        rebuilt = PairRequest(f[2], f[3], f[4], f[5], f[6], f[7]);
        canonical = CanonicalPairMessage(f[2], f[3], f[4], f[5], f[6]);
    } else if (name == kMessageHello && f.size() == kHelloFieldCount) {
        rebuilt = HelloRequest(f[2], f[3]);
    } else if (name == kMessageData && f.size() == kDataFieldCount) {
        rebuilt = DataRequest(f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]);
        canonical = CanonicalDataMessage(f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
    } else if (name == kMessagePing && f.size() == kPingFieldCount) {
        rebuilt = PingRequest(f[2], f[3], f[4], f[5], f[6]);
        canonical = CanonicalPingMessage(f[2], f[3], f[4], f[5]);
    } else if (name == kMessageDiscover && f.size() == kDiscoverFieldCount) {
        rebuilt = DiscoverRequest(f[2]);
    } else if (name == kMessagePaired && f.size() == kPairedFieldCount) {
        rebuilt = PairedReply(f[2], f[3]);
    } else if (name == kMessageChallenge && f.size() == kChallengeFieldCount) {
        rebuilt = ChallengeReply(f[2], f[3], f[4]);
    } else if (name == kMessageOk && f.size() == kOkFieldCount) {
        rebuilt = OkReply(f[2], f[3]);
    } else {
        return;
    }
    QV_FUZZ_CHECK(rebuilt == decoded);
    // The canonical string holds the same fields, proof left out, joined by LF.
    if (!canonical.empty()) {
        TProtocolFields withoutProof(f.begin(), f.end() - 1);
        QV_FUZZ_CHECK(canonical == JoinFields(withoutProof, 0, '\n'));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const TProtocolFields fields = SplitProtocolLine(line);

    const auto bars = static_cast<std::size_t>(std::count(line.begin(), line.end(), '|'));
    if (line.empty()) {
        QV_FUZZ_CHECK(fields.empty());
        return 0;
    }
    QV_FUZZ_CHECK(fields.size() == bars + 1);
    const std::string decoded = DecodeUtf8Lenient(line);
    QV_FUZZ_CHECK(JoinFields(fields, 0, '|') == decoded);

    for (const std::string& field : fields)
        CheckField(field);
    CheckBuilders(fields, decoded);
    return 0;
}
