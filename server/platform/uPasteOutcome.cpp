#include "uLocalization.h"
#include "uPlatformInput.h"

namespace qv {

std::string PasteOutcomeError(const TPasteOutcome& outcome) {
    if (!outcome.FetchWatched || !outcome.PasteSent || outcome.FetchConfirmed) {
        return {};
    }
    return FormatText(LocalizedText(ltErrorTargetDidNotFetch), {std::to_string(outcome.FetchLimitMs)});
}

} // namespace qv
