#include "uLocalization.h"
#include "uPlatformInput.h"

namespace qv {

std::string PasteOutcomeNotice(const TPasteOutcome& outcome) {
    if (!outcome.FetchWatched || !outcome.PasteSent || outcome.FetchConfirmed) {
        return {};
    }
    const std::string limit = std::to_string(outcome.FetchLimitMs);
    switch (outcome.SubmitKey) {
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
