// What every backend inherits: the answers of a backend that has no such feature.
#include "uLocalization.h"
#include "uPlatformInput.h"
#include "uSecretText.h"

namespace qv {

TClipboardContents::~TClipboardContents() {
    for (TClipboardFormat& format : Formats) {
        WipeText(format.Data);
    }
}

bool TPlatformInput::PasteWithShortcut(TPasteShortcut shortcut, const std::string& submitAction,
                                       std::string& error) {
    if (shortcut == TPasteShortcut::psCtrlV) {
        return PasteAndSubmit(submitAction, error);
    }
    TPasteMethod method;
    method.Shortcut = shortcut;
#ifdef __APPLE__
    constexpr bool kMacOS = true;
#else
    constexpr bool kMacOS = false;
#endif
    error = FormatText(LocalizedText(ltErrorPasteKeysUnavailable), {PasteMethodWord(method, kMacOS)});
    return false;
}

bool TPlatformInput::TypeAndSubmit(const std::string& /*text*/, const std::string& /*submitAction*/,
                                   std::string& error) {
    error = FormatText(LocalizedText(ltErrorTypingUnavailable), {PlatformInputHint()});
    return false;
}

bool TPlatformInput::ReadClipboard(TClipboardContents& contents, std::string& error) {
    contents = {};
    error = LocalizedText(ltErrorClipboardRestoreUnavailable);
    return false;
}

TClipboardRestore TPlatformInput::RestoreClipboard(const TClipboardContents& /*contents*/,
                                                   std::string& error) {
    error = LocalizedText(ltErrorClipboardRestoreUnavailable);
    return TClipboardRestore::crFailed;
}

} // namespace qv
