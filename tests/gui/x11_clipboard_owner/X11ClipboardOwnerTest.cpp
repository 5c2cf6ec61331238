#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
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
    void Ask(std::uint32_t target) {
        xcb_convert_selection(FConnection, FWindow, Atom("CLIPBOARD"), target, FProperty, XCB_CURRENT_TIME);
        xcb_flush(FConnection);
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

} // namespace
} // namespace qv
