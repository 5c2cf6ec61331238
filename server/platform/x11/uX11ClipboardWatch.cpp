#include "uX11ClipboardWatch.h"

#include <QCoreApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

#include "uX11InputLogic.h"

namespace qv {
namespace {

// Sets our event mask on another client's window. The window may be gone already: its error is
// dropped here instead of reaching Qt's handler as a warning.
void SelectEvents(xcb_connection_t* connection, std::uint32_t window, std::uint32_t mask) {
    const xcb_void_cookie_t cookie =
        xcb_change_window_attributes_checked(connection, window, XCB_CW_EVENT_MASK, &mask);
    xcb_discard_reply(connection, cookie.sequence);
}

std::uint32_t CreateMarkWindow(xcb_connection_t* connection) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (screen == nullptr) {
        return 0;
    }
    const std::uint32_t window = xcb_generate_id(connection);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    return window;
}

} // namespace

TX11ClipboardWatch::TX11ClipboardWatch(xcb_connection_t* connection, TX11ClipboardAtoms atoms,
                                       std::vector<std::uint32_t> focusWindows, std::uint32_t ourClientBase,
                                       std::uint32_t resourceIdMask)
    : FConnection(connection), FAtoms(std::move(atoms)), FFocusWindows(std::move(focusWindows)),
      FOurClientBase(ourClientBase), FResourceIdMask(resourceIdMask),
      FMarkWindow(CreateMarkWindow(connection)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

void TX11ClipboardWatch::MarkPaste() {
    FMarked = true;
    if (FMarkWindow == 0) {
        FMarkSeen = true; // no screen to make the window on: no request can be told apart by time
        return;
    }
    const std::uint32_t value = 1;
    xcb_change_property(FConnection, XCB_PROP_MODE_REPLACE, FMarkWindow, FAtoms.PasteMark, XCB_ATOM_CARDINAL,
                        32, 1, &value);
    // The reply comes after the server changed the property: the paste keys, sent on another
    // connection from now on, reach the target after the mark.
    std::free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr));
}

TX11ClipboardWatch::~TX11ClipboardWatch() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
    for (const std::uint32_t window : FWatched) {
        SelectEvents(FConnection, window, XCB_EVENT_MASK_NO_EVENT);
    }
    if (FMarkWindow != 0) {
        xcb_destroy_window(FConnection, FMarkWindow);
    }
    xcb_flush(FConnection);
}

void TX11ClipboardWatch::WatchRequest(std::uint32_t requestor, std::uint32_t property) {
    // Sent before this filter returns, so before Qt's answer on the same connection: the server
    // reports the answer's property change to us.
    if (std::find(FWatched.begin(), FWatched.end(), requestor) == FWatched.end()) {
        SelectEvents(FConnection, requestor, XCB_EVENT_MASK_PROPERTY_CHANGE);
        FWatched.push_back(requestor);
    }
    FRequests.push_back({requestor, property});
}

bool TX11ClipboardWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (FFetched || eventType != "xcb_generic_event_t" || message == nullptr) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
    case XCB_SELECTION_REQUEST: {
        const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
        const bool ourSelection = request->selection == FAtoms.Clipboard ||
                                  (FAtoms.Primary != 0 && request->selection == FAtoms.Primary);
        if (!FMarkSeen || !ourSelection || !SameX11Client(request->owner, FOurClientBase, FResourceIdMask)) {
            break;
        }
        const bool meta = std::find(FAtoms.MetaTargets.begin(), FAtoms.MetaTargets.end(), request->target) !=
                          FAtoms.MetaTargets.end();
        if (IsTargetFetch(request->requestor, meta, FFocusWindows, FResourceIdMask)) {
            // An old client may name no property: the target is the property then.
            WatchRequest(request->requestor,
                         request->property != XCB_NONE ? request->property : request->target);
        }
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
        if (FMarked && change->window == FMarkWindow && change->atom == FAtoms.PasteMark) {
            FMarkSeen = true;
            break;
        }
        const bool answered = change->state == XCB_PROPERTY_NEW_VALUE &&
                              std::any_of(FRequests.begin(), FRequests.end(), [&](const TRequest& r) {
                                  return r.Window == change->window && r.Property == change->atom;
                              });
        if (answered) {
            FFetched = true;
            if (FOnFetch) {
                FOnFetch();
            }
        }
        break;
    }
    default:
        break;
    }
    return false; // Qt still serves the request
}

} // namespace qv
