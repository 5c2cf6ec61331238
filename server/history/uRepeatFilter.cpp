/*
 * Keeps the last text and time per phone and compares each new scan with them before overwriting
 * them.
 */
#include "uRepeatFilter.h"

namespace qv {

bool TRepeatFilter::IsRepeat(std::string_view phone, std::string_view text, TClock::time_point now,
                             std::chrono::seconds window) {
    auto found = FLast.find(phone);
    bool repeat = false;
    if (found != FLast.end()) {
        // A `now` earlier than the stored time must be ruled out first, since its negative
        // difference would pass the window test.
        repeat = window.count() > 0 && found->second.Text == text && now >= found->second.Time &&
                 now - found->second.Time <= window;
        // Stored even for a repeat, so the window restarts at each read.
        found->second.Text = TSecretText(std::string(text));
        found->second.Time = now;
    } else {
        FLast.emplace(std::string(phone), TLastScan{TSecretText(std::string(text)), now});
    }
    return repeat;
}

void TRepeatFilter::Forget(std::string_view phone) {
    const auto found = FLast.find(phone);
    if (found != FLast.end()) {
        FLast.erase(found);
    }
}

void TRepeatFilter::Clear() {
    FLast.clear();
}

} // namespace qv
