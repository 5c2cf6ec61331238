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
    error.clear();
    std::lock_guard lock(FMutex);
    TCall call{TCallKind::ckSetClipboardText, text, {}, TSubmitKey::skNone, false};
    if (FClipboardError) {
        error = *FClipboardError;
    } else {
        FClipboard = text;
        call.Succeeded = true;
    }
    FCalls.push_back(std::move(call));
    FChanged.notify_all();
    return error.empty();
}

bool TRecordingPlatformInput::PasteAndSubmit(const std::string& submitAction, std::string& error) {
    error.clear();
    std::function<void()> hook;
    {
        std::lock_guard lock(FMutex);
        hook = FPasteHook;
    }
    if (hook) {
        hook();
    }
    std::lock_guard lock(FMutex);
    const TSubmitKey submit = SubmitKeyForAction(submitAction);
    TCall call{TCallKind::ckPasteAndSubmit, {}, submitAction, submit, false};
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
            FPastes.push_back({FClipboard, submit});
        }
    }
    FCalls.push_back(std::move(call));
    FChanged.notify_all();
    return error.empty();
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
    std::lock_guard lock(FMutex);
    FPermissionChangedHandler = std::move(handler);
}

void TRecordingPlatformInput::FailClipboard(std::optional<std::string> error) {
    std::lock_guard lock(FMutex);
    FClipboardError = std::move(error);
}

void TRecordingPlatformInput::FailKeyEvents(std::optional<std::string> error) {
    std::lock_guard lock(FMutex);
    FKeyEventError = std::move(error);
}

void TRecordingPlatformInput::SetPermission(bool granted) {
    std::lock_guard lock(FMutex);
    FPermission = granted;
}

void TRecordingPlatformInput::SetHint(std::string hint) {
    std::lock_guard lock(FMutex);
    FHint = std::move(hint);
}

void TRecordingPlatformInput::SetPermissionHint(std::string hint) {
    std::lock_guard lock(FMutex);
    FPermissionHint = std::move(hint);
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
    std::lock_guard lock(FMutex);
    FPasteHook = std::move(hook);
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
