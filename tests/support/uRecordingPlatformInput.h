// A backend that types nothing: it remembers every clipboard text and paste request in order, and
// can be told to fail or to have its permission changed by the desktop, so that the whole scan path
// and the window are tested without a display. Thread-safe: the operations run on the main thread
// while a test inspects from another one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "uPlatformInput.h"

namespace qv {

class TRecordingPlatformInput : public TPlatformInput {
public:
    enum class TCallKind : unsigned char {
        ckSetClipboardText,
        ckPasteAndSubmit,
        // The calls of paste keys, typing and the user's clipboard.
        ckSetClipboardTextMarked,
        ckPasteWithShortcut,
        ckTypeAndSubmit,
        ckFocusedApplicationId,
        ckReadClipboard,
        ckRestoreClipboard,
    };

    // One call, in the order the calls came in; failed calls are recorded too.
    struct TCall {
        TCallKind Kind = TCallKind::ckSetClipboardText;
        std::string Text;                          // ckSetClipboardText: the text as given
        std::string SubmitAction;                  // ckPasteAndSubmit: the action as given
        TSubmitKey SubmitKey = TSubmitKey::skNone; // ckPasteAndSubmit: what a real backend sends
        bool Succeeded = false;
        // ckSetClipboardTextMarked: the marks; ckPasteWithShortcut: the keys (Text and SubmitAction
        // as above for the text and the typing's and the paste's action); ckFocusedApplicationId:
        // the answer in Text; ckRestoreClipboard: what it came to.
        TClipboardMarks Marks{};
        TPasteShortcut Shortcut = TPasteShortcut::psCtrlV;
        TClipboardRestore Restore = TClipboardRestore::crFailed;
    };

    // A paste that went out: the clipboard text at that moment and the submit key.
    struct TPaste {
        std::string Text;
        TSubmitKey SubmitKey = TSubmitKey::skNone;
        TPasteShortcut Shortcut = TPasteShortcut::psCtrlV; // the keys of the paste
        bool Typed = false;                                // the text went out as key events instead
        bool operator==(const TPaste&) const = default;
    };

    TRecordingPlatformInput();

    [[nodiscard]] bool SetClipboardText(const std::string& text, std::string& error) override;
    // Checks the permission like a real backend (no keys without it), then records the paste.
    [[nodiscard]] bool PasteAndSubmit(const std::string& submitAction, std::string& error) override;
    bool CheckAccessibilityPermission(bool prompt, std::string& hint) override;
    std::string PlatformInputHint() override;
    TPasteOutcome LastPasteOutcome() const override;
    // Kept until replaced; ChangePermission calls it. An empty handler stops the calls.
    void SetPermissionChangedHandler(std::function<void()> handler) override;

    // Marked text: the clipboard holds it as text, and the marks are recorded.
    [[nodiscard]] bool SetClipboardTextMarked(const std::string& text, const TClipboardMarks& marks,
                                              std::string& error) override;
    // As PasteAndSubmit, with the keys recorded (with SetShortcutsUnavailable: a backend that has
    // Ctrl+V only).
    [[nodiscard]] bool PasteWithShortcut(TPasteShortcut shortcut, const std::string& submitAction,
                                         std::string& error) override;
    // Checks the permission, then records the text as typed; the clipboard is not touched.
    [[nodiscard]] bool TypeAndSubmit(const std::string& text, const std::string& submitAction,
                                     std::string& error) override;
    std::string FocusedApplicationId() override;
    // Every format the clipboard holds: what SetForeignClipboard put there, or the text of the last
    // SetClipboardText as "text/plain;charset=utf-8".
    [[nodiscard]] bool ReadClipboard(TClipboardContents& contents, std::string& error) override;
    // crChanged when SetForeignClipboard ran after the last clipboard text of ours.
    TClipboardRestore RestoreClipboard(const TClipboardContents& contents, std::string& error) override;

    // Failure switches. An empty optional means "works".
    void FailClipboard(std::optional<std::string> error); // SetClipboardText fails with this text
    void FailKeyEvents(std::optional<std::string> error); // PasteAndSubmit fails after the check
    void SetPermission(bool granted);                     // false: the hint is the error
    void SetHint(std::string hint);                       // default: this platform's hint text
    // What a refused check answers where it says more than the start-up hint (a desktop that tells
    // how to grant it); empty, the default: the same text as PlatformInputHint.
    void SetPermissionHint(std::string hint);
    // The permission changes as a desktop changes it without being asked (the user answered its
    // dialog, the grant was withdrawn): the new state and the refused check's hint (as
    // SetPermissionHint), then the handler, on the calling thread and outside the lock, so that it
    // may check the permission again as the window does.
    void ChangePermission(bool granted, std::string hint);
    // The paste goes out but the target never fetches within limitMs, as a read-only field does on
    // X11: no submit key, PasteAndSubmit fails with PasteOutcomeError, and no paste is recorded.
    void SetFetchNotConfirmed(bool notConfirmed, int limitMs = 500);
    // Runs inside PasteAndSubmit on the calling thread, before anything is recorded (to block a
    // paste in a test, or to look at the state of the caller at that moment).
    void SetPasteHook(std::function<void()> hook);
    // Runs after a paste or a typing was recorded, on the calling thread (another program that
    // takes the clipboard once the target has read it).
    void SetAfterPasteHook(std::function<void()> hook);
    // What FocusedApplicationId answers (default: not known).
    void SetFocusedApplicationId(std::string id);
    // Another program takes the clipboard with these formats (the first text/plain one is its text).
    void SetForeignClipboard(TClipboardContents contents);
    void FailTyping(std::optional<std::string> error);           // TypeAndSubmit fails after the check
    void FailReadClipboard(std::optional<std::string> error);    // ReadClipboard fails with this text
    void FailRestoreClipboard(std::optional<std::string> error); // RestoreClipboard: crFailed
    // PasteWithShortcut refuses every shortcut but Ctrl+V, as a backend without them does.
    void SetShortcutsUnavailable(bool unavailable);
    // Every format the clipboard holds now.
    std::vector<TClipboardFormat> ClipboardFormats() const;

    std::vector<TCall> Calls() const;
    std::vector<TPaste> Pastes() const; // successful pastes only
    std::string ClipboardText() const;  // what the clipboard holds now
    int PermissionChecks() const;       // CheckAccessibilityPermission calls, the paste's own included
    int PromptedChecks() const;         // those of them that asked to prompt
    bool LastPromptRequested() const;   // the prompt argument of the last permission check
    void Clear();                       // forgets the calls, keeps the switches and the clipboard
    // Whether a handler is kept (the window takes its own back when it shuts down).
    bool HasPermissionChangedHandler() const;

    // Waits until at least `count` pastes went out or the deadline passed; true when they did.
    bool WaitForPastes(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    bool CheckPermissionLocked(bool prompt, std::string& hint);
    bool SendPaste(TCallKind kind, TPasteShortcut shortcut, const std::string& submitAction,
                   std::string& error);
    void SetOwnClipboardLocked(const std::string& text);
    void SetClipboardFormatsLocked(std::vector<TClipboardFormat> formats);
    bool RecordClipboardSet(TCall call, std::string& error);
    void RunPasteHook();
    template <typename TField, typename TValue> void SetUnderLock(TField& field, TValue&& value) {
        std::lock_guard lock(FMutex);
        field = std::forward<TValue>(value);
    }
    void RunAfterPasteHook(std::unique_lock<std::mutex>& lock); // unlocks
    std::string PlatformHintLocked() const;

    mutable std::mutex FMutex;
    mutable std::condition_variable FChanged;
    std::vector<TCall> FCalls;
    std::vector<TPaste> FPastes;
    std::string FClipboard;
    std::optional<std::string> FClipboardError;
    std::optional<std::string> FKeyEventError;
    bool FPermission = true;
    std::string FHint;
    std::string FPermissionHint;
    std::function<void()> FPermissionChangedHandler;
    bool FFetchNotConfirmed = false;
    int FetchLimitMs = 0;
    std::function<void()> FPasteHook;
    TPasteOutcome FLastOutcome;
    int FPermissionChecks = 0;
    int FPromptedChecks = 0;
    bool FLastPrompt = false;
    std::function<void()> FAfterPasteHook;
    std::string FFocusedApplicationId;
    std::vector<TClipboardFormat> FClipboardFormats;
    bool FClipboardForeign = false; // another program took the clipboard after our last text
    std::optional<std::string> FTypingError;
    std::optional<std::string> FReadError;
    std::optional<std::string> FRestoreError;
    bool FShortcutsUnavailable = false;
};

} // namespace qv
