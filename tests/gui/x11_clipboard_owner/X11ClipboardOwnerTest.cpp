#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "uChildProcess.h"
#include "uLocalization.h"
#include "uX11ClipboardOwner.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "test_x11_clipboard_owner";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Another program on the display: asks for the clipboard, or takes it.
class TRequestor {
public:
    explicit TRequestor(const std::string& display) : FConnection(xcb_connect(display.c_str(), nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
        FWindow = xcb_generate_id(FConnection);
        xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, FWindow, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        FProperty = Atom("QV_REQUESTED");
        xcb_flush(FConnection);
    }
    ~TRequestor() { xcb_disconnect(FConnection); }
    TRequestor(const TRequestor&) = delete;
    TRequestor& operator=(const TRequestor&) = delete;

    bool Connected() const { return xcb_connection_has_error(FConnection) == 0; }

    std::uint32_t Atom(const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(
                FConnection,
                xcb_intern_atom(FConnection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                nullptr),
            &std::free);
        return reply ? reply->atom : 0;
    }

    // Sends the request only; Answer() collects what came back.
    void Ask(std::uint32_t target, const char* selection = "CLIPBOARD") {
        xcb_convert_selection(FConnection, FWindow, Atom(selection), target, FProperty, XCB_CURRENT_TIME);
        xcb_flush(FConnection);
    }

    // The window that owns `selection` now (XCB_NONE for none).
    std::uint32_t Owner(const char* selection) {
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
            xcb_get_selection_owner_reply(FConnection, xcb_get_selection_owner(FConnection, Atom(selection)),
                                          nullptr),
            &std::free);
        return reply ? reply->owner : XCB_NONE;
    }
    std::uint32_t Window() const { return FWindow; }

    // As a window manager would: names `window` the active one on the root window.
    void SetActiveWindow(std::uint32_t window) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
        xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, screen->root, Atom("_NET_ACTIVE_WINDOW"),
                            XCB_ATOM_WINDOW, 32, 1, &window);
        std::free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr));
    }
    // "instance\0class\0", as a program names its window.
    void SetClass(const std::string& names) {
        xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, FWindow, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                            8, static_cast<std::uint32_t>(names.size()), names.data());
        std::free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr));
    }

    struct TAnswer {
        bool Refused = true;
        std::uint32_t Type = 0;
        std::string Data;                 // format 8
        std::vector<std::uint32_t> Atoms; // format 32
    };

    // Waits for the SelectionNotify while the owner's event loop runs.
    std::optional<TAnswer> Answer(std::chrono::milliseconds limit = 5s) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < limit.count()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            while (xcb_generic_event_t* event = xcb_poll_for_event(FConnection)) {
                const bool notify = (event->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
                const auto property = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
                std::free(event);
                if (notify) {
                    return Read(property);
                }
            }
            pollfd descriptor{xcb_get_file_descriptor(FConnection), POLLIN, 0};
            ::poll(&descriptor, 1, 5);
        }
        return std::nullopt;
    }

    void TakeClipboard() {
        xcb_set_selection_owner(FConnection, FWindow, Atom("CLIPBOARD"), XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr));
    }

private:
    TAnswer Read(std::uint32_t property) {
        TAnswer answer;
        if (property == XCB_NONE) {
            return answer;
        }
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(
                FConnection,
                xcb_get_property(FConnection, 1, FWindow, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
                nullptr),
            &std::free);
        if (!reply) {
            return answer;
        }
        answer.Refused = false;
        answer.Type = reply->type;
        const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
        const int length = xcb_get_property_value_length(reply.get());
        if (reply->format == 8) {
            answer.Data.assign(bytes, static_cast<std::size_t>(length));
        } else if (reply->format == 32) {
            const auto* atoms = reinterpret_cast<const std::uint32_t*>(bytes);
            answer.Atoms.assign(atoms, atoms + length / 4);
        }
        return answer;
    }

    xcb_connection_t* FConnection;
    std::uint32_t FWindow = 0;
    std::uint32_t FProperty = 0;
};

// The user's clipboard before a scan: another program that owns CLIPBOARD with formats of its own
// and serves them on a thread of its own (our owner's Read waits on its own connection meanwhile).
// Data above `chunk` bytes goes out incrementally (INCR), as toolkits send images.
class TForeignOwner {
public:
    TForeignOwner(const std::string& display, std::vector<std::pair<std::string, std::string>> formats,
                  std::size_t chunk)
        : FRequestor(display), FFormats(std::move(formats)), FChunk(chunk) {
        FConnection = xcb_connect(display.c_str(), nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
        FWindow = xcb_generate_id(FConnection);
        xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, FWindow, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        for (const auto& format : FFormats) {
            FAtoms.push_back(FRequestor.Atom(format.first.c_str()));
        }
        FTargets = FRequestor.Atom("TARGETS");
        FIncr = FRequestor.Atom("INCR");
        xcb_set_selection_owner(FConnection, FWindow, FRequestor.Atom("CLIPBOARD"), XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr));
        FThread = std::thread([this] { Run(); });
    }
    ~TForeignOwner() {
        FStop = true;
        FThread.join();
        xcb_disconnect(FConnection);
    }
    TForeignOwner(const TForeignOwner&) = delete;
    TForeignOwner& operator=(const TForeignOwner&) = delete;

    bool LostClipboard() const { return FLost; }

private:
    struct TTransfer {
        std::uint32_t Requestor = 0;
        std::uint32_t Property = 0;
        std::uint32_t Type = 0;
        std::size_t Sent = 0;
        const std::string* Data = nullptr;
    };

    void Run() {
        while (!FStop) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(FConnection)) {
                Handle(event);
                std::free(event);
            }
            pollfd descriptor{xcb_get_file_descriptor(FConnection), POLLIN, 0};
            ::poll(&descriptor, 1, 5);
        }
    }

    void Handle(xcb_generic_event_t* event) {
        switch (event->response_type & 0x7F) {
        case XCB_SELECTION_CLEAR:
            FLost = true;
            break;
        case XCB_SELECTION_REQUEST:
            Serve(reinterpret_cast<xcb_selection_request_event_t*>(event));
            break;
        case XCB_PROPERTY_NOTIFY: {
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (notify->state != XCB_PROPERTY_DELETE || FTransfer.Data == nullptr ||
                notify->window != FTransfer.Requestor || notify->atom != FTransfer.Property) {
                break;
            }
            // The requestor took the last part: the next one, and an empty one at the end.
            const std::size_t size = std::min(FChunk, FTransfer.Data->size() - FTransfer.Sent);
            xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, FTransfer.Requestor, FTransfer.Property,
                                FTransfer.Type, 8, static_cast<std::uint32_t>(size),
                                FTransfer.Data->data() + FTransfer.Sent);
            FTransfer.Sent += size;
            if (size == 0) {
                FTransfer = TTransfer{};
            }
            xcb_flush(FConnection);
            break;
        }
        default:
            break;
        }
    }

    void Serve(const xcb_selection_request_event_t* request) {
        bool answered = true;
        if (request->target == FTargets) {
            std::vector<std::uint32_t> targets{FTargets};
            targets.insert(targets.end(), FAtoms.begin(), FAtoms.end());
            xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, request->requestor, request->property,
                                XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(targets.size()),
                                targets.data());
        } else {
            const auto found = std::find(FAtoms.begin(), FAtoms.end(), request->target);
            answered = found != FAtoms.end();
            if (answered) {
                const std::string& data = FFormats[static_cast<std::size_t>(found - FAtoms.begin())].second;
                if (data.size() > FChunk) {
                    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    xcb_change_window_attributes(FConnection, request->requestor, XCB_CW_EVENT_MASK, &mask);
                    const auto size = static_cast<std::uint32_t>(data.size());
                    xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, request->requestor,
                                        request->property, FIncr, 32, 1, &size);
                    FTransfer = TTransfer{request->requestor, request->property, request->target, 0, &data};
                } else {
                    xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, request->requestor,
                                        request->property, request->target, 8,
                                        static_cast<std::uint32_t>(data.size()), data.data());
                }
            }
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request->time;
        notify.requestor = request->requestor;
        notify.selection = request->selection;
        notify.target = request->target;
        notify.property = answered ? request->property : XCB_NONE;
        xcb_send_event(FConnection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(FConnection);
    }

    TRequestor FRequestor; // for atoms only
    std::vector<std::pair<std::string, std::string>> FFormats;
    std::size_t FChunk;
    xcb_connection_t* FConnection = nullptr;
    std::uint32_t FWindow = 0;
    std::vector<std::uint32_t> FAtoms;
    std::uint32_t FTargets = 0;
    std::uint32_t FIncr = 0;
    TTransfer FTransfer;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FLost{false};
    std::thread FThread;
};

class X11ClipboardOwner : public testing::Test {
protected:
    void SetUp() override {
        App();
        SetCurrentLanguage(alEnglish);
        if (test::TXvfb::Find().empty()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        std::string error;
        ASSERT_TRUE(FXvfb.Start({}, error)) << error;
        ::setenv("DISPLAY", FXvfb.Display().c_str(), 1);
    }
    void TearDown() override { FXvfb.Stop(); }

    test::TXvfb FXvfb;
};

struct TTargetCase {
    const char* name;
    std::string text;
    const char* target;
    bool refused;
    const char* type;
    std::string data;
};
void PrintTo(const TTargetCase& c, std::ostream* os) {
    *os << c.name;
}

class X11ClipboardTargets : public X11ClipboardOwner, public testing::WithParamInterface<TTargetCase> {};

TEST_P(X11ClipboardTargets, EachTargetIsAnsweredInItsEncodingOrRefused) {
    const TTargetCase& c = GetParam();
    TX11ClipboardOwner owner;
    std::string error;
    ASSERT_TRUE(owner.Offer(c.text, error)) << error;
    TRequestor requestor(FXvfb.Display());
    requestor.Ask(requestor.Atom(c.target));
    const auto answer = requestor.Answer();
    ASSERT_TRUE(answer) << "no answer";
    EXPECT_EQ(answer->Refused, c.refused);
    if (!c.refused) {
        EXPECT_EQ(answer->Type, requestor.Atom(c.type));
        EXPECT_EQ(answer->Data, c.data);
    }
}

const std::string kCjk = "\xE6\xB8\xAC\xE8\xA9\xA6 123";
INSTANTIATE_TEST_SUITE_P(
    Targets, X11ClipboardTargets,
    testing::Values(TTargetCase{"utf8_string", kCjk, "UTF8_STRING", false, "UTF8_STRING", kCjk},
                    TTargetCase{"text_plain_utf8", kCjk, "text/plain;charset=utf-8", false,
                                "text/plain;charset=utf-8", kCjk},
                    TTargetCase{"string_in_latin1", "Caf\xC3\xA9", "STRING", false, "STRING", "Caf\xE9"},
                    TTargetCase{"string_refused_beyond_latin1", kCjk, "STRING", true, "", ""},
                    TTargetCase{"image_refused", kCjk, "image/png", true, "", ""}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(X11ClipboardOwner, TargetsListTheTextTargetsAndStringOnlyWhenTheTextFitsLatin1) {
    for (const std::string& text : {std::string("plain"), kCjk}) {
        TX11ClipboardOwner owner;
        std::string error;
        ASSERT_TRUE(owner.Offer(text, error)) << error;
        TRequestor requestor(FXvfb.Display());
        requestor.Ask(requestor.Atom("TARGETS"));
        const auto answer = requestor.Answer();
        ASSERT_TRUE(answer && !answer->Refused);
        const auto has = [&](const char* name) {
            return std::find(answer->Atoms.begin(), answer->Atoms.end(), requestor.Atom(name)) !=
                   answer->Atoms.end();
        };
        EXPECT_TRUE(has("UTF8_STRING") && has("text/plain;charset=utf-8") && has("TARGETS")) << text;
        EXPECT_EQ(has("STRING"), text == "plain");
    }
}

TEST_F(X11ClipboardOwner, OnlyAFetchAfterArmingCountsAndTheOwnerServesBetweenPastes) {
    TX11ClipboardOwner owner;
    std::string error;
    ASSERT_TRUE(owner.Offer("first", error)) << error;
    TRequestor watcher(FXvfb.Display());
    // A clipboard manager's read of the new owner, served by the event loop.
    watcher.Ask(watcher.Atom("UTF8_STRING"));
    ASSERT_TRUE(watcher.Answer());
    owner.ArmFetchWatch();
    EXPECT_FALSE(owner.WaitForFetch(200ms));
    // TARGETS is a question about the text, not a fetch of it.
    owner.ArmFetchWatch();
    watcher.Ask(watcher.Atom("TARGETS"));
    EXPECT_FALSE(owner.WaitForFetch(200ms));
    ASSERT_TRUE(watcher.Answer());
    // The target's fetch after the paste keys.
    owner.ArmFetchWatch();
    TRequestor target(FXvfb.Display());
    target.Ask(target.Atom("UTF8_STRING"));
    EXPECT_TRUE(owner.WaitForFetch(2s));
    const auto answer = target.Answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Data, "first");
    // A paste by hand later, with no wait of ours running.
    target.Ask(target.Atom("UTF8_STRING"));
    const auto later = target.Answer();
    ASSERT_TRUE(later);
    EXPECT_EQ(later->Data, "first");
}

TEST_F(X11ClipboardOwner, AnotherProgramTakingTheClipboardEndsOurAnswersUntilTheNextOffer) {
    TX11ClipboardOwner owner;
    std::string error;
    ASSERT_TRUE(owner.Offer("ours", error)) << error;
    TRequestor other(FXvfb.Display());
    other.TakeClipboard();
    QElapsedTimer timer;
    timer.start();
    while (owner.Owning() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_FALSE(owner.Owning());
    ASSERT_TRUE(owner.Offer("ours again", error)) << error;
    EXPECT_TRUE(owner.Owning());
    TRequestor requestor(FXvfb.Display());
    requestor.Ask(requestor.Atom("UTF8_STRING"));
    const auto answer = requestor.Answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Data, "ours again");
}

TEST_F(X11ClipboardOwner, AServerThatWentAwayFailsTheOfferWithTheReasonAndALaterOneIsConnectedAgain) {
    TX11ClipboardOwner owner;
    std::string error;
    ASSERT_TRUE(owner.Offer("before", error)) << error;
    FXvfb.Stop();
    EXPECT_FALSE(owner.Offer("while gone", error));
    EXPECT_EQ(error, LocalizedText(ltErrorXWaylandUnreachable));
    ASSERT_TRUE(FXvfb.Start({}, error)) << error;
    ::setenv("DISPLAY", FXvfb.Display().c_str(), 1);
    ASSERT_TRUE(owner.Offer("after", error)) << error;
    TRequestor requestor(FXvfb.Display());
    requestor.Ask(requestor.Atom("UTF8_STRING"));
    const auto answer = requestor.Answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Data, "after");
}

TEST_F(X11ClipboardOwner, ForXtermTheTextIsOnPrimaryTooItsFetchCountsAndTheNextScanLeavesPrimary) {
    TX11ClipboardOwner owner;
    std::string error;
    ASSERT_TRUE(owner.OfferMarked(kCjk, TClipboardMarks{/*AlsoPrimary*/ true, false}, error)) << error;
    EXPECT_TRUE(owner.OwningPrimary());
    TRequestor xterm(FXvfb.Display());
    owner.ArmFetchWatch();
    // Shift+Insert in xterm reads PRIMARY: that is the target's fetch.
    xterm.Ask(xterm.Atom("UTF8_STRING"), "PRIMARY");
    EXPECT_TRUE(owner.WaitForFetch(2s));
    const auto answer = xterm.Answer();
    ASSERT_TRUE(answer && !answer->Refused);
    EXPECT_EQ(answer->Data, kCjk);

    ASSERT_TRUE(owner.Offer("next", error)) << error;
    EXPECT_FALSE(owner.OwningPrimary());
    EXPECT_EQ(xterm.Owner("PRIMARY"), static_cast<std::uint32_t>(XCB_NONE));
    xterm.Ask(xterm.Atom("UTF8_STRING"));
    const auto clipboard = xterm.Answer();
    ASSERT_TRUE(clipboard && !clipboard->Refused);
    EXPECT_EQ(clipboard->Data, "next");
}

TEST_F(X11ClipboardOwner, AConcealedTextCarriesTheManagerHintWhichIsNoFetch) {
    for (const bool concealed : {true, false}) {
        TX11ClipboardOwner owner;
        std::string error;
        ASSERT_TRUE(owner.OfferMarked("secret text", TClipboardMarks{false, concealed}, error)) << error;
        TRequestor manager(FXvfb.Display());
        manager.Ask(manager.Atom("TARGETS"));
        const auto targets = manager.Answer();
        ASSERT_TRUE(targets && !targets->Refused);
        const std::uint32_t hint = manager.Atom("x-kde-passwordManagerHint");
        EXPECT_EQ(std::count(targets->Atoms.begin(), targets->Atoms.end(), hint), concealed ? 1 : 0);

        owner.ArmFetchWatch();
        manager.Ask(hint);
        EXPECT_FALSE(owner.WaitForFetch(200ms)) << "reading the hint is not the paste";
        const auto answer = manager.Answer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->Refused, !concealed);
        if (concealed) {
            EXPECT_EQ(answer->Type, hint);
            EXPECT_EQ(answer->Data, "secret");
        }
    }
}

struct TRestoreCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> formats;
};
void PrintTo(const TRestoreCase& c, std::ostream* os) {
    *os << c.name;
}

class X11ClipboardRestore : public X11ClipboardOwner, public testing::WithParamInterface<TRestoreCase> {};

std::string ImageBytes(std::size_t size) {
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    for (std::size_t i = 0; bytes.size() < size; ++i) {
        bytes += static_cast<char>((i * 31 + i / 251) & 0xFF); // NULs and high bytes included
    }
    return bytes;
}

// Every format of the earlier clipboard comes back byte for byte, served by us after its owner let
// go of it, an image sent incrementally included.
TEST_P(X11ClipboardRestore, WhatTheClipboardHeldIsReadAndServedAgainAfterTheScan) {
    const TRestoreCase& c = GetParam();
    TX11ClipboardOwner owner;
    TClipboardContents before;
    std::string error;
    {
        TForeignOwner user(FXvfb.Display(), c.formats, 64 * 1024);
        ASSERT_TRUE(owner.ReadClipboard(before, error)) << error;
        ASSERT_TRUE(owner.Offer("scan", error)) << error;
        // The program that held the clipboard may quit before the restore.
        QElapsedTimer timer;
        timer.start();
        while (!user.LostClipboard() && timer.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        EXPECT_TRUE(user.LostClipboard());
    }
    ASSERT_EQ(before.Formats.size(), c.formats.size());
    for (std::size_t i = 0; i < c.formats.size(); ++i) {
        EXPECT_EQ(before.Formats[i].MimeType, c.formats[i].first);
        EXPECT_TRUE(before.Formats[i].Data == c.formats[i].second) << c.formats[i].first;
    }
    EXPECT_EQ(owner.RestoreClipboard(before, error), TClipboardRestore::crRestored) << error;
    TRequestor reader(FXvfb.Display());
    if (c.formats.empty()) {
        EXPECT_EQ(reader.Owner("CLIPBOARD"), static_cast<std::uint32_t>(XCB_NONE));
        return;
    }
    reader.Ask(reader.Atom("TARGETS"));
    const auto targets = reader.Answer();
    ASSERT_TRUE(targets && !targets->Refused);
    for (const auto& [mime, data] : c.formats) {
        EXPECT_EQ(std::count(targets->Atoms.begin(), targets->Atoms.end(), reader.Atom(mime.c_str())), 1)
            << mime;
        reader.Ask(reader.Atom(mime.c_str()));
        const auto answer = reader.Answer();
        ASSERT_TRUE(answer && !answer->Refused) << mime;
        EXPECT_TRUE(answer->Data == data) << mime << ": " << answer->Data.size() << " bytes";
    }
    // The scan is gone from the clipboard (no case held this target before).
    reader.Ask(reader.Atom("text/plain;charset=utf-8"));
    const auto scan = reader.Answer();
    ASSERT_TRUE(scan);
    EXPECT_TRUE(scan->Refused) << scan->Data;
}

INSTANTIATE_TEST_SUITE_P(
    Contents, X11ClipboardRestore,
    testing::Values(TRestoreCase{"text", {{"UTF8_STRING", "the user's " + kCjk}}},
                    TRestoreCase{"text_and_small_image",
                                 {{"UTF8_STRING", "caption"}, {"image/png", ImageBytes(4000)}}},
                    TRestoreCase{"image_sent_incrementally", {{"image/png", ImageBytes(300 * 1024)}}},
                    TRestoreCase{"empty_clipboard", {}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(X11ClipboardOwner, AClipboardTakenAfterTheScanIsLeftAsItIs) {
    TX11ClipboardOwner owner;
    std::string error;
    TClipboardContents before;
    before.Formats.push_back({"UTF8_STRING", "earlier"});
    ASSERT_TRUE(owner.Offer("scan", error)) << error;
    TRequestor other(FXvfb.Display());
    other.TakeClipboard();
    EXPECT_EQ(owner.RestoreClipboard(before, error), TClipboardRestore::crChanged);
    EXPECT_EQ(other.Owner("CLIPBOARD"), other.Window());
}

struct TActiveCase {
    const char* name;
    bool active;       // the window manager names the program's window active (else None)
    std::string names; // the program's WM_CLASS; empty: none set
    std::string expected;
};
void PrintTo(const TActiveCase& c, std::ostream* os) {
    *os << c.name;
}

class X11ActiveWindow : public X11ClipboardOwner, public testing::WithParamInterface<TActiveCase> {};

// The focused application's id on the portal route, for XWayland's windows.
TEST_P(X11ActiveWindow, TheActiveWindowsClassNamesTheFocusedApplication) {
    const TActiveCase& c = GetParam();
    TX11ClipboardOwner owner;
    EXPECT_EQ(owner.ActiveWindowClass(), "") << "no window manager has named one yet";
    TRequestor program(FXvfb.Display());
    if (!c.names.empty()) {
        program.SetClass(c.names);
    }
    program.SetActiveWindow(c.active ? program.Window() : XCB_NONE);
    EXPECT_EQ(owner.ActiveWindowClass(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, X11ActiveWindow,
    testing::Values(TActiveCase{"class_named", true, std::string("xterm\0XTerm\0", 12), "XTerm"},
                    TActiveCase{"instance_only", true, std::string("urxvt\0\0", 7), "urxvt"},
                    TActiveCase{"unterminated_class", true, std::string("kitty\0kitty", 11), "kitty"},
                    TActiveCase{"window_without_class", true, "", ""},
                    // GNOME names none while a Wayland window has the focus.
                    TActiveCase{"none_active", false, std::string("xterm\0XTerm\0", 12), ""}),
    [](const auto& test) { return std::string(test.param.name); });

// Two scans in a row: the clipboard read before the second is our own, served to ourselves while
// the read waits, and that is no target's fetch.
TEST_F(X11ClipboardOwner, ReadingWhatWeHoldOurselvesIsServedAndIsNoFetch) {
    TX11ClipboardOwner owner;
    std::string error;
    ASSERT_TRUE(owner.OfferMarked("first", TClipboardMarks{false, /*Concealed*/ true}, error)) << error;
    TClipboardContents held;
    ASSERT_TRUE(owner.ReadClipboard(held, error)) << error;
    EXPECT_EQ(owner.FetchesSinceOffer(), 0);
    std::vector<std::string> types;
    for (const TClipboardFormat& format : held.Formats) {
        types.push_back(format.MimeType);
        EXPECT_EQ(format.Data, format.MimeType == "x-kde-passwordManagerHint" ? "secret" : "first");
    }
    EXPECT_EQ(types, (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8", "STRING",
                                               "x-kde-passwordManagerHint"}));

    // What was put back reads back the same.
    TClipboardContents earlier;
    earlier.Formats.push_back({"image/png", std::string("\x89PNG\0\x01", 6)});
    ASSERT_EQ(owner.RestoreClipboard(earlier, error), TClipboardRestore::crRestored) << error;
    TClipboardContents again;
    ASSERT_TRUE(owner.ReadClipboard(again, error)) << error;
    ASSERT_EQ(again.Formats.size(), 1U);
    EXPECT_EQ(again.Formats[0].MimeType, "image/png");
    EXPECT_TRUE(again.Formats[0].Data == earlier.Formats[0].Data);
}

TEST_F(X11ClipboardOwner, AnOwnerThatNeverAnswersFailsTheReadWithinItsBound) {
    TX11ClipboardOwner::TOptions options;
    options.ReadLimit = 300ms;
    TX11ClipboardOwner owner(options);
    TRequestor silent(FXvfb.Display());
    silent.TakeClipboard(); // and never serves a request
    TClipboardContents contents;
    std::string error;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(owner.ReadClipboard(contents, error));
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(error, FormatText(LocalizedText(ltErrorClipboardReadTimedOut), {"300"}));
    EXPECT_TRUE(contents.Formats.empty());
    // Our own scan is offered as usual after that.
    ASSERT_TRUE(owner.Offer("scan", error)) << error;
    EXPECT_TRUE(owner.Owning());
}

} // namespace
} // namespace qv
