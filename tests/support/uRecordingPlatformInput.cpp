#include "uRecordingPlatformInput.h"

#include <utility>

#include "uLocalization.h"

namespace qv {
namespace {

TLocalizedText PlatformHintKey() {
#ifdef __APPLE__
    return ltHintMac;
#else
    return ltHintX11;
#endif
}

} // namespace

TRecordingPlatformInput::TRecordingPlatformInput() = default;

bool TRecordingPlatformInput::SetClipboardText(const std::string& text, std::string& error) {
    return RecordClipboardSet(TCall{TCallKind::ckSetClipboardText, text, {}, TSubmitKey::skNone, false},
                              error);
}

bool TRecordingPlatformInput::RecordClipboardSet(TCall call, std::string& error) {
    error.clear();
    std::lock_guard lock(FMutex);
    if (FClipboardError) {
        error = *FClipboardError;
    } else {
        SetOwnClipboardLocked(call.Text);
        call.Succeeded = true;
    }
    FCalls.push_back(std::move(call));
    FChanged.notify_all();
    return error.empty();
}

bool TRecordingPlatformInput::PasteAndSubmit(const std::string& submitAction, std::string& error) {
    return SendPaste(TCallKind::ckPasteAndSubmit, TPasteShortcut::psCtrlV, submitAction, error);
}

bool TRecordingPlatformInput::PasteWithShortcut(TPasteShortcut shortcut, const std::string& submitAction,
                                                std::string& error) {
    bool unavailable = false;
    {
        std::lock_guard lock(FMutex);
        unavailable = FShortcutsUnavailable && shortcut != TPasteShortcut::psCtrlV;
    }
    if (unavailable) {
        // The answer every backend without these keys gives; nothing goes out.
        const bool sent = TPlatformInput::PasteWithShortcut(shortcut, submitAction, error);
        std::lock_guard lock(FMutex);
        TCall call{TCallKind::ckPasteWithShortcut, {}, submitAction, TSubmitKey::skNone, sent};
        call.Shortcut = shortcut;
        FLastOutcome = TPasteOutcome{};
        FCalls.push_back(std::move(call));
        FChanged.notify_all();
        return sent;
    }
    return SendPaste(TCallKind::ckPasteWithShortcut, shortcut, submitAction, error);
}

bool TRecordingPlatformInput::SendPaste(TCallKind kind, TPasteShortcut shortcut,
                                        const std::string& submitAction, std::string& error) {
    error.clear();
    RunPasteHook();
    std::unique_lock lock(FMutex);
    const TSubmitKey submit = SubmitKeyForAction(submitAction);
    TCall call{kind, {}, submitAction, submit, false};
    call.Shortcut = shortcut;
    FLastOutcome = TPasteOutcome{};
    if (!CheckPermissionLocked(true, error)) {
        // No key went out: the text stays on the clipboard for the user to paste by hand.
    } else if (FKeyEventError) {
        error = *FKeyEventError;
    } else {
        FLastOutcome.PasteSent = true;
        FLastOutcome.SubmitKey = submit;
        FLastOutcome.FetchWatched = FFetchNotConfirmed;
        FLastOutcome.FetchConfirmed = false;
        FLastOutcome.FetchLimitMs = FFetchNotConfirmed ? FetchLimitMs : 0;
        error = PasteOutcomeError(FLastOutcome);
        if (error.empty()) {
            call.Succeeded = true;
            FPastes.push_back({FClipboard, submit, shortcut, false});
        }
    }
    FCalls.push_back(std::move(call));
    FChanged.notify_all();
    RunAfterPasteHook(lock);
    return error.empty();
}

void TRecordingPlatformInput::RunPasteHook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(FMutex);
        hook = FPasteHook;
    }
    if (hook) {
        hook();
    }
}

void TRecordingPlatformInput::RunAfterPasteHook(std::unique_lock<std::mutex>& lock) {
    std::function<void()> hook = FAfterPasteHook;
    lock.unlock();
    if (hook) {
        hook();
    }
}

bool TRecordingPlatformInput::SetClipboardTextMarked(const std::string& text, const TClipboardMarks& marks,
                                                     std::string& error) {
    TCall call{TCallKind::ckSetClipboardTextMarked, text, {}, TSubmitKey::skNone, false};
    call.Marks = marks;
    return RecordClipboardSet(std::move(call), error);
}

bool TRecordingPlatformInput::TypeAndSubmit(const std::string& text, const std::string& submitAction,
                                            std::string& error) {
    error.clear();
    RunPasteHook();
    std::unique_lock lock(FMutex);
    const TSubmitKey submit = SubmitKeyForAction(submitAction);
    TCall call{TCallKind::ckTypeAndSubmit, text, submitAction, submit, false};
    FLastOutcome = TPasteOutcome{};
    if (!CheckPermissionLocked(true, error)) {
        // No key went out.
    } else if (FTypingError) {
        error = *FTypingError;
    } else {
        FLastOutcome.SubmitKey = submit;
        FLastOutcome.Typed = true;
        call.Succeeded = true;
        FPastes.push_back({text, submit, TPasteShortcut::psCtrlV, true});
    }
    FCalls.push_back(std::move(call));
    FChanged.notify_all();
    RunAfterPasteHook(lock);
    return error.empty();
}

std::string TRecordingPlatformInput::FocusedApplicationId() {
    std::lock_guard lock(FMutex);
    TCall call{TCallKind::ckFocusedApplicationId, FFocusedApplicationId, {}, TSubmitKey::skNone, true};
    FCalls.push_back(std::move(call));
    FChanged.notify_all();
    return FFocusedApplicationId;
}

bool TRecordingPlatformInput::ReadClipboard(TClipboardContents& contents, std::string& error) {
    error.clear();
    contents = {};
    std::lock_guard lock(FMutex);
    TCall call{TCallKind::ckReadClipboard, {}, {}, TSubmitKey::skNone, false};
    if (FReadError) {
        error = *FReadError;
    } else {
        contents.Formats = FClipboardFormats;
        call.Succeeded = true;
    }
    FCalls.push_back(std::move(call));
    FChanged.notify_all();
    return error.empty();
}

TClipboardRestore TRecordingPlatformInput::RestoreClipboard(const TClipboardContents& contents,
                                                            std::string& error) {
    error.clear();
    std::lock_guard lock(FMutex);
    TCall call{TCallKind::ckRestoreClipboard, {}, {}, TSubmitKey::skNone, false};
    if (FClipboardForeign) {
        call.Restore = TClipboardRestore::crChanged;
    } else if (FRestoreError) {
        error = *FRestoreError;
        call.Restore = TClipboardRestore::crFailed;
    } else {
        SetClipboardFormatsLocked(contents.Formats);
        call.Restore = TClipboardRestore::crRestored;
    }
    call.Succeeded = call.Restore != TClipboardRestore::crFailed;
    const TClipboardRestore restore = call.Restore;
    FCalls.push_back(std::move(call));
    FChanged.notify_all();
    return restore;
}

void TRecordingPlatformInput::SetOwnClipboardLocked(const std::string& text) {
    FClipboard = text;
    FClipboardFormats = {{"text/plain;charset=utf-8", text}};
    FClipboardForeign = false;
}

// The text a paste would carry is the first plain-text format, as a target application reads it.
void TRecordingPlatformInput::SetClipboardFormatsLocked(std::vector<TClipboardFormat> formats) {
    FClipboardFormats = std::move(formats);
    FClipboard.clear();
    for (const TClipboardFormat& format : FClipboardFormats) {
        if (format.MimeType.rfind("text/plain", 0) == 0) {
            FClipboard = format.Data;
            break;
        }
    }
}

bool TRecordingPlatformInput::CheckAccessibilityPermission(bool prompt, std::string& hint) {
    std::lock_guard lock(FMutex);
    return CheckPermissionLocked(prompt, hint);
}

bool TRecordingPlatformInput::CheckPermissionLocked(bool prompt, std::string& hint) {
    hint.clear();
    ++FPermissionChecks;
    FPromptedChecks += prompt ? 1 : 0;
    FLastPrompt = prompt;
    if (!FPermission) {
        hint = FPermissionHint.empty() ? PlatformHintLocked() : FPermissionHint;
        return false;
    }
    return true;
}

std::string TRecordingPlatformInput::PlatformHintLocked() const {
    return FHint.empty() ? LocalizedText(PlatformHintKey()) : FHint;
}

std::string TRecordingPlatformInput::PlatformInputHint() {
    std::lock_guard lock(FMutex);
    return PlatformHintLocked();
}

TPasteOutcome TRecordingPlatformInput::LastPasteOutcome() const {
    std::lock_guard lock(FMutex);
    return FLastOutcome;
}

void TRecordingPlatformInput::SetPermissionChangedHandler(std::function<void()> handler) {
    SetUnderLock(FPermissionChangedHandler, std::move(handler));
}

void TRecordingPlatformInput::FailClipboard(std::optional<std::string> error) {
    SetUnderLock(FClipboardError, std::move(error));
}

void TRecordingPlatformInput::FailKeyEvents(std::optional<std::string> error) {
    SetUnderLock(FKeyEventError, std::move(error));
}

void TRecordingPlatformInput::SetPermission(bool granted) {
    SetUnderLock(FPermission, granted);
}

void TRecordingPlatformInput::SetHint(std::string hint) {
    SetUnderLock(FHint, std::move(hint));
}

void TRecordingPlatformInput::SetPermissionHint(std::string hint) {
    SetUnderLock(FPermissionHint, std::move(hint));
}

void TRecordingPlatformInput::ChangePermission(bool granted, std::string hint) {
    std::function<void()> handler;
    {
        std::lock_guard lock(FMutex);
        FPermission = granted;
        FPermissionHint = std::move(hint);
        handler = FPermissionChangedHandler;
    }
    if (handler) {
        handler();
    }
}

void TRecordingPlatformInput::SetFetchNotConfirmed(bool notConfirmed, int limitMs) {
    std::lock_guard lock(FMutex);
    FFetchNotConfirmed = notConfirmed;
    FetchLimitMs = limitMs;
}

void TRecordingPlatformInput::SetPasteHook(std::function<void()> hook) {
    SetUnderLock(FPasteHook, std::move(hook));
}

void TRecordingPlatformInput::SetAfterPasteHook(std::function<void()> hook) {
    SetUnderLock(FAfterPasteHook, std::move(hook));
}

void TRecordingPlatformInput::SetFocusedApplicationId(std::string id) {
    SetUnderLock(FFocusedApplicationId, std::move(id));
}

void TRecordingPlatformInput::SetForeignClipboard(TClipboardContents contents) {
    std::lock_guard lock(FMutex);
    SetClipboardFormatsLocked(contents.Formats);
    FClipboardForeign = true;
}

void TRecordingPlatformInput::FailTyping(std::optional<std::string> error) {
    SetUnderLock(FTypingError, std::move(error));
}

void TRecordingPlatformInput::FailReadClipboard(std::optional<std::string> error) {
    SetUnderLock(FReadError, std::move(error));
}

void TRecordingPlatformInput::FailRestoreClipboard(std::optional<std::string> error) {
    SetUnderLock(FRestoreError, std::move(error));
}

void TRecordingPlatformInput::SetShortcutsUnavailable(bool unavailable) {
    SetUnderLock(FShortcutsUnavailable, unavailable);
}

std::vector<TClipboardFormat> TRecordingPlatformInput::ClipboardFormats() const {
    std::lock_guard lock(FMutex);
    return FClipboardFormats;
}

std::vector<TRecordingPlatformInput::TCall> TRecordingPlatformInput::Calls() const {
    std::lock_guard lock(FMutex);
    return FCalls;
}

std::vector<TRecordingPlatformInput::TPaste> TRecordingPlatformInput::Pastes() const {
    std::lock_guard lock(FMutex);
    return FPastes;
}

std::string TRecordingPlatformInput::ClipboardText() const {
    std::lock_guard lock(FMutex);
    return FClipboard;
}

int TRecordingPlatformInput::PermissionChecks() const {
    std::lock_guard lock(FMutex);
    return FPermissionChecks;
}

bool TRecordingPlatformInput::LastPromptRequested() const {
    std::lock_guard lock(FMutex);
    return FLastPrompt;
}

int TRecordingPlatformInput::PromptedChecks() const {
    std::lock_guard lock(FMutex);
    return FPromptedChecks;
}

bool TRecordingPlatformInput::HasPermissionChangedHandler() const {
    std::lock_guard lock(FMutex);
    return static_cast<bool>(FPermissionChangedHandler);
}

void TRecordingPlatformInput::Clear() {
    std::lock_guard lock(FMutex);
    FCalls.clear();
    FPastes.clear();
    FPermissionChecks = 0;
    FPromptedChecks = 0;
    FLastOutcome = TPasteOutcome{};
}

bool TRecordingPlatformInput::WaitForPastes(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, timeout, [&] { return FPastes.size() >= count; });
}

} // namespace qv
