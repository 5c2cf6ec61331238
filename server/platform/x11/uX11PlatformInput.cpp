#include "x11/uX11PlatformInput.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>
#include <QStringList>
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

// The target clipboard managers read to leave a text out of their history, and its value.
constexpr const char* kPasswordManagerHint = "x-kde-passwordManagerHint";
constexpr const char* kPasswordManagerSecret = "secret";

// The scan's offer: the text, and for a concealed one the managers' hint. Qt names the X11 target
// of a custom format by the format itself, so the hint's target is exactly its name.
QMimeData* ScanMimeData(const QString& text, bool concealed) {
    auto* mime = new QMimeData;
    mime->setText(text);
    if (concealed) {
        mime->setData(QString::fromLatin1(kPasswordManagerHint), QByteArray(kPasswordManagerSecret));
    }
    return mime;
}

// One property of a window on Qt's connection, its error (a window gone meanwhile) dropped here
// instead of reaching Qt's handler. Empty when it is not set.
std::string WindowProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                           xcb_atom_t type, std::uint32_t maxLongs) {
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, window, property, type, 0, maxLongs), &error),
        &std::free);
    std::free(error);
    if (!reply || reply->type == XCB_NONE) {
        return {};
    }
    const auto* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    return length > 0 ? std::string(value, static_cast<std::size_t>(length)) : std::string();
}

std::string WindowClass(xcb_connection_t* connection, xcb_window_t window) {
    return WmClassName(WindowProperty(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256));
}

xcb_window_t ParentWindow(xcb_connection_t* connection, xcb_window_t window) {
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> reply(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), &error), &std::free);
    std::free(error);
    return reply ? reply->parent : XCB_NONE;
}

// Asks the clipboard's owner for its TARGETS from a window of our own and waits, at most `limit`,
// for its answer. Qt's own conversions wait five seconds each for an owner that never answers (a
// hung program), with the main thread blocked; this one runs the event loop and gives up at our
// bound, so a hung owner costs one bound, not one of Qt's waits per format.
class TX11OwnerProbe final : public QAbstractNativeEventFilter {
public:
    TX11OwnerProbe(xcb_connection_t* connection, xcb_atom_t selection)
        : FConnection(connection), FSelection(selection) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        if (screen != nullptr) {
            FWindow = xcb_generate_id(connection);
            xcb_create_window(connection, XCB_COPY_FROM_PARENT, FWindow, screen->root, -1, -1, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        }
        FProperty = InternAtom(connection, "_QUORVANE_OWNER_PROBE");
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~TX11OwnerProbe() override {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        if (FWindow != 0) {
            xcb_destroy_window(FConnection, FWindow); // its property goes with it
            xcb_flush(FConnection);
        }
    }
    TX11OwnerProbe(const TX11OwnerProbe&) = delete;
    TX11OwnerProbe& operator=(const TX11OwnerProbe&) = delete;

    // True when the owner answered (a refusal is an answer too) within the bound.
    bool Answers(std::chrono::milliseconds limit) {
        if (FWindow == 0) {
            return true; // nothing to ask from: leave it to Qt's own bound
        }
        xcb_convert_selection(FConnection, FWindow, FSelection, InternAtom(FConnection, "TARGETS"), FProperty,
                              XCB_CURRENT_TIME);
        xcb_flush(FConnection);
        RunEventsFor(limit, [this](std::function<void()> done) { FDone = std::move(done); });
        FDone = {};
        return FAnswered;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t" || message == nullptr) {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY ||
            static_cast<const xcb_selection_notify_event_t*>(message)->requestor != FWindow) {
            return false;
        }
        FAnswered = true;
        if (FDone) {
            FDone();
        }
        return true; // ours: Qt has no request of its own to match it to
    }

private:
    xcb_connection_t* FConnection;
    xcb_atom_t FSelection;
    xcb_window_t FWindow = 0;
    xcb_atom_t FProperty = 0;
    bool FAnswered = false;
    std::function<void()> FDone;
};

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
        atoms.Primary = XCB_ATOM_PRIMARY;
        for (const char* name : {"TARGETS", "TIMESTAMP", "SAVE_TARGETS", kPasswordManagerHint}) {
            atoms.MetaTargets.push_back(InternAtom(connection, name));
        }
        atoms.PasteMark = InternAtom(connection, "_QUORVANE_PASTE_MARK");
        FAtoms = atoms;
    }
    return *FAtoms;
}

bool TX11PlatformInput::OwnsClipboardOnServer(bool primary) {
    // QClipboard::ownsClipboard() believes a selection request that the server ignored (a time
    // stamp older than the current owner's); the server's answer is what the target will see.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!(primary ? clipboard->ownsSelection() : clipboard->ownsClipboard())) {
        return false;
    }
    xcb_connection_t* connection = X11Application()->connection();
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_atom_t selection = primary ? static_cast<xcb_atom_t>(XCB_ATOM_PRIMARY) : Atoms().Clipboard;
    const auto cookie = xcb_get_selection_owner(connection, selection);
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(connection, cookie, nullptr), &std::free);
    return reply && reply->owner != XCB_NONE &&
           SameX11Client(reply->owner, setup->resource_id_base, setup->resource_id_mask);
}

bool TX11PlatformInput::SetClipboardText(const std::string& text, std::string& error) {
    return SetClipboardTextMarked(text, TClipboardMarks{}, error);
}

bool TX11PlatformInput::SetClipboardTextMarked(const std::string& text, const TClipboardMarks& marks,
                                               std::string& error) {
    error.clear();
    FTextOnPrimary = false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        error = LocalizedText(ltErrorClipboardUnavailable);
        return false;
    }
    const QString value = QString::fromStdString(text);
    if (X11Application() == nullptr) {
        // Not on X11 (offscreen): the toolkit's own clipboard, nothing to serve.
        clipboard->setMimeData(ScanMimeData(value, marks.Concealed), QClipboard::Clipboard);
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
    bool clipboardOurs = false;
    bool primaryOurs = !marks.AlsoPrimary;
    for (;;) {
        // Each claim is a new offer: Qt owns the data it is given, and a claim the server ignored
        // is made again with a newer time.
        if (!clipboardOurs) {
            clipboard->setMimeData(ScanMimeData(value, marks.Concealed), QClipboard::Clipboard);
            clipboardOurs = OwnsClipboardOnServer();
        }
        if (!primaryOurs) {
            clipboard->setMimeData(ScanMimeData(value, marks.Concealed), QClipboard::Selection);
            primaryOurs = OwnsClipboardOnServer(true);
        }
        if (clipboardOurs && primaryOurs) {
            FTextOnPrimary = marks.AlsoPrimary;
            return true;
        }
        if (TClock::now() >= deadline) {
            break;
        }
        RunEventsFor(std::chrono::milliseconds(10));
        // Another client may have taken one back while the other was being claimed.
        clipboardOurs = clipboardOurs && OwnsClipboardOnServer();
        primaryOurs = primaryOurs && (!marks.AlsoPrimary || OwnsClipboardOnServer(true));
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
    return PasteWithShortcut(TPasteShortcut::psCtrlV, submitAction, error);
}

bool TX11PlatformInput::PasteWithShortcut(TPasteShortcut shortcut, const std::string& submitAction,
                                          std::string& error) {
    error.clear();
    FLastOutcome = TPasteOutcome{};
    FLastOutcome.FetchLimitMs = static_cast<int>(FOptions.FetchLimit.count());
    // No pause before the paste keys: SetClipboardText returned once the server names us as the
    // owner of CLIPBOARD, so the target's fetch already reaches our text. The fixed pause of the
    // macOS backend serves its pasteboard; here the wait for the fetch below is the proof a pause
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
    TX11ClipboardAtoms atoms = Atoms();
    if (!FTextOnPrimary) {
        atoms.Primary = 0; // whatever PRIMARY holds is not the scan
    }
    TX11ClipboardWatch watch(connection, atoms, keyboard->FocusWindows(), setup->resource_id_base,
                             setup->resource_id_mask);

    // Modifier handling is best effort: it never holds back the paste itself.
    keyboard->ReleaseHeldModifiers();
    if (FOptions.BeforePasteKeys) {
        FOptions.BeforePasteKeys();
    }
    keyboard->SetPasteShortcut(shortcut);
    watch.MarkPaste();
    TClock::time_point pasted;
    const bool ok = SendPasteKeys(
        submit, [&](TKeyStroke stroke, bool down) { return keyboard->PostStroke(stroke, down); },
        [&] {
            // X11: the target fetches the clipboard asynchronously. A Return sent right after
            // the paste keys can reach it before the text has arrived and submit an empty field,
            // and a next scan could replace the text before it was fetched. So wait (bounded)
            // until Qt has answered the target's request with the text. A target that never
            // fetches (a terminal on Ctrl+V, a read-only field) did not take the scan: no key may
            // act on it.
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
    keyboard->SetPasteShortcut(TPasteShortcut::psCtrlV);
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

std::string TX11PlatformInput::FocusedApplicationId() {
    QNativeInterface::QX11Application* x11 = X11Application();
    if (x11 == nullptr) {
        return {};
    }
    xcb_connection_t* connection = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (screen == nullptr) {
        return {};
    }
    // A window manager names the active top-level window; its frame has the focus then.
    const std::string active = WindowProperty(
        connection, screen->root, InternAtom(connection, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 1);
    if (active.size() == sizeof(xcb_window_t)) {
        xcb_window_t window = XCB_NONE;
        std::memcpy(&window, active.data(), sizeof window);
        if (window != XCB_NONE) {
            std::string name = WindowClass(connection, window);
            if (!name.empty()) {
                return name;
            }
        }
    }
    // Without one, the focus is on the application's top-level or on a window inside it.
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr), &std::free);
    xcb_window_t window = focus ? focus->focus : XCB_NONE;
    constexpr int kMaxDepth = 64; // a window tree is shallow; this only ends a loop on a broken reply
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        if (window == XCB_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || window == screen->root) {
            return {};
        }
        std::string name = WindowClass(connection, window);
        if (!name.empty()) {
            return name;
        }
        window = ParentWindow(connection, window);
    }
    return {};
}

bool TX11PlatformInput::ReadClipboard(TClipboardContents& contents, std::string& error) {
    contents = {};
    error.clear();
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr || X11Application() == nullptr) {
        // Off X11 (offscreen) nobody else shares the toolkit's clipboard, and no server can tell
        // whether it changed hands: nothing to keep.
        error = LocalizedText(ltErrorClipboardRestoreUnavailable);
        return false;
    }
    // A change of owner that waits in our queue (the user copied while the main thread was busy,
    // or took the clipboard back from our last scan) must reach Qt first, or Qt would answer with
    // the formats of the owner before, or with our own last scan.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Another client's clipboard is read through conversions that Qt waits for on the main thread
    // (user input held back), each one bounded by Qt; first the owner must show it answers at all.
    const auto started = TClock::now();
    const auto timedOut = [&] {
        contents = {};
        error = FormatText(LocalizedText(ltErrorClipboardReadTimedOut),
                           {std::to_string(FOptions.ReadLimit.count())});
        return false;
    };
    if (!clipboard->ownsClipboard()) {
        xcb_connection_t* connection = X11Application()->connection();
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, Atoms().Clipboard),
                                          nullptr),
            &std::free);
        if (!owner || owner->owner == XCB_NONE) {
            return true; // nobody owns the clipboard
        }
        if (!TX11OwnerProbe(connection, Atoms().Clipboard).Answers(FOptions.ReadLimit)) {
            return timedOut();
        }
    }
    const QMimeData* mime = clipboard->mimeData(QClipboard::Clipboard);
    if (mime == nullptr) {
        return true; // nobody owns the clipboard
    }
    for (const QString& format : mime->formats()) {
        const std::string name = format.toStdString();
        if (!IsClipboardContentFormat(name)) {
            continue;
        }
        if (TClock::now() - started >= FOptions.ReadLimit) {
            return timedOut();
        }
        const QByteArray data = mime->data(format);
        contents.Formats.push_back(
            {name, std::string(data.constData(), static_cast<std::size_t>(data.size()))});
        // The owner may have given the clipboard up while it was read: its formats are gone then.
        mime = clipboard->mimeData(QClipboard::Clipboard);
        if (mime == nullptr) {
            break;
        }
    }
    if (TClock::now() - started >= FOptions.ReadLimit) {
        return timedOut();
    }
    return true;
}

TClipboardRestore TX11PlatformInput::RestoreClipboard(const TClipboardContents& contents,
                                                      std::string& error) {
    error.clear();
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr || X11Application() == nullptr) {
        error = LocalizedText(ltErrorClipboardRestoreUnavailable);
        return TClipboardRestore::crFailed;
    }
    // The scan went to PRIMARY too where the target reads that (xterm): it leaves it now, as it
    // leaves the clipboard, whatever another program did to the clipboard meanwhile.
    if (clipboard->supportsSelection() && clipboard->ownsSelection()) {
        clipboard->clear(QClipboard::Selection);
    }
    if (!OwnsClipboardOnServer()) {
        return TClipboardRestore::crChanged;
    }
    if (contents.Formats.empty()) {
        // It was empty: nobody offers anything once we give the ownership up.
        clipboard->clear(QClipboard::Clipboard);
        return TClipboardRestore::crRestored;
    }
    auto* mime = new QMimeData;
    for (const TClipboardFormat& format : contents.Formats) {
        mime->setData(QString::fromStdString(format.MimeType),
                      QByteArray(format.Data.data(), static_cast<qsizetype>(format.Data.size())));
    }
    clipboard->setMimeData(mime, QClipboard::Clipboard);
    // We owned it a moment ago, so Qt's claim carries a time no older than ours. Lost now means
    // another client copied in between: its text stays.
    if (!OwnsClipboardOnServer()) {
        return TClipboardRestore::crChanged;
    }
    return TClipboardRestore::crRestored;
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
