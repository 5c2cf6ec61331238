// A paste target in plain Xlib, as old or small X programs are written: two fields in one window,
// and a paste that is asynchronous the way the protocol is. Ctrl+V asks the clipboard's owner for
// the text (XConvertSelection) and the program goes on handling its events in the order they come;
// the text is added to the field when the owner's answer (SelectionNotify) is handled. A Return or
// Tab that reaches this program before the answer is handled before it, so a submit key that
// overtakes the paste shows here as it would in such a program: the field is submitted, or left,
// without the text. (Qt's own clipboard read waits for the answer and holds the keys back, which
// hides exactly that.)
//
// It reports on stdout, one line each, as the Qt target does:
//   READY                    the window has the keyboard focus, field 1 focused
//   FOCUS <field>            Tab moved the focus to field 1 or 2
//   TEXT <field> <hex> <ns>  a field's text changed (hex of UTF-8; ns: steady clock)
//   SUBMIT <field> <hex> <ns> Return was pressed in a field, with its text at that moment
//   REFUSED <target>         the owner refused a target, or named a property it did not write
//                            (the next target is asked for)
//   FETCHED <hex>            the answer to FETCH, empty when refused (the fields stay as they are)
// Commands on stdin: CLEAR (both fields empty, field 1 focused; answers CLEARED); READONLY <0|1>
// (Ctrl+V asks for nothing, as in a read-only field; answers READONLY); FETCH (asks the clipboard's
// owner for the text now, not as a paste, as a program that copies every new clipboard text does;
// answers FETCHING once the X server has passed the request on); OWN (takes CLIPBOARD and then
// answers no request for it, as a program that hangs; answers OWNED); QUIT.
// Options: --clear-on-submit (field 1 is emptied after each SUBMIT); --targets=A,B,... the targets
// asked for in turn until the owner gives one (default UTF8_STRING); --paste-keys=K the one chord
// that pastes: ctrl+v (the default), ctrl+shift+v (as terminals do) or shift+insert (reads PRIMARY,
// as xterm does); Control and Shift must be exactly those of the chord. Its window's WM_CLASS is
// "qv_xlib_paste_target", "XlibPasteTarget"; with --focus-child the focus goes to a window inside
// it, which has no WM_CLASS of its own (as a toolkit's focus proxy).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "uChildProcess.h"
#include "uProgramLines.h"

namespace {

using qv::test::NowNs;
using qv::test::Say;

std::vector<std::string> SplitAtCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) {
            return parts;
        }
        start = comma + 1;
    }
}

struct TTarget {
    Display* FDisplay = nullptr;
    Window FWindow = 0;
    Atom FClipboard = 0;
    Atom FPasteSelection = 0; // what the paste chord reads: CLIPBOARD, or PRIMARY for shift+insert
    KeySym FPasteKey = XK_v;
    unsigned FPasteModifiers = ControlMask;
    Atom FProperty = 0; // where the owner puts the text
    Atom FIncr = 0;
    std::vector<Atom> FTargets;
    bool FClearOnSubmit = false;
    std::string FFields[2];
    int FFocus = 0; // index into FFields
    bool FReady = false;
    bool FReadOnly = false;
    Window FFetchWindow = 0; // unmapped: the requestor of FETCH, so its answer is told from a paste's
    Window FFocusChild = 0;  // --focus-child: the window inside FWindow that takes the focus
    // The paste being fetched: the time of its Ctrl+V and the target asked for now.
    bool FFetching = false;
    Time FPasteTime = CurrentTime;
    std::size_t FTargetIndex = 0;

    void Report(const char* what, int field) {
        Say(std::string(what) + " " + std::to_string(field + 1) + " " + qv::test::ToHex(FFields[field]) +
            " " + std::to_string(NowNs()));
    }

    void Ask() {
        XConvertSelection(FDisplay, FPasteSelection, FTargets[FTargetIndex], FProperty, FWindow, FPasteTime);
        XFlush(FDisplay);
    }

    void OnKey(XKeyEvent& key) {
        const KeySym keysym = XLookupKeysym(&key, 0);
        if (keysym == FPasteKey && (key.state & (ControlMask | ShiftMask)) == FPasteModifiers) {
            if (FReadOnly) {
                return;
            }
            // A paste while another is being fetched starts over: the owner answers in order.
            FFetching = true;
            FPasteTime = key.time;
            FTargetIndex = 0;
            Ask();
        } else if (keysym == XK_Return || keysym == XK_KP_Enter) {
            Report("SUBMIT", FFocus);
            if (FClearOnSubmit && FFocus == 0) {
                FFields[0].clear();
            }
        } else if (keysym == XK_Tab) {
            FFocus = 1 - FFocus;
            Say("FOCUS " + std::to_string(FFocus + 1));
        }
    }

    // The owner refused the target: the next one is asked for, as GTK does.
    void AskNext() {
        char* name = XGetAtomName(FDisplay, FTargets[FTargetIndex]);
        Say(std::string("REFUSED ") + (name != nullptr ? name : "?"));
        if (name != nullptr) {
            XFree(name);
        }
        if (++FTargetIndex < FTargets.size()) {
            Ask();
        } else {
            FFetching = false;
        }
    }

    void Fetch() {
        XConvertSelection(FDisplay, FClipboard, FTargets[0], FProperty, FFetchWindow, CurrentTime);
        XSync(FDisplay, False); // the server has handled the request: the owner has it
    }

    void OnFetched(const XSelectionEvent& selection) {
        std::string text;
        if (selection.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(FDisplay, FFetchWindow, FProperty, 0, 1 << 20, True, AnyPropertyType,
                                   &type, &format, &count, &after, &data) == Success &&
                data != nullptr) {
                text.assign(reinterpret_cast<const char*>(data), count);
                XFree(data);
            }
        }
        Say("FETCHED " + qv::test::ToHex(text));
    }

    void OnSelection(const XSelectionEvent& selection) {
        if (selection.requestor == FFetchWindow) {
            OnFetched(selection);
            return;
        }
        if (!FFetching || selection.selection != FPasteSelection) {
            return;
        }
        if (selection.property == None) {
            AskNext();
            return;
        }
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(FDisplay, FWindow, FProperty, 0, 1 << 20, True, AnyPropertyType, &type,
                               &format, &count, &after, &data) != Success) {
            FFetching = false;
            Say("ERROR the text could not be read");
            return;
        }
        if (type == None) {
            // Named in the answer but never written: Qt answers a target it does not offer so.
            AskNext();
            return;
        }
        FFetching = false;
        if (type == FIncr) {
            Say("ERROR the text came in increments");
        } else if (data != nullptr && format == 8) {
            FFields[FFocus].append(reinterpret_cast<const char*>(data), count);
            Report("TEXT", FFocus);
        }
        if (data != nullptr) {
            XFree(data);
        }
    }

    void Handle(XEvent& event) {
        switch (event.type) {
        case MapNotify:
            if (event.xmap.window == FWindow) {
                XSetInputFocus(FDisplay, FFocusChild != 0 ? FFocusChild : FWindow, RevertToParent,
                               CurrentTime);
            }
            break;
        case FocusIn:
            if (!FReady) {
                FReady = true;
                Say("READY");
            }
            break;
        case KeyPress:
            OnKey(event.xkey);
            break;
        case SelectionNotify:
            OnSelection(event.xselection);
            break;
        default:
            break;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    TTarget target;
    std::string targets = "UTF8_STRING";
    std::string pasteKeys = "ctrl+v";
    bool focusChild = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--clear-on-submit") {
            target.FClearOnSubmit = true;
        } else if (arg == "--focus-child") {
            focusChild = true;
        } else if (arg.rfind("--paste-keys=", 0) == 0) {
            pasteKeys = arg.substr(13);
        } else if (arg.rfind("--targets=", 0) == 0) {
            targets = arg.substr(10);
        }
    }
    target.FDisplay = XOpenDisplay(nullptr);
    if (target.FDisplay == nullptr) {
        std::fputs("cannot open the display\n", stderr);
        return 1;
    }
    Display* display = target.FDisplay;
    for (const std::string& name : SplitAtCommas(targets)) {
        target.FTargets.push_back(XInternAtom(display, name.c_str(), False));
    }
    target.FClipboard = XInternAtom(display, "CLIPBOARD", False);
    target.FPasteSelection = target.FClipboard;
    if (pasteKeys == "ctrl+shift+v") {
        target.FPasteModifiers = ControlMask | ShiftMask;
    } else if (pasteKeys == "shift+insert") {
        target.FPasteKey = XK_Insert;
        target.FPasteModifiers = ShiftMask;
        target.FPasteSelection = XA_PRIMARY;
    } else if (pasteKeys != "ctrl+v") {
        std::fprintf(stderr, "unknown paste keys %s\n", pasteKeys.c_str());
        return 2;
    }
    target.FProperty = XInternAtom(display, "XLIB_PASTE_TARGET", False);
    target.FIncr = XInternAtom(display, "INCR", False);
    target.FWindow = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 300, 80, 0, 0,
                                         WhitePixel(display, DefaultScreen(display)));
    target.FFetchWindow = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XStoreName(display, target.FWindow, "Xlib paste target");
    char instanceName[] = "qv_xlib_paste_target";
    char className[] = "XlibPasteTarget";
    XClassHint classHint{instanceName, className};
    XSetClassHint(display, target.FWindow, &classHint);
    XSelectInput(display, target.FWindow, KeyPressMask | FocusChangeMask | StructureNotifyMask);
    if (focusChild) {
        target.FFocusChild = XCreateSimpleWindow(display, target.FWindow, 10, 10, 200, 40, 0, 0,
                                                 WhitePixel(display, DefaultScreen(display)));
        XSelectInput(display, target.FFocusChild, KeyPressMask | FocusChangeMask);
        XMapWindow(display, target.FFocusChild);
    }
    XMapWindow(display, target.FWindow);
    XFlush(display);

    std::string input;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            target.Handle(event);
        }
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return 1;
        }
        if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            char chunk[4096];
            const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) {
                return 0; // the test is gone
            }
            input.append(chunk, static_cast<std::size_t>(n));
            std::size_t lf;
            while ((lf = input.find('\n')) != std::string::npos) {
                const std::string command = input.substr(0, lf);
                input.erase(0, lf + 1);
                if (command == "CLEAR") {
                    target.FFields[0].clear();
                    target.FFields[1].clear();
                    target.FFocus = 0;
                    Say("CLEARED");
                } else if (command == "READONLY 0" || command == "READONLY 1") {
                    target.FReadOnly = command == "READONLY 1";
                    Say("READONLY");
                } else if (command == "OWN") {
                    XSetSelectionOwner(display, target.FClipboard, target.FFetchWindow, CurrentTime);
                    XSync(display, False);
                    Say("OWNED");
                } else if (command == "FETCH") {
                    target.Fetch();
                    Say("FETCHING");
                } else if (command == "QUIT") {
                    XCloseDisplay(display);
                    return 0;
                }
            }
        }
    }
}
