// Double reads: a scanner that reads one barcode twice in a row, a trigger held down. A scan whose
// text equals the last scan of the same phone, within the window of that last scan, is a repeat.
// Main thread only.
#pragma once

#include "uSecretText.h"

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace qv {

class TRepeatFilter {
public:
    using TClock = std::chrono::steady_clock;

    // True when `window` is positive and the last scan that `phone` made, whatever became of it,
    // had this text and came no more than `window` before `now`. Every call counts as that phone's
    // last scan from then on, so a held trigger stays ignored while its reads keep coming; a scan
    // that failed is forgotten (Forget) so that scanning it again pastes it.
    bool IsRepeat(std::string_view phone, std::string_view text, TClock::time_point now,
                  std::chrono::seconds window);
    // The last scan of `phone` did not reach the application: the next one is no repeat of it.
    void Forget(std::string_view phone);
    void Clear();

private:
    struct TLastScan {
        TSecretText Text;
        TClock::time_point Time;
    };
    std::map<std::string, TLastScan, std::less<>> FLast;
};

} // namespace qv
