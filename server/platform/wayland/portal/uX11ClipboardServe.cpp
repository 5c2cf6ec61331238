#include "uX11ClipboardServe.h"

namespace qv {

TX11Answer ChooseX11Answer(std::uint32_t target, const TX11TextAtoms& atoms, const TX11Offer& offer) {
    if (target == 0) {
        return TX11Answer::xaRefuse;
    }
    if (target == atoms.Targets) {
        return TX11Answer::xaTargets;
    }
    if (target == atoms.Timestamp) {
        return TX11Answer::xaTimestamp;
    }
    if (target == atoms.Utf8String || target == atoms.TextPlainUtf8) {
        return TX11Answer::xaUtf8;
    }
    if (target == atoms.String) {
        return offer.Latin1Text ? TX11Answer::xaLatin1 : TX11Answer::xaRefuse;
    }
    if (target == atoms.PasswordHint) {
        return offer.Concealed ? TX11Answer::xaHint : TX11Answer::xaRefuse;
    }
    return TX11Answer::xaRefuse;
}

std::vector<std::uint32_t> OfferedX11Targets(const TX11TextAtoms& atoms, const TX11Offer& offer) {
    std::vector<std::uint32_t> targets{atoms.Targets, atoms.Timestamp, atoms.Utf8String, atoms.TextPlainUtf8};
    if (offer.Latin1Text) {
        targets.push_back(atoms.String);
    }
    if (offer.Concealed && atoms.PasswordHint != 0) {
        targets.push_back(atoms.PasswordHint);
    }
    return targets;
}

bool IsX11MetaTarget(std::string_view targetName) {
    static constexpr std::string_view kMeta[] = {"TARGETS",         "TIMESTAMP", "MULTIPLE",
                                                 "SAVE_TARGETS",    "DELETE",    "INSERT_SELECTION",
                                                 "INSERT_PROPERTY", "LENGTH"};
    for (const std::string_view meta : kMeta) {
        if (targetName == meta) {
            return true;
        }
    }
    return false;
}

bool IsX11Fetch(TX11Answer answer) {
    return answer == TX11Answer::xaUtf8 || answer == TX11Answer::xaLatin1;
}

std::uint32_t X11AnswerProperty(std::uint32_t property, std::uint32_t target) {
    return property != 0 ? property : target;
}

bool X11RequestAfterClaim(std::uint32_t requestTime, std::uint32_t claimTime) {
    // X server time is a 32-bit millisecond counter that wraps after about 49.7 days: compare by
    // the signed difference, as the server does.
    return requestTime == 0 || static_cast<std::int32_t>(requestTime - claimTime) >= 0;
}

std::optional<std::string> Latin1FromUtf8(std::string_view utf8) {
    std::string latin1;
    latin1.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            latin1 += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Only two-byte sequences reach U+00FF: C2..C3 followed by one continuation byte.
        if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[i + 1]);
            if ((next & 0xC0) == 0x80) {
                latin1 += static_cast<char>(((lead & 0x1F) << 6) | (next & 0x3F));
                i += 2;
                continue;
            }
        }
        return std::nullopt;
    }
    return latin1;
}

} // namespace qv
