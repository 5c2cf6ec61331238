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
        return FormatText("The target application did not fetch the pasted text within %s ms; Return was sent anyway.",
                          {limit});
    case TSubmitKey::skTab:
        return FormatText("The target application did not fetch the pasted text within %s ms; Tab was sent anyway.",
                          {limit});
    case TSubmitKey::skNone:
        break;
    }
    return FormatText("The target application did not fetch the pasted text within %s ms.", {limit});
}

} // namespace qv
