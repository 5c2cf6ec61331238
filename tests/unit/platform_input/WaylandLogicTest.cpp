#include <gtest/gtest.h>

#include <string>

#include "uLocalization.h"
#include "uWaylandLogic.h"

namespace qv {
namespace {

TWaylandOffer Offer(bool seat, bool ext, bool wlr, bool virtualKeyboard, unsigned fakeInput) {
    TWaylandOffer offer;
    offer.Connected = true;
    offer.Seat = seat;
    offer.ExtDataControl = ext;
    offer.WlrDataControl = wlr;
    offer.VirtualKeyboard = virtualKeyboard;
    offer.FakeInputVersion = fakeInput;
    return offer;
}

struct TRouteCase {
    const char* Name;
    bool WaylandSession;
    TWaylandOffer Offered;
    TPasteRoute Expected;
    friend void PrintTo(const TRouteCase& c, std::ostream* os) { *os << c.Name; }
};

const TRouteCase kRouteCases[] = {
    {"x11 session keeps xtest", false, Offer(true, true, true, true, 4), TPasteRoute::prX11},
    {"sway 1.7", true, Offer(true, false, true, true, 0), TPasteRoute::prWaylandWlroots},
    {"newer wlroots", true, Offer(true, true, true, true, 0), TPasteRoute::prWaylandWlroots},
    {"kwin 5.27 declared", true, Offer(true, false, true, false, 4), TPasteRoute::prWaylandKde},
    {"kwin 6.5 declared", true, Offer(true, true, false, false, 5), TPasteRoute::prWaylandKde},
    {"kwin without the desktop entry", true, Offer(true, false, true, false, 0),
     TPasteRoute::prWaylandPortal},
    {"fake input without keys", true, Offer(true, false, true, false, 3), TPasteRoute::prWaylandPortal},
    {"mutter", true, Offer(true, false, false, false, 0), TPasteRoute::prWaylandPortal},
    {"keys without data control", true, Offer(true, false, false, true, 4), TPasteRoute::prWaylandPortal},
    {"no seat", true, Offer(false, true, true, true, 4), TPasteRoute::prWaylandPortal},
    {"no connection", true, TWaylandOffer{}, TPasteRoute::prWaylandPortal},
};

class PasteRouteTest : public testing::TestWithParam<TRouteCase> {};

TEST_P(PasteRouteTest, RouteFollowsWhatTheSessionOffers) {
    const TRouteCase& c = GetParam();
    EXPECT_EQ(ChoosePasteRoute(c.WaylandSession, c.Offered), c.Expected) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(Sessions, PasteRouteTest, testing::ValuesIn(kRouteCases));

TEST(DataControlChoiceTest, StandardProtocolWins) {
    EXPECT_EQ(ChooseDataControl(Offer(true, true, true, false, 0)), TDataControlKind::dcExt);
    EXPECT_EQ(ChooseDataControl(Offer(true, false, true, false, 0)), TDataControlKind::dcWlr);
    EXPECT_EQ(ChooseDataControl(Offer(true, false, false, true, 4)), TDataControlKind::dcNone);
}

TEST(ClipboardMimeTest, ServesUtf8TextUnderEveryNameTargetsAskFor) {
    for (const char* mime : {"text/plain;charset=utf-8", "UTF8_STRING", "TEXT", "STRING", "text/plain"}) {
        EXPECT_TRUE(IsOfferedMimeType(mime)) << mime;
    }
    // Types we must not answer with plain text, and near misses.
    for (const char* mime :
         {"text/html", "image/png", "", "text/plain;charset=UTF-16", "TEXT ", "SAVE_TARGETS"}) {
        EXPECT_FALSE(IsOfferedMimeType(mime)) << mime;
    }
    EXPECT_EQ(kClipboardMimeTypes.front(), "text/plain;charset=utf-8");
}

// The portal line must not be claimed by a build without the portal: then the log says that pastes
// reach X11 windows only.
TEST(RouteLogLineTest, NamesTheRouteTruthfully) {
    SetCurrentLanguage(alEnglish);
    EXPECT_EQ(
        PasteRouteLogLine(TPasteRoute::prWaylandWlroots, true),
        "Pasting on Wayland through data control and a virtual keyboard, which this compositor offers.");
    EXPECT_EQ(PasteRouteLogLine(TPasteRoute::prWaylandPortal, true), LocalizedText(ltRouteWaylandPortal));
    EXPECT_EQ(PasteRouteLogLine(TPasteRoute::prWaylandPortal, false), LocalizedText(ltRouteWaylandNone));
    EXPECT_NE(PasteRouteLogLine(TPasteRoute::prWaylandKde, false),
              PasteRouteLogLine(TPasteRoute::prWaylandWlroots, false));
}

} // namespace
} // namespace qv
