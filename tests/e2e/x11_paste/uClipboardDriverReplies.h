// What the clipboard drivers of the X11 and Wayland tests have in common: their options and the
// reply to RESTORE, so that the tests of both read one wording.
#pragma once

#include <QStringList>

#include <chrono>
#include <optional>
#include <string>

#include "uChildProcess.h"
#include "uPlatformInput.h"

namespace qv::test {

// The value of `--name=N` among the arguments, in milliseconds; none when it is not given.
inline std::optional<std::chrono::milliseconds> MillisecondsOption(const QStringList& arguments,
                                                                   const QString& name) {
    std::optional<std::chrono::milliseconds> value;
    for (const QString& arg : arguments) {
        if (arg.startsWith(name + "=")) {
            value = std::chrono::milliseconds(arg.section('=', 1).toInt());
        }
    }
    return value;
}

inline const char* RestoreWord(TClipboardRestore restore) {
    switch (restore) {
    case TClipboardRestore::crRestored:
        return "restored";
    case TClipboardRestore::crChanged:
        return "changed";
    case TClipboardRestore::crFailed:
        break;
    }
    return "failed";
}

// RestoreClipboard of what READ kept: RESTORE restored|changed|failed <hex of the error>.
inline std::string RestoreReply(TPlatformInput& input, const TClipboardContents& kept) {
    std::string error;
    const TClipboardRestore restore = input.RestoreClipboard(kept, error);
    return std::string("RESTORE ") + RestoreWord(restore) + " " + ToHex(error);
}

} // namespace qv::test
