#include "x11/uX11PlatformInput.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QString>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "uLocalization.h"
#include "uX11InputLogic.h"
#include "uX11TypingLogic.h"
#include "x11/uX11Keyboard.h"
#include "x11/uX11Typist.h"

namespace qv {
namespace {

using TClock = std::chrono::steady_clock;

QNativeInterface::QX11Application* X11Application() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        return nullptr;
    }
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr && x11->connection() != nullptr ? x11 : nullptr;
}

bool WaylandSession() {
    return IsWaylandSession(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"));
}

std::string WithSessionNote(std::string text) {
    if (WaylandSession()) {
        text += ' ';
        text += WaylandSessionNote();
    }
    return text;
}

// Runs the main thread's event loop (no user input) for at most `limit`, or until `done` is called.
void RunEventsFor(std::chrono::milliseconds limit,
                  const std::function<void(std::function<void()>)>& arm = {}) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer); // the bound is a promise in milliseconds
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(limit);
    if (arm) {
        arm([&loop] { loop.quit(); });
    }
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// Runs the main thread's event loop (no user input) for at most `limit`, or until `done` answers
// true. What `done` looks at (the typist's own connection) is nothing our event loop watches, so it
// is asked every millisecond.
void RunEventsUntil(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    if (done()) {
        return;
    }
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    bound.setTimerType(Qt::PreciseTimer);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    bound.start(limit);
    poll.start(1);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

std::uint32_t InternAtom(xcb_connection_t* connection, const char* name) {
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : 0;
}

// A round trip on Qt's connection: every request Qt sent before (the answer to the target's
// fetch) has then been processed by the server, so the target receives it before our next key.
void RoundTrip(xcb_connection_t* connection) {
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

int ElapsedMs(TClock::time_point since) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - since).count());
}

} // namespace

TX11PlatformInput::TX11PlatformInput() : TX11PlatformInput(TOptions{}) {}

TX11PlatformInput::TX11PlatformInput(TOptions options) : FOptions(options) {}

TX11PlatformInput::~TX11PlatformInput() = default;

TX11Keyboard* TX11PlatformInput::Keyboard() {
    QNativeInterface::QX11Application* x11 = X11Application();
    if (x11 == nullptr) {
        FKeyboard.reset();
        return nullptr;
    }
    const std::string display = X11DisplayName(x11->display());
    if (!FKeyboard || display != FKeyboardDisplay) {
        std::string reason;
        FKeyboard = TX11Keyboard::Open(display, reason);
        FKeyboardDisplay = display;
    }
    return FKeyboard.get();
}

TX11Typist* TX11PlatformInput::Typist() {
    QNativeInterface::QX11Application* x11 = X11Application();
    if (x11 == nullptr) {
        FTypist.reset();
        return nullptr;
    }
    const std::string display = X11DisplayName(x11->display());
    if (!FTypist || display != FTypistDisplay) {
        std::string reason;
        FTypist = TX11Typist::Open(display, reason);
        FTypistDisplay = display;
    }
    return FTypist.get();
}

const TX11ClipboardAtoms& TX11PlatformInput::Atoms() {
    if (!FAtoms) {
        xcb_connection_t* connection = X11Application()->connection();
        TX11ClipboardAtoms atoms;
        atoms.Clipboard = InternAtom(connection, "CLIPBOARD");
        for (const char* name : {"TARGETS", "TIMESTAMP", "SAVE_TARGETS"}) {
            atoms.MetaTargets.push_back(InternAtom(connection, name));
        }
        atoms.PasteMark = InternAtom(connection, "_QUORVANE_PASTE_MARK");
        FAtoms = atoms;
    }
    return *FAtoms;
}

bool TX11PlatformInput::OwnsClipboardOnServer() {
    // QClipboard::ownsClipboard() believes a selection request that the server ignored (a time
    // stamp older than the current owner's); the server's answer is what the target will see.
    if (!QGuiApplication::clipboard()->ownsClipboard()) {
        return false;
    }
    xcb_connection_t* connection = X11Application()->connection();
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const auto cookie = xcb_get_selection_owner(connection, Atoms().Clipboard);
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(connection, cookie, nullptr), &std::free);
    return reply && reply->owner != XCB_NONE &&
           SameX11Client(reply->owner, setup->resource_id_base, setup->resource_id_mask);
}

bool TX11PlatformInput::SetClipboardText(const std::string& text, std::string& error) {
    error.clear();
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        error = LocalizedText(ltErrorClipboardUnavailable);
        return false;
    }
    const QString value = QString::fromStdString(text);
    if (X11Application() == nullptr) {
        // Not on X11 (offscreen): the toolkit's own clipboard, nothing to serve.
        clipboard->setText(value, QClipboard::Clipboard);
        if (clipboard->text(QClipboard::Clipboard) != value) {
            error = LocalizedText(ltErrorClipboardUnavailable);
            return false;
        }
        return true;
    }
    // X11: Qt claims CLIPBOARD with the last server time it has seen. Selection changes of other
    // clients that wait in our queue carry newer times; handling them first keeps our claim from
    // being older than the current owner's, which the server would silently ignore.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const auto deadline = TClock::now() + FOptions.OwnershipLimit;
    for (;;) {
        clipboard->setText(value, QClipboard::Clipboard);
        if (OwnsClipboardOnServer()) {
            return true;
        }
        if (TClock::now() >= deadline) {
            break;
        }
        RunEventsFor(std::chrono::milliseconds(10));
    }
    error = LocalizedText(ltErrorX11ClipboardOwner);
    return false;
}

bool TX11PlatformInput::CheckAccessibilityPermission(bool /*prompt*/, std::string& hint) {
    hint.clear();
    if (Keyboard() == nullptr) {
        hint = PlatformInputHint();
        return false;
    }
    return true;
}

std::string TX11PlatformInput::PlatformInputHint() {
    return WithSessionNote(LocalizedText(ltHintX11));
}

bool TX11PlatformInput::PasteAndSubmit(const std::string& submitAction, std::string& error) {
    error.clear();
    FLastOutcome = TPasteOutcome{};
    FLastOutcome.FetchLimitMs = static_cast<int>(FOptions.FetchLimit.count());
    // No pause before Ctrl+V: SetClipboardText returned once the server names us as the owner of
    // CLIPBOARD, so the target's fetch already reaches our text. The fixed pause of the macOS
    // backend serves its pasteboard; here the wait for the fetch below is the proof a pause
    // would only guess at.

    TX11Keyboard* keyboard = Keyboard();
    if (keyboard == nullptr) {
        error = PlatformInputHint();
        return false;
    }
    xcb_connection_t* connection = X11Application()->connection();
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const TSubmitKey submit = SubmitKeyForAction(submitAction);
    FLastOutcome.SubmitKey = submit;
    FLastOutcome.FetchWatched = true;

    // Requests that came in since the clipboard changed (a clipboard manager copying the new text)
    // are served before the paste.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    TX11ClipboardWatch watch(connection, Atoms(), keyboard->FocusWindows(), setup->resource_id_base,
                             setup->resource_id_mask);

    // Modifier handling is best effort: it never holds back the paste itself.
    keyboard->ReleaseHeldModifiers();
    if (FOptions.BeforePasteKeys) {
        FOptions.BeforePasteKeys();
    }
    watch.MarkPaste();
    TClock::time_point pasted;
    const bool ok = SendPasteKeys(
        submit, [&](TKeyStroke stroke, bool down) { return keyboard->PostStroke(stroke, down); },
        [&] {
            // X11: the target fetches the clipboard asynchronously. A Return sent right after
            // Ctrl+V can reach it before the text has arrived and submit an empty field, and a
            // next scan could replace the text before it was fetched. So wait (bounded) until Qt
            // has answered the target's request with the text. A target that never fetches (a
            // terminal, a read-only field) did not take the scan: no key may act on it.
            FLastOutcome.PasteSent = true;
            pasted = TClock::now();
            if (!watch.Fetched()) {
                RunEventsFor(FOptions.FetchLimit,
                             [&](std::function<void()> done) { watch.SetOnFetch(done); });
                watch.SetOnFetch({});
            }
            FLastOutcome.FetchConfirmed = watch.Fetched();
            FLastOutcome.FetchWaitMs = ElapsedMs(pasted);
            if (watch.Fetched()) {
                RoundTrip(connection);
            }
            return watch.Fetched();
        });
    keyboard->RestoreHeldModifiers();
    if (!ok) {
        error = PasteOutcomeError(FLastOutcome);
        if (error.empty()) {
            error = WithSessionNote(LocalizedText(ltErrorX11KeyboardEvent));
        }
        return false;
    }
    return true;
}

bool TX11PlatformInput::TypeAndSubmit(const std::string& text, const std::string& submitAction,
                                      std::string& error) {
    error.clear();
    FLastOutcome = TPasteOutcome{};
    const TSubmitKey submit = SubmitKeyForAction(submitAction);
    FLastOutcome.SubmitKey = submit;
    TX11Keyboard* keyboard = Keyboard();
    TX11Typist* typist = keyboard != nullptr ? Typist() : nullptr;
    if (typist == nullptr) {
        error = FormatText(LocalizedText(ltErrorTypingUnavailable), {PlatformInputHint()});
        return false;
    }
    // No fetch to wait for: the submit key is one more key after the last character. The keys
    // the user holds are let go around the typing as around a paste (best effort).
    keyboard->ReleaseHeldModifiers();
    TX11Typist::TCatchUp catchUp;
    catchUp.PingLimit = FOptions.TypingPingLimit;
    catchUp.Pause = FOptions.TypingPause;
    catchUp.Wait = &RunEventsUntil;
    const TX11Typist::TResult result = typist->Type(TypedKeysyms(text, submit), catchUp);
    keyboard->RestoreHeldModifiers();
    keyboard->HandleEvents(); // the mapping changes of the typing
    switch (result) {
    case TX11Typist::TResult::trTyped:
        FLastOutcome.Typed = true;
        return true;
    case TX11Typist::TResult::trNoSpareKeycode:
        error =
            FormatText(LocalizedText(ltErrorTypingUnavailable), {LocalizedText(ltX11TypingNoSpareKeycode)});
        return false;
    case TX11Typist::TResult::trFailed:
        break;
    }
    error = WithSessionNote(LocalizedText(ltErrorX11KeyboardEvent));
    return false;
}

} // namespace qv
