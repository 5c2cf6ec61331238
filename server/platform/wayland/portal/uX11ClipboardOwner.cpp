#include "uX11ClipboardOwner.h"

#include <QSocketNotifier>

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "uLocalization.h"
#include "uSecretText.h"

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

void WipeContents(TClipboardContents& contents) {
    for (TClipboardFormat& format : contents.Formats) {
        WipeText(format.Data);
    }
    contents.Formats.clear();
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
    FRoot = screen->root;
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
    FAtoms.PasswordHint = InternAtom(FConnection, kPasswordHintTarget);
    FPrimary = XCB_ATOM_PRIMARY;
    FTimeProperty = InternAtom(FConnection, "_QUORVANE_TIME");
    FReadProperty = InternAtom(FConnection, "_QUORVANE_READ");
    FIncrType = InternAtom(FConnection, "INCR");
    FActiveWindow = InternAtom(FConnection, "_NET_ACTIVE_WINDOW");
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
    FOwningPrimary = false;
    FServingRestored = false;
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
        if (X11RequestAfterClaim(clear->time, FClaimTime)) {
            if (clear->selection == FClipboard) {
                FOwning = false;
            } else if (clear->selection == FPrimary) {
                FOwningPrimary = false;
            }
        }
        break;
    }
    case XCB_SELECTION_NOTIFY: {
        const auto* notify = static_cast<const xcb_selection_notify_event_t*>(raw);
        // The answer to the conversion under way: a late answer to one given up on names another
        // target, or comes while none is under way.
        if (notify->requestor == FWindow && notify->selection == FClipboard &&
            notify->target == FConverting) {
            FNotified = true;
            FNotifiedProperty = notify->property;
        }
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto* notify = static_cast<const xcb_property_notify_event_t*>(raw);
        if (notify->window == FWindow && notify->atom == FTimeProperty) {
            FTimeSeen = true;
            FSeenTime = notify->time;
        } else if (notify->window == FWindow && notify->atom == FReadProperty &&
                   notify->state == XCB_PROPERTY_NEW_VALUE) {
            FNewValue = true;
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
    const bool clipboard = request->selection == FClipboard && FOwning;
    const bool primary = request->selection == FPrimary && FOwningPrimary;
    const bool ours = (clipboard || primary) && request->owner == FWindow &&
                      X11RequestAfterClaim(request->time, FClaimTime);
    TX11Answer answer = TX11Answer::xaRefuse;
    const std::string* restored = nullptr;
    if (ours && clipboard && FServingRestored) {
        // The earlier clipboard, put back: its own targets, none of them a fetch of a scan.
        if (request->target == FAtoms.Targets) {
            answer = TX11Answer::xaTargets;
        } else if (request->target == FAtoms.Timestamp) {
            answer = TX11Answer::xaTimestamp;
        }
        for (std::size_t i = 0; i < FRestoredAtoms.size() && answer == TX11Answer::xaRefuse; ++i) {
            if (FRestoredAtoms[i] == request->target &&
                FRestored.Formats[i].Data.size() <= FMaxPropertyBytes) {
                restored = &FRestored.Formats[i].Data;
            }
        }
    } else if (ours) {
        answer = ChooseX11Answer(request->target, FAtoms, FOffer);
    }
    if ((answer == TX11Answer::xaUtf8 && FText.size() > FMaxPropertyBytes) ||
        (answer == TX11Answer::xaLatin1 && FLatin1.size() > FMaxPropertyBytes)) {
        answer = TX11Answer::xaRefuse; // a scan is far smaller; no incremental transfer for this
    }
    bool answered = answer != TX11Answer::xaRefuse;
    switch (answer) {
    case TX11Answer::xaTargets: {
        std::vector<std::uint32_t> targets;
        if (FServingRestored && clipboard) {
            targets = {FAtoms.Targets, FAtoms.Timestamp};
            targets.insert(targets.end(), FRestoredAtoms.begin(), FRestoredAtoms.end());
        } else {
            targets = OfferedX11Targets(FAtoms, FOffer);
        }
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
    case TX11Answer::xaHint:
        xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, request->requestor, property, request->target,
                            8, static_cast<std::uint32_t>(kPasswordHintSecret.size()),
                            kPasswordHintSecret.data());
        break;
    case TX11Answer::xaRefuse:
        if (restored != nullptr) {
            xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, request->requestor, property,
                                request->target, 8, static_cast<std::uint32_t>(restored->size()),
                                restored->data());
            answered = true;
        }
        break;
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    notify.property = answered ? property : XCB_NONE;
    xcb_send_event(FConnection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(FConnection);
    // Our own Read of what we hold is no application's fetch.
    if (IsX11Fetch(answer) && request->requestor != FWindow) {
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

bool TX11ClipboardOwner::Claim(std::uint32_t selection, std::uint32_t window, std::uint32_t time) {
    xcb_set_selection_owner(FConnection, window, selection, time);
    TReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(FConnection, xcb_get_selection_owner(FConnection, selection), nullptr),
        &std::free);
    return owner && owner->owner == window;
}

bool TX11ClipboardOwner::Offer(const std::string& text, std::string& error) {
    return OfferMarked(text, TClipboardMarks{}, error);
}

bool TX11ClipboardOwner::OfferMarked(const std::string& text, const TClipboardMarks& marks,
                                     std::string& error) {
    error.clear();
    if (!Connect(error)) {
        return false;
    }
    WipeText(FText);
    WipeText(FLatin1);
    FText = text;
    const std::optional<std::string> latin1 = Latin1FromUtf8(text);
    FOffer.Latin1Text = latin1.has_value();
    FOffer.Concealed = marks.Concealed && FAtoms.PasswordHint != 0;
    FLatin1 = latin1.value_or(std::string());
    FServingRestored = false;
    WipeContents(FRestored);
    FRestoredAtoms.clear();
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
    FClaimTime = now;
    FOwning = Claim(FClipboard, FWindow, now);
    if (!FOwning) {
        error = LocalizedText(ltErrorX11ClipboardOwner);
        return false;
    }
    if (marks.AlsoPrimary) {
        FOwningPrimary = Claim(FPrimary, FWindow, now);
        if (!FOwningPrimary) {
            error = LocalizedText(ltErrorX11ClipboardOwner);
            return false;
        }
    } else if (FOwningPrimary) {
        Claim(FPrimary, XCB_NONE, now);
        FOwningPrimary = false;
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

template <typename TDone> bool TX11ClipboardOwner::WaitUntil(TDone done) {
    const TClock::time_point deadline = TClock::now() + FOptions.ReadLimit;
    while (Drain()) {
        if (done()) {
            return true;
        }
        if (!WaitReadable(deadline)) {
            Drain();
            return done();
        }
    }
    return false;
}

std::string TX11ClipboardOwner::AtomName(std::uint32_t atom) {
    TReply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(FConnection, xcb_get_atom_name(FConnection, atom), nullptr), &std::free);
    if (!reply) {
        return {};
    }
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

bool TX11ClipboardOwner::Convert(std::uint32_t target, std::string& data, bool& timedOut) {
    data.clear();
    timedOut = false;
    xcb_delete_property(FConnection, FWindow, FReadProperty);
    FNotified = false;
    FNewValue = false;
    FConverting = target;
    xcb_convert_selection(FConnection, FWindow, FClipboard, target, FReadProperty, XCB_CURRENT_TIME);
    xcb_flush(FConnection);
    const bool answered = WaitUntil([this] { return FNotified; });
    FConverting = 0;
    if (!answered) {
        timedOut = true;
        return false;
    }
    if (FNotifiedProperty == XCB_NONE) {
        return false;
    }
    const auto take = [this](std::uint32_t& type, std::string& part) {
        // Deleting the property as it is read tells an incremental sender to send the next part.
        FNewValue = false;
        TReply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(FConnection,
                                   xcb_get_property(FConnection, 1, FWindow, FReadProperty,
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
                                   nullptr),
            &std::free);
        if (!reply) {
            return false;
        }
        type = reply->type;
        part.assign(static_cast<const char*>(xcb_get_property_value(reply.get())),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
        return true;
    };
    std::uint32_t type = 0;
    if (!take(type, data)) {
        return false;
    }
    if (type != FIncrType || FIncrType == 0) {
        return true;
    }
    data.clear();
    for (;;) {
        if (!WaitUntil([this] { return FNewValue; })) {
            timedOut = true;
            data.clear();
            return false;
        }
        std::string part;
        if (!take(type, part)) {
            data.clear();
            return false;
        }
        if (part.empty()) {
            return true;
        }
        data += part;
    }
}

std::string TX11ClipboardOwner::ReadTimedOut() const {
    return FormatText(LocalizedText(ltErrorClipboardReadTimedOut),
                      {std::to_string(FOptions.ReadLimit.count())});
}

std::string TX11ClipboardOwner::ActiveWindowClass() {
    std::string error;
    if (!Connect(error) || FActiveWindow == 0) {
        return {};
    }
    TReply<xcb_get_property_reply_t> active(
        xcb_get_property_reply(FConnection,
                               xcb_get_property(FConnection, 0, FRoot, FActiveWindow, XCB_ATOM_WINDOW, 0, 1),
                               nullptr),
        &std::free);
    if (!active || active->type != XCB_ATOM_WINDOW || xcb_get_property_value_length(active.get()) < 4) {
        return {};
    }
    std::uint32_t window = 0;
    std::memcpy(&window, xcb_get_property_value(active.get()), 4);
    if (window == XCB_NONE) {
        return {};
    }
    TReply<xcb_get_property_reply_t> names(
        xcb_get_property_reply(
            FConnection, xcb_get_property(FConnection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
            nullptr),
        &std::free);
    if (!names) {
        return {}; // the window went away meanwhile
    }
    // "instance\0class\0"
    const std::string both(static_cast<const char*>(xcb_get_property_value(names.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(names.get())));
    const std::size_t end = both.find('\0');
    const std::string instance = both.substr(0, end);
    std::string windowClass = end == std::string::npos ? std::string() : both.substr(end + 1);
    windowClass = windowClass.substr(0, windowClass.find('\0'));
    return windowClass.empty() ? instance : windowClass;
}

bool TX11ClipboardOwner::ReadClipboard(TClipboardContents& contents, std::string& error) {
    WipeContents(contents);
    error.clear();
    if (!Connect(error)) {
        return false;
    }
    Drain();
    TReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(FConnection, xcb_get_selection_owner(FConnection, FClipboard), nullptr),
        &std::free);
    if (!owner) {
        Disconnect();
        error = LocalizedText(ltErrorXWaylandUnreachable);
        return false;
    }
    if (owner->owner == XCB_NONE) {
        return true; // an empty clipboard
    }
    std::string list;
    bool timedOut = false;
    if (!Convert(FAtoms.Targets, list, timedOut)) {
        if (timedOut) {
            error = ReadTimedOut();
            return false;
        }
        return true; // an owner without TARGETS offers nothing we could put back
    }
    std::vector<std::uint32_t> targets(list.size() / 4);
    std::memcpy(targets.data(), list.data(), targets.size() * 4);
    for (const std::uint32_t target : targets) {
        std::string name = AtomName(target);
        if (name.empty() || IsX11MetaTarget(name)) {
            continue;
        }
        bool seen = false;
        for (const TClipboardFormat& format : contents.Formats) {
            seen = seen || format.MimeType == name;
        }
        std::string data;
        if (seen || !Convert(target, data, timedOut)) {
            if (timedOut) {
                WipeContents(contents);
                error = ReadTimedOut();
                return false;
            }
            continue; // refused: the owner lists more than it gives
        }
        contents.Formats.push_back(TClipboardFormat{std::move(name), std::move(data)});
    }
    return true;
}

TClipboardRestore TX11ClipboardOwner::RestoreClipboard(const TClipboardContents& contents,
                                                       std::string& error) {
    error.clear();
    if (FConnection == nullptr || !Drain()) {
        Disconnect();
        error = LocalizedText(ltErrorXWaylandUnreachable);
        return TClipboardRestore::crFailed;
    }
    if (!FOwning) {
        return TClipboardRestore::crChanged;
    }
    FArmed = false;
    std::uint32_t now = 0;
    if (!ServerTime(now)) {
        Disconnect();
        error = LocalizedText(ltErrorXWaylandUnreachable);
        return TClipboardRestore::crFailed;
    }
    // Checked again: another program may have taken the clipboard while we asked for the time.
    if (!FOwning) {
        return TClipboardRestore::crChanged;
    }
    if (FOwningPrimary) {
        Claim(FPrimary, XCB_NONE, now);
        FOwningPrimary = false;
    }
    // The scan leaves our memory with the clipboard.
    WipeText(FText);
    WipeText(FLatin1);
    FClaimTime = now;
    if (contents.Formats.empty()) {
        Claim(FClipboard, XCB_NONE, now);
        FOwning = false;
        return TClipboardRestore::crRestored;
    }
    WipeContents(FRestored);
    FRestored = contents;
    FRestoredAtoms.clear();
    for (const TClipboardFormat& format : FRestored.Formats) {
        FRestoredAtoms.push_back(InternAtom(FConnection, format.MimeType.c_str()));
    }
    FServingRestored = true;
    // A new claim, so that the compositor learns the targets of the contents put back.
    FOwning = Claim(FClipboard, FWindow, now);
    if (!FOwning) {
        FServingRestored = false;
        error = LocalizedText(ltErrorX11ClipboardOwner);
        return TClipboardRestore::crFailed;
    }
    return TClipboardRestore::crRestored;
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
