#include "uPasteKeys.h"

#include "uText.h"

namespace qv {

TSubmitKey SubmitKeyForAction(std::string_view submitAction) {
    if (AsciiEqualsIgnoreCase(submitAction, "ENTER")) {
        return TSubmitKey::skReturn;
    }
    if (AsciiEqualsIgnoreCase(submitAction, "TAB")) {
        return TSubmitKey::skTab;
    }
    return TSubmitKey::skNone;
}

std::optional<TKeyStroke> SubmitStroke(TSubmitKey submit) {
    switch (submit) {
    case TSubmitKey::skReturn:
        return TKeyStroke::ksReturn;
    case TSubmitKey::skTab:
        return TKeyStroke::ksTab;
    case TSubmitKey::skNone:
        break;
    }
    return std::nullopt;
}

bool SendPasteKeys(TSubmitKey submit, const TKeyPoster& post, const TAfterPaste& afterPaste) {
    // A press that fails must not leave the key logically held, so its release always goes out;
    // the submit key is only sent once the paste itself went out, never on its own.
    bool ok = post(TKeyStroke::ksPaste, true);
    ok = post(TKeyStroke::ksPaste, false) && ok;
    if (!ok) {
        return false;
    }
    if (afterPaste && !afterPaste()) {
        return false;
    }
    if (const auto stroke = SubmitStroke(submit)) {
        ok = post(*stroke, true);
        ok = post(*stroke, false) && ok;
    }
    return ok;
}

TMacKeyEvent MacKeyEventFor(TKeyStroke stroke) {
    switch (stroke) {
    case TKeyStroke::ksPaste:
        return {kMacKeyV, kMacFlagCommand};
    case TKeyStroke::ksReturn:
        return {kMacKeyReturn, 0};
    case TKeyStroke::ksTab:
        return {kMacKeyTab, 0};
    }
    return {kMacKeyV, kMacFlagCommand};
}

TMacKeyEvent MacPasteKeyEvent(TPasteShortcut shortcut) {
    switch (shortcut) {
    case TPasteShortcut::psCtrlShiftV:
        return {kMacKeyV, kMacFlagCommand | kMacFlagShift};
    case TPasteShortcut::psShiftInsert:
        return {kMacKeyHelp, kMacFlagShift};
    case TPasteShortcut::psCtrlV:
        break;
    }
    return {kMacKeyV, kMacFlagCommand};
}

} // namespace qv
