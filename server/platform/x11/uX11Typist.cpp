#include "x11/uX11Typist.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <map>
#include <optional>

#include "uX11ErrorTrap.h"
#include "uX11TypingLogic.h"
#include "uX11XTestDisplay.h"

namespace qv {
namespace {

// The keyboard as it is when the typing starts.
struct TKeyboardNow {
    int MinKeycode = 0;
    int MaxKeycode = 0;
    XkbDescPtr Xkb = nullptr;    // null without XKB: then only spare codes are used
    unsigned Mods = 0;           // the locked modifiers, Lock taken out
    unsigned Group = 0;          // the effective group
    unsigned ShiftKeycode = 0;   // 0: no Shift key
    std::vector<unsigned> Spare; // codes with no keysym that are no modifier
    std::vector<bool> Modifier;  // by keycode: in the modifier mapping
    bool LockWasLocked = false;

    TKeyboardNow() = default;
    TKeyboardNow(const TKeyboardNow&) = delete;
    TKeyboardNow& operator=(const TKeyboardNow&) = delete;
    ~TKeyboardNow() {
        if (Xkb != nullptr) {
            XkbFreeKeyboard(Xkb, 0, True);
        }
    }
};

void ReadKeyboard(Display* d, bool xkb, TKeyboardNow& now) {
    XDisplayKeycodes(d, &now.MinKeycode, &now.MaxKeycode);
    now.Modifier.assign(static_cast<std::size_t>(now.MaxKeycode) + 1, false);
    if (XModifierKeymap* map = XGetModifierMapping(d)) {
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            const unsigned keycode = map->modifiermap[i];
            if (keycode != 0 && keycode < now.Modifier.size()) {
                now.Modifier[keycode] = true;
            }
        }
        XFreeModifiermap(map);
    }
    int perKeycode = 0;
    const int count = now.MaxKeycode - now.MinKeycode + 1;
    if (KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(now.MinKeycode), count, &perKeycode)) {
        for (int k = 0; k < count; ++k) {
            bool empty = true;
            for (int i = 0; i < perKeycode; ++i) {
                empty = empty && syms[k * perKeycode + i] == NoSymbol;
            }
            const auto keycode = static_cast<unsigned>(now.MinKeycode + k);
            if (empty && !now.Modifier[keycode]) {
                now.Spare.push_back(keycode);
            }
        }
        XFree(syms);
    }
    if (xkb) {
        XkbStateRec state{};
        if (XkbGetState(d, XkbUseCoreKbd, &state) == Success) {
            now.LockWasLocked = (state.locked_mods & LockMask) != 0;
            now.Mods = state.locked_mods & ~static_cast<unsigned>(LockMask);
            now.Group = state.group;
        }
        now.Xkb = XkbGetMap(d, XkbAllClientInfoMask, XkbUseCoreKbd);
    }
    now.ShiftKeycode = XKeysymToKeycode(d, XK_Shift_L);
    if (now.ShiftKeycode == 0) {
        now.ShiftKeycode = XKeysymToKeycode(d, XK_Shift_R);
    }
}

// The key that yields `keysym` now, with no modifier or with Shift; the lowest such code.
std::optional<TX11TypedPress> FindExisting(const TKeyboardNow& now, std::uint32_t keysym) {
    if (now.Xkb == nullptr) {
        return std::nullopt;
    }
    for (bool shift : {false, true}) {
        if (shift && now.ShiftKeycode == 0) {
            continue;
        }
        const unsigned mods = now.Mods | (shift ? static_cast<unsigned>(ShiftMask) : 0U);
        for (int keycode = now.MinKeycode; keycode <= now.MaxKeycode; ++keycode) {
            if (now.Modifier[static_cast<std::size_t>(keycode)]) {
                continue;
            }
            unsigned consumed = 0;
            KeySym yielded = NoSymbol;
            if (XkbTranslateKeyCode(now.Xkb, static_cast<KeyCode>(keycode),
                                    XkbBuildCoreState(mods, now.Group), &consumed, &yielded) &&
                yielded == keysym) {
                return TX11TypedPress{static_cast<unsigned>(keycode), shift};
            }
        }
    }
    return std::nullopt;
}

bool Press(Display* d, const TX11TypedPress& key, unsigned shiftKeycode) {
    bool sent = true;
    if (key.Shift) {
        sent = XTestFakeKeyEvent(d, shiftKeycode, True, CurrentTime) != 0;
    }
    sent = XTestFakeKeyEvent(d, key.Keycode, True, CurrentTime) != 0 && sent;
    sent = XTestFakeKeyEvent(d, key.Keycode, False, CurrentTime) != 0 && sent;
    if (key.Shift) {
        sent = XTestFakeKeyEvent(d, shiftKeycode, False, CurrentTime) != 0 && sent;
    }
    return sent;
}

} // namespace

struct TX11Typist::TState {
    bool Xkb = false;
};

std::unique_ptr<TX11Typist> TX11Typist::Open(const std::string& displayName, std::string& reason) {
    Display* display = OpenXTestDisplay(displayName, reason);
    if (display == nullptr) {
        return nullptr;
    }
    std::unique_ptr<TX11Typist> typist(new TX11Typist(display));
    int opcode = 0, xkbEvent = 0, xkbError = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    typist->FState->Xkb = XkbQueryExtension(display, &opcode, &xkbEvent, &xkbError, &major, &minor) != 0;
    return typist;
}

TX11Typist::TX11Typist(_XDisplay* display) : FDisplay(display), FState(std::make_unique<TState>()) {}

TX11Typist::~TX11Typist() {
    XCloseDisplay(FDisplay);
}

// Our connection gets a MappingNotify for each change like every client; nobody reads its events
// otherwise, so they would pile up.
void TX11Typist::DrainEvents() {
    while (XPending(FDisplay) > 0) {
        XEvent event;
        XNextEvent(FDisplay, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
        }
    }
}

unsigned long TX11Typist::PingWindow() {
    Display* d = FDisplay;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    const Window rootWindow = DefaultRootWindow(d);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    // With a window manager the focus may be the client's window inside its frame, or a child of
    // it; the protocols are on the client's top-level window.
    for (Window window = focus; window != None && window != PointerRoot && window != rootWindow;) {
        Atom* protocols = nullptr;
        int count = 0;
        if (XGetWMProtocols(d, window, &protocols, &count) != 0) {
            bool takesPing = false;
            for (int i = 0; i < count; ++i) {
                takesPing = takesPing || protocols[i] == ping;
            }
            XFree(protocols);
            return takesPing ? window : 0;
        }
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned childCount = 0;
        if (XQueryTree(d, window, &root, &parent, &children, &childCount) == 0) {
            return 0;
        }
        if (children != nullptr) {
            XFree(children);
        }
        window = parent;
    }
    return 0;
}

void TX11Typist::CatchUp(unsigned long pingWindow, const TCatchUp& catchUp) {
    FLastCatchUpAnswered = false;
    if (!catchUp.Wait) {
        return;
    }
    if (pingWindow == 0) {
        catchUp.Wait(catchUp.Pause, [] { return false; });
        return;
    }
    Display* d = FDisplay;
    const Window rootWindow = DefaultRootWindow(d);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    // The answer goes to the root window, for its window manager (SubstructureRedirect) and for
    // the root's structure or substructure notices, which toolkits name differently (Qt's is
    // StructureNotify); listened to only while we wait, so that the root's other events do not
    // pile up on our connection.
    XSelectInput(d, rootWindow, StructureNotifyMask | SubstructureNotifyMask);
    const unsigned long serial = ++FPingSerial;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = pingWindow;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = static_cast<long>(serial); // the time stamp, echoed back
    event.xclient.data.l[2] = static_cast<long>(pingWindow);
    XSendEvent(d, pingWindow, False, NoEventMask, &event);
    XFlush(d);
    bool answered = false;
    catchUp.Wait(catchUp.PingLimit, [&] {
        while (!answered && XPending(d) > 0) {
            XEvent reply;
            XNextEvent(d, &reply);
            if (reply.type == MappingNotify) {
                XRefreshKeyboardMapping(&reply.xmapping);
            }
            answered = reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                       reply.xclient.format == 32 && static_cast<Atom>(reply.xclient.data.l[0]) == ping &&
                       static_cast<unsigned long>(reply.xclient.data.l[1]) == serial &&
                       static_cast<Window>(reply.xclient.data.l[2]) == pingWindow;
        }
        return answered;
    });
    XSelectInput(d, rootWindow, NoEventMask);
    FLastCatchUpAnswered = answered;
}

TX11Typist::TResult TX11Typist::Type(const std::vector<std::uint32_t>& keysyms, const TCatchUp& catchUp) {
    FLastSpareCodesMapped = 0;
    FLastBatches = 0;
    Display* d = FDisplay;
    int errors = 0;
    TX11ErrorTrap trap(d, errors);
    DrainEvents();
    TKeyboardNow now;
    ReadKeyboard(d, FState->Xkb, now);
    std::map<std::uint32_t, std::optional<TX11TypedPress>> found;
    const auto plan = PlanTyping(
        keysyms,
        [&](std::uint32_t keysym) {
            auto at = found.find(keysym);
            if (at == found.end()) {
                at = found.emplace(keysym, FindExisting(now, keysym)).first;
            }
            return at->second;
        },
        now.Spare);
    if (!trap.Check()) {
        return TResult::trFailed;
    }
    if (!plan) {
        return TResult::trNoSpareKeycode;
    }

    // What each spare code holds now; the restoring puts NoSymbol back on every one we changed.
    std::map<unsigned, KeySym> mapped;
    const bool needsSpare = std::any_of(plan->begin(), plan->end(),
                                        [](const TX11TypingBatch& batch) { return !batch.Mapping.empty(); });
    // A window that is gone by now (BadWindow) only means no ping: not a failure of the typing.
    const unsigned long pingWindow = needsSpare ? PingWindow() : 0;
    trap.Check();
    bool ok = true;
    if (now.LockWasLocked) {
        ok = XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0) != 0 && trap.Check();
    }
    for (std::size_t b = 0; ok && b < plan->size(); ++b) {
        const TX11TypingBatch& batch = (*plan)[b];
        bool changes = false;
        for (const auto& [keycode, keysym] : batch.Mapping) {
            auto at = mapped.find(keycode);
            changes = changes || at == mapped.end() || at->second != keysym;
        }
        if (changes && !mapped.empty()) {
            CatchUp(pingWindow, catchUp); // the keys of the batch before were typed on these codes
        }
        for (const auto& [keycode, keysym] : batch.Mapping) {
            auto at = mapped.find(keycode);
            if (at != mapped.end() && at->second == keysym) {
                continue;
            }
            // On both levels: a lone capital letter would be taken for the upper half of a
            // lower/upper pair, and the key would type the small letter.
            KeySym syms[2] = {keysym, keysym};
            XChangeKeyboardMapping(d, static_cast<int>(keycode), 2, syms, 1);
            mapped[keycode] = keysym;
        }
        FLastSpareCodesMapped = static_cast<unsigned>(mapped.size());
        // The mapping is in place on the server before the first key of the batch.
        ok = trap.Check();
        for (std::size_t k = 0; ok && k < batch.Keys.size(); ++k) {
            ok = Press(d, batch.Keys[k], now.ShiftKeycode);
        }
        ok = ok && trap.Check();
        ++FLastBatches;
    }

    bool restored = true;
    if (!mapped.empty()) {
        CatchUp(pingWindow, catchUp);
        for (const auto& [keycode, keysym] : mapped) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(d, static_cast<int>(keycode), 2, none, 1);
        }
        restored = trap.Check();
    }
    if (now.LockWasLocked) {
        restored = XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask) != 0 && trap.Check() && restored;
    }
    DrainEvents();
    return ok && restored ? TResult::trTyped : TResult::trFailed;
}

} // namespace qv
