#include "uX11ClipboardWatch.h"

#include <QCoreApplication>

#include <xcb/xcb.h>

#include <algorithm>

#include "uX11InputLogic.h"

namespace qv {

TX11ClipboardWatch::TX11ClipboardWatch(TX11ClipboardAtoms atoms, std::vector<std::uint32_t> focusWindows,
                                       std::uint32_t ourClientBase, std::uint32_t resourceIdMask)
    : FAtoms(std::move(atoms)), FFocusWindows(std::move(focusWindows)), FOurClientBase(ourClientBase),
      FResourceIdMask(resourceIdMask) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TX11ClipboardWatch::~TX11ClipboardWatch() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

bool TX11ClipboardWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (FFetched || eventType != "xcb_generic_event_t" || message == nullptr) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) {
        return false;
    }
    const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
    if (request->selection != FAtoms.Clipboard ||
        !SameX11Client(request->owner, FOurClientBase, FResourceIdMask)) {
        return false;
    }
    const bool meta = std::find(FAtoms.MetaTargets.begin(), FAtoms.MetaTargets.end(), request->target) !=
                      FAtoms.MetaTargets.end();
    if (IsTargetFetch(request->requestor, meta, FFocusWindows, FResourceIdMask)) {
        FFetched = true;
        if (FOnFetch) {
            FOnFetch();
        }
    }
    return false; // Qt still serves the request
}

} // namespace qv
