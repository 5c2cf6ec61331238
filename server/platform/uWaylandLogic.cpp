#include "uWaylandLogic.h"

#include <algorithm>

#include "uLocalization.h"

namespace qv {

TDataControlKind ChooseDataControl(const TWaylandOffer& offer) {
    if (offer.ExtDataControl) {
        return TDataControlKind::dcExt;
    }
    if (offer.WlrDataControl) {
        return TDataControlKind::dcWlr;
    }
    return TDataControlKind::dcNone;
}

TPasteRoute ChoosePasteRoute(bool waylandSession, const TWaylandOffer& offer) {
    if (!waylandSession) {
        return TPasteRoute::prX11;
    }
    if (!offer.Connected || !offer.Seat || ChooseDataControl(offer) == TDataControlKind::dcNone) {
        return TPasteRoute::prWaylandPortal;
    }
    if (offer.VirtualKeyboard) {
        return TPasteRoute::prWaylandWlroots;
    }
    if (offer.FakeInputVersion >= kFakeInputKeyboardVersion) {
        return TPasteRoute::prWaylandKde;
    }
    return TPasteRoute::prWaylandPortal;
}

std::string PasteRouteLogLine(TPasteRoute route, bool portalBuilt) {
    switch (route) {
    case TPasteRoute::prX11:
        return LocalizedText(ltRouteX11);
    case TPasteRoute::prWaylandWlroots:
        return LocalizedText(ltRouteWaylandWlroots);
    case TPasteRoute::prWaylandKde:
        return LocalizedText(ltRouteWaylandKde);
    case TPasteRoute::prWaylandPortal:
        break;
    }
    return LocalizedText(portalBuilt ? ltRouteWaylandPortal : ltRouteWaylandNone);
}

bool IsOfferedMimeType(std::string_view mimeType) {
    return std::find(kClipboardMimeTypes.begin(), kClipboardMimeTypes.end(), mimeType) !=
           kClipboardMimeTypes.end();
}

} // namespace qv
