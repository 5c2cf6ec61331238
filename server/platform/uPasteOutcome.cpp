#include "uLocalization.h"
#include "uPlatformInput.h"

namespace qv {

std::string PasteOutcomeNotice(const TPasteOutcome& outcome) {
    if (!outcome.FFetchWatched || !outcome.FPasteSent || outcome.FFetchConfirmed) {
        return {};
    }
    const std::string limit = std::to_string(outcome.FFetchLimitMs);
    switch (outcome.FSubmitKey) {
    case TSubmitKey::skReturn:
        return FormatText(LocalizedText(ltLogFetchTimeoutReturn), {limit});
    case TSubmitKey::skTab:
        return FormatText(LocalizedText(ltLogFetchTimeoutTab), {limit});
    case TSubmitKey::skNone:
        break;
    }
    return FormatText(LocalizedText(ltLogFetchTimeout), {limit});
}

} // namespace qv
