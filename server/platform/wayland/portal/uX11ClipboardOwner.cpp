#include "uX11ClipboardOwner.h"

#include <QSocketNotifier>

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "uLocalization.h"

namespace qv {
namespace {

using TClock = std::chrono::steady_clock;

template <typename T> using TReply = std::unique_ptr<T, decltype(&std::free)>;

std::uint32_t InternAtom(xcb_connection_t* connection, const char* name) {
    TReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr),
        &std::free);
    return reply ? reply->atom : 0;
}

} // namespace

TX11ClipboardOwner::TX11ClipboardOwner() : TX11ClipboardOwner(TOptions{}) {}

TX11ClipboardOwner::TX11ClipboardOwner(TOptions options) : FOptions(options) {}

TX11ClipboardOwner::~TX11ClipboardOwner() {
    Disconnect();
}

bool TX11ClipboardOwner::Connect(std::string& error) {
    if (FConnection != nullptr && xcb_connection_has_error(FConnection) == 0) {
        return true;
    }
    Disconnect();
    FConnection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(FConnection) != 0) {
        Disconnect();
        error = LocalizedText(ltErrorXWaylandUnreachable);
        return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(FConnection);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    FWindow = xcb_generate_id(FConnection);
    // An unmapped input-only window: the owner and the requestors' answer address. Its property
    // changes give us server time stamps.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, FWindow, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    FClipboard = InternAtom(FConnection, "CLIPBOARD");
    FAtoms.Targets = InternAtom(FConnection, "TARGETS");
    FAtoms.Timestamp = InternAtom(FConnection, "TIMESTAMP");
    FAtoms.Utf8String = InternAtom(FConnection, "UTF8_STRING");
    FAtoms.TextPlainUtf8 = InternAtom(FConnection, "text/plain;charset=utf-8");
    FAtoms.String = XCB_ATOM_STRING;
    FTimeProperty = InternAtom(FConnection, "_QUORVANE_TIME");
    // Room for the request header next to the data in one ChangeProperty.
    FMaxPropertyBytes = xcb_get_maximum_request_length(FConnection) * 4U - 64U;
    if (xcb_connection_has_error(FConnection) != 0 || FClipboard == 0 || FAtoms.Targets == 0) {
        Disconnect();
        error = LocalizedText(ltErrorXWaylandUnreachable);
        return false;
    }
    FNotifier =
        std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(FConnection), QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
        if (!Drain()) {
            Disconnect();
        }
    });
    return true;
}

void TX11ClipboardOwner::Disconnect() {
    if (FNotifier) {
        // Maybe called from the notifier's own signal: it goes once that has returned.
        FNotifier->setEnabled(false);
        FNotifier.release()->deleteLater();
    }
    if (FConnection != nullptr) {
        xcb_disconnect(FConnection);
        FConnection = nullptr;
    }
    FOwning = false;
}

bool TX11ClipboardOwner::Drain() {
    if (FConnection == nullptr) {
        return false;
    }
    while (xcb_generic_event_t* event = xcb_poll_for_event(FConnection)) {
        Handle(event);
        std::free(event);
    }
    return xcb_connection_has_error(FConnection) == 0;
}

void TX11ClipboardOwner::Handle(const void* raw) {
    const auto* event = static_cast<const xcb_generic_event_t*>(raw);
    switch (event->response_type & 0x7F) {
    case XCB_SELECTION_REQUEST:
        Serve(raw);
        break;
    case XCB_SELECTION_CLEAR: {
        const auto* clear = static_cast<const xcb_selection_clear_event_t*>(raw);
        if (clear->selection == FClipboard && X11RequestAfterClaim(clear->time, FClaimTime)) {
            FOwning = false;
        }
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto* notify = static_cast<const xcb_property_notify_event_t*>(raw);
        if (notify->window == FWindow && notify->atom == FTimeProperty) {
            FTimeSeen = true;
            FSeenTime = notify->time;
        }
        break;
    }
    default:
        break;
    }
}

void TX11ClipboardOwner::Serve(const void* raw) {
    const auto* request = static_cast<const xcb_selection_request_event_t*>(raw);
    const std::uint32_t property = X11AnswerProperty(request->property, request->target);
    TX11Answer answer = TX11Answer::xaRefuse;
    if (FOwning && request->owner == FWindow && request->selection == FClipboard &&
        X11RequestAfterClaim(request->time, FClaimTime)) {
        answer = ChooseX11Answer(request->target, FAtoms, FLatin1Fits);
    }
    if ((answer == TX11Answer::xaUtf8 && FText.size() > FMaxPropertyBytes) ||
        (answer == TX11Answer::xaLatin1 && FLatin1.size() > FMaxPropertyBytes)) {
        answer = TX11Answer::xaRefuse; // a scan is far smaller; no incremental transfer for this
    }
    switch (answer) {
    case TX11Answer::xaTargets: {
        const std::vector<std::uint32_t> targets = OfferedX11Targets(FAtoms, FLatin1Fits);
        xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, request->requestor, property, FAtomType, 32,
                            static_cast<std::uint32_t>(targets.size()), targets.data());
        break;
    }
    case TX11Answer::xaTimestamp:
        xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, request->requestor, property, FIntegerType,
                            32, 1, &FClaimTime);
        break;
    case TX11Answer::xaUtf8:
        xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, request->requestor, property, request->target,
                            8, static_cast<std::uint32_t>(FText.size()), FText.data());
        break;
    case TX11Answer::xaLatin1:
        xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_STRING,
                            8, static_cast<std::uint32_t>(FLatin1.size()), FLatin1.data());
        break;
    case TX11Answer::xaRefuse:
        break;
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    notify.property = answer == TX11Answer::xaRefuse ? XCB_NONE : property;
    xcb_send_event(FConnection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(FConnection);
    if (IsX11Fetch(answer)) {
        ++FFetchesSinceOffer;
        if (FArmed) {
            FFetched = true;
        }
    }
}

bool TX11ClipboardOwner::WaitReadable(TClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0) {
        return false;
    }
    pollfd descriptor{xcb_get_file_descriptor(FConnection), POLLIN, 0};
    const int ready = ::poll(&descriptor, 1, static_cast<int>(left) + 1);
    return ready > 0;
}

bool TX11ClipboardOwner::ServerTime(std::uint32_t& time) {
    // A zero-length append changes nothing but makes the server report its time.
    FTimeSeen = false;
    xcb_change_property(FConnection, XCB_PROP_MODE_APPEND, FWindow, FTimeProperty, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(FConnection);
    const TClock::time_point deadline = TClock::now() + std::chrono::seconds(2);
    while (Drain() && !FTimeSeen) {
        if (!WaitReadable(deadline)) {
            return false;
        }
    }
    time = FSeenTime;
    return FTimeSeen;
}

bool TX11ClipboardOwner::Offer(const std::string& text, std::string& error) {
    error.clear();
    if (!Connect(error)) {
        return false;
    }
    FText = text;
    const std::optional<std::string> latin1 = Latin1FromUtf8(text);
    FLatin1Fits = latin1.has_value();
    FLatin1 = latin1.value_or(std::string());
    FArmed = false;
    FFetched = false;
    FFetchesSinceOffer = 0;
    std::uint32_t now = 0;
    if (!ServerTime(now)) {
        Disconnect();
        error = LocalizedText(ltErrorXWaylandUnreachable);
        return false;
    }
    // Claimed again even when we own it already: the new claim tells the compositor, which watches
    // the owner, that the contents changed.
    xcb_set_selection_owner(FConnection, FWindow, FClipboard, now);
    FClaimTime = now;
    TReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(FConnection, xcb_get_selection_owner(FConnection, FClipboard), nullptr),
        &std::free);
    FOwning = owner && owner->owner == FWindow;
    if (!FOwning) {
        error = LocalizedText(ltErrorX11ClipboardOwner);
        return false;
    }
    // The compositor's read of the new owner, if it makes one, is served here and does not count.
    const TClock::time_point deadline = TClock::now() + FOptions.OfferSettle;
    while (Drain() && FFetchesSinceOffer == 0) {
        if (!WaitReadable(deadline)) {
            break;
        }
    }
    return true;
}

void TX11ClipboardOwner::ArmFetchWatch() {
    // Requests that have already arrived were made before the paste keys.
    Drain();
    FArmed = true;
    FFetched = false;
}

bool TX11ClipboardOwner::WaitForFetch(std::chrono::milliseconds limit) {
    const TClock::time_point deadline = TClock::now() + limit;
    while (Drain()) {
        if (FFetched) {
            FArmed = false;
            return true;
        }
        if (!WaitReadable(deadline)) {
            Drain();
            const bool fetched = FFetched;
            FArmed = false;
            return fetched;
        }
    }
    Disconnect();
    return false;
}

} // namespace qv
