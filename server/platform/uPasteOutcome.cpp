#include "uLocalization.h"
#include "uPlatformInput.h"

namespace qv {

bool PasteNotTaken(const TPasteOutcome& outcome) {
    return outcome.FetchWatched && outcome.PasteSent && !outcome.FetchConfirmed;
}

std::string PasteOutcomeError(const TPasteOutcome& outcome) {
    if (!PasteNotTaken(outcome)) {
        return {};
    }
    return FormatText(LocalizedText(ltErrorTargetDidNotFetch), {std::to_string(outcome.FetchLimitMs)});
}

} // namespace qv
