#include "macos/uMacPlatformInput.h"

#include <ApplicationServices/ApplicationServices.h>
#include <CoreFoundation/CoreFoundation.h>
#include <dlfcn.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "macos/uMacPasteboard.h"
#include "uLocalization.h"
#include "uPasteKeys.h"
#include "uTypedText.h"

namespace qv {
namespace {

constexpr const char* kHIServicesPath =
    "/System/Library/Frameworks/ApplicationServices.framework/Frameworks/HIServices.framework/HIServices";
constexpr const char* kCoreFoundationPath =
    "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";

using TAXIsProcessTrustedWithOptions = Boolean (*)(CFDictionaryRef);
using TCFDictionaryCreate = CFDictionaryRef (*)(CFAllocatorRef, const void**, const void**, CFIndex,
                                                const CFDictionaryKeyCallBacks*,
                                                const CFDictionaryValueCallBacks*);
using TCFRelease = void (*)(CFTypeRef);

// A library opened by path, closed when the scope ends.
class TLibrary {
public:
    explicit TLibrary(const char* path) : FHandle(dlopen(path, RTLD_LAZY)) {}
    ~TLibrary() {
        if (FHandle != nullptr) {
            dlclose(FHandle);
        }
    }
    TLibrary(const TLibrary&) = delete;
    TLibrary& operator=(const TLibrary&) = delete;

    explicit operator bool() const { return FHandle != nullptr; }
    template <typename T> T Symbol(const char* name) const {
        return reinterpret_cast<T>(dlsym(FHandle, name));
    }

private:
    void* FHandle;
};

// Asks with the prompt option when CoreFoundation and every symbol it needs are there; otherwise
// the trust query still runs, only without the option.
bool QueryTrustWithPrompt(TAXIsProcessTrustedWithOptions isTrusted, const CFStringRef* promptKey) {
    TLibrary coreFoundation(kCoreFoundationPath);
    if (!coreFoundation) {
        return isTrusted(nullptr);
    }
    const auto create = coreFoundation.Symbol<TCFDictionaryCreate>("CFDictionaryCreate");
    const auto release = coreFoundation.Symbol<TCFRelease>("CFRelease");
    const auto* trueValue = coreFoundation.Symbol<const CFBooleanRef*>("kCFBooleanTrue");
    if (create == nullptr || release == nullptr || trueValue == nullptr || promptKey == nullptr ||
        *trueValue == nullptr || *promptKey == nullptr) {
        return isTrusted(nullptr);
    }
    const void* keys[] = {*promptKey};
    const void* values[] = {*trueValue};
    CFDictionaryRef options = create(nullptr, keys, values, 1, nullptr, nullptr);
    if (options == nullptr) {
        return isTrusted(nullptr);
    }
    struct TReleaseOptions {
        TCFRelease Release;
        CFDictionaryRef FOptions;
        ~TReleaseOptions() { Release(FOptions); }
    } releaseOptions{release, options};
    return isTrusted(options);
}

} // namespace

bool IsAccessibilityTrusted(bool prompt) {
    TLibrary hiServices(kHIServicesPath);
    if (!hiServices) {
        return false;
    }
    const auto isTrusted = hiServices.Symbol<TAXIsProcessTrustedWithOptions>("AXIsProcessTrustedWithOptions");
    const auto* promptKey = hiServices.Symbol<const CFStringRef*>("kAXTrustedCheckOptionPrompt");
    if (isTrusted == nullptr) {
        return false;
    }
    if (!prompt) {
        return isTrusted(nullptr);
    }
    return QueryTrustWithPrompt(isTrusted, promptKey);
}

namespace {

// One key event to the HID tap; `text`, when given, replaces the characters the key would type.
bool PostKeyboardEvent(CGKeyCode keyCode, bool keyDown, CGEventFlags flags, const std::u16string* text) {
    CGEventRef event = CGEventCreateKeyboardEvent(nullptr, keyCode, keyDown);
    if (event == nullptr) {
        return false;
    }
    struct TReleaseEvent {
        CGEventRef Event;
        ~TReleaseEvent() { CFRelease(Event); }
    } releaseEvent{event};
    CGEventSetFlags(event, flags);
    if (text != nullptr) {
        CGEventKeyboardSetUnicodeString(event, static_cast<UniCharCount>(text->size()),
                                        reinterpret_cast<const UniChar*>(text->data()));
    }
    CGEventPost(kCGHIDEventTap, event);
    return true;
}

} // namespace

bool PostKeyEvent(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) {
    return PostKeyboardEvent(static_cast<CGKeyCode>(keyCode), keyDown, static_cast<CGEventFlags>(flags),
                             nullptr);
}

bool PostUnicodeKeyEvent(const std::u16string& text, bool keyDown) {
    // The key code is only a carrier: the characters replace what it would type.
    return PostKeyboardEvent(0, keyDown, 0, &text);
}

bool TMacPlatformInput::SetClipboardText(const std::string& text, std::string& error) {
    return SetClipboardTextMarked(text, TClipboardMarks{}, error);
}

bool TMacPlatformInput::SetClipboardTextMarked(const std::string& text, const TClipboardMarks& marks,
                                               std::string& error) {
    error.clear();
    // The general pasteboard, cleared and given the text as its only string, unchanged. There is
    // no PRIMARY selection on macOS: AlsoPrimary has nothing to do.
    std::u16string units = Utf16FromUtf8Lenient(text);
    const bool written = MacWritePasteboardText(units, marks.Concealed);
    WipeUtf16(units);
    // Taken even when the write failed: it may have failed after the pasteboard was cleared, and a
    // restore should then still put the user's contents back.
    FOwnChangeCount = MacPasteboardChangeCount();
    if (!written) {
        error = LocalizedText(ltErrorMacPasteboardRefused);
        return false;
    }
    return true;
}

bool TMacPlatformInput::ReadClipboard(TClipboardContents& contents, std::string& error) {
    error.clear();
    if (!MacReadPasteboard(contents)) {
        error = LocalizedText(ltErrorClipboardRestoreUnavailable);
        return false;
    }
    return true;
}

TClipboardRestore TMacPlatformInput::RestoreClipboard(const TClipboardContents& contents,
                                                      std::string& error) {
    error.clear();
    if (FPastedAt) {
        const auto settled = *FPastedAt + FRestoreSettle;
        if (std::chrono::steady_clock::now() < settled) {
            std::this_thread::sleep_until(settled);
        }
    }
    if (!FOwnChangeCount || MacPasteboardChangeCount() != *FOwnChangeCount) {
        // Another program wrote after the scan (or no scan was written): what it left stays.
        return TClipboardRestore::crChanged;
    }
    FOwnChangeCount.reset();
    if (!MacWritePasteboard(contents)) {
        error = LocalizedText(ltErrorMacPasteboardRestoreRefused);
        return TClipboardRestore::crFailed;
    }
    return TClipboardRestore::crRestored;
}

std::string TMacPlatformInput::FocusedApplicationId() {
    return MacFrontmostBundleId();
}

bool TMacPlatformInput::CheckAccessibilityPermission(bool prompt, std::string& hint) {
    hint.clear();
    const bool trusted = IsAccessibilityTrusted(prompt);
    if (!trusted) {
        hint = LocalizedText(ltHintMac);
    }
    return trusted;
}

std::string TMacPlatformInput::PlatformInputHint() {
    return LocalizedText(ltHintMac);
}

bool TMacPlatformInput::PasteAndSubmit(const std::string& submitAction, std::string& error) {
    return PasteWithShortcut(TPasteShortcut::psCtrlV, submitAction, error);
}

bool TMacPlatformInput::PasteWithShortcut(TPasteShortcut shortcut, const std::string& submitAction,
                                          std::string& error) {
    error.clear();
    FLastOutcome = TPasteOutcome{};
    FLastOutcome.SubmitKey = SubmitKeyForAction(submitAction);
    // The pasteboard server takes a moment to offer what was just written to other applications.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!CheckAccessibilityPermission(true, error)) {
        return false;
    }
    const TMacKeyEvent paste = MacPasteKeyEvent(shortcut);
    bool pasteSent = true;
    const bool ok = SendPasteKeys(FLastOutcome.SubmitKey, [&](TKeyStroke stroke, bool down) {
        const TMacKeyEvent key = stroke == TKeyStroke::ksPaste ? paste : MacKeyEventFor(stroke);
        const bool posted = PostKeyEvent(key.KeyCode, down, key.Flags);
        if (stroke == TKeyStroke::ksPaste && !posted) {
            pasteSent = false;
        }
        return posted;
    });
    FLastOutcome.PasteSent = pasteSent;
    FPastedAt = std::chrono::steady_clock::now();
    if (!ok) {
        error = LocalizedText(ltErrorMacKeyboardEvent);
        return false;
    }
    return true;
}

bool TMacPlatformInput::TypeAndSubmit(const std::string& text, const std::string& submitAction,
                                      std::string& error) {
    error.clear();
    FLastOutcome = TPasteOutcome{};
    FLastOutcome.SubmitKey = SubmitKeyForAction(submitAction);
    if (!CheckAccessibilityPermission(true, error)) {
        return false;
    }
    std::vector<TTypedPiece> pieces = TypedPieces(text);
    const bool ok = SendTypedPieces(pieces, FLastOutcome.SubmitKey, [](const TTypedPiece& piece, bool down) {
        switch (piece.Kind) {
        case TTypedKind::tkTab:
            return PostKeyEvent(kMacKeyTab, down, 0);
        case TTypedKind::tkReturn:
            return PostKeyEvent(kMacKeyReturn, down, 0);
        case TTypedKind::tkText:
            break;
        }
        return PostUnicodeKeyEvent(piece.Text, down);
    });
    WipeTypedPieces(pieces);
    if (!ok) {
        error = LocalizedText(ltErrorMacKeyboardEvent);
        return false;
    }
    FLastOutcome.Typed = true;
    return true;
}

} // namespace qv
