#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QStringList>
#include <QTimer>

#include "uForwardingPlatformInput.h"
#include "uLocalization.h"
#include "uPortalClipboard.h"
#include "uPortalKeySender.h"
#include "uPortalTokenFile.h"
#include "wayland/uWaylandPlatformInput.h"

namespace qv {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");

// The Wayland backend on the portal's keys and the portal's or XWayland's clipboard, with the permission the
// portal asks the user for: the window's permission check asks for it (prompt: the dialog may
// show), and a change of its state is reported to the window, which shows what to do.
class TPortalPlatformInput final : public TForwardingPlatformInput {
public:
    TPortalPlatformInput(QDBusConnection bus, TWaylandPlatformInput::TOptions options)
        : FTokens(std::make_unique<TPortalTokenFile>()) {
        auto keys = std::make_unique<TPortalKeySender>(std::move(bus), *FTokens);
        FKeys = keys.get();
        QObject::connect(FKeys, &TPortalKeySender::StateChanged, FKeys, [this] { OnStateChanged(); });
        // The clipboard refers to the key sender's session and is used only while FInner has both.
        auto clipboard = std::make_unique<TPortalRouteClipboard>(*FKeys);
        FClipboard = clipboard.get();
        FInner = std::make_unique<TWaylandPlatformInput>(TPasteRoute::prWaylandPortal, std::move(clipboard),
                                                         std::move(keys), options);
    }

    // The clipboard's marks and its earlier contents are this route's own owners' business (the
    // portal's or XWayland's), whatever the composed backend does with them.
    bool SetClipboardTextMarked(const std::string& text, const TClipboardMarks& marks,
                                std::string& error) override {
        return FClipboard->OfferMarked(text, marks, error);
    }
    // GNOME names the active window to X11 programs when it is one of XWayland's (xterm, and every
    // program run under XWayland); for a native Wayland window it names none and the id stays
    // unknown, as no interface tells it to us.
    std::string FocusedApplicationId() override { return FClipboard->X11().ActiveWindowClass(); }
    bool ReadClipboard(TClipboardContents& contents, std::string& error) override {
        return FClipboard->ReadClipboard(contents, error);
    }
    TClipboardRestore RestoreClipboard(const TClipboardContents& contents, std::string& error) override {
        return FClipboard->RestoreClipboard(contents, error);
    }

    bool CheckAccessibilityPermission(bool prompt, std::string& hint) override {
        hint.clear();
        switch (FKeys->State()) {
        case TPortalState::psGranted:
        case TPortalState::psSettling:
            // Granted; the first paste itself waits out the settling.
            return true;
        case TPortalState::psAsking:
            // A silent restore of a kept grant is under way: if it fails, the dialog may follow.
            FPromptAfterRestore = FPromptAfterRestore || (prompt && FRestoring);
            break;
        case TPortalState::psNotAsked:
        case TPortalState::psRefused:
        case TPortalState::psClosed:
        case TPortalState::psUnavailable:
            if (prompt) {
                Request(true);
            } else if (!FRequested) {
                // A kept grant comes back without a dialog; without one nothing pops up.
                Request(false);
            }
            break;
        }
        const TPortalState state = FKeys->State();
        if (state == TPortalState::psGranted || state == TPortalState::psSettling) {
            return true;
        }
        hint = PortalStateReason(state);
        return false;
    }

    void SetPermissionChangedHandler(std::function<void()> handler) override {
        FChanged = std::move(handler);
    }

private:
    TPlatformInput& Inner() override { return *FInner; }
    const TPlatformInput& Inner() const override { return *FInner; }

    void Request(bool mayShowDialog) {
        FRequested = true;
        FRestoring = !mayShowDialog;
        if (mayShowDialog) {
            FPromptAfterRestore = false;
        }
        FKeys->RequestPermission(mayShowDialog);
    }

    void OnStateChanged() {
        if (FKeys->State() != TPortalState::psAsking) {
            const bool restoreFailed = FRestoring && FKeys->State() == TPortalState::psNotAsked;
            FRestoring = false;
            if (restoreFailed && FPromptAfterRestore) {
                FPromptAfterRestore = false;
                // After the sender has finished the step that reported the state.
                QTimer::singleShot(0, FKeys, [this] { Request(true); });
            }
        }
        if (FChanged) {
            FChanged();
        }
    }

    // Declared first: the key sender, inside FInner, refers to it until it is gone.
    std::unique_ptr<TPortalTokenFile> FTokens;
    TPortalKeySender* FKeys = nullptr;
    TPortalRouteClipboard* FClipboard = nullptr; // inside FInner
    std::unique_ptr<TWaylandPlatformInput> FInner;
    std::function<void()> FChanged;
    bool FRequested = false;
    bool FRestoring = false;
    bool FPromptAfterRestore = false;
};

// Whether the session bus has a desktop portal, running or startable. Which portals it carries is
// learnt when the permission is asked for (a portal without RemoteDesktop says so then).
bool PortalPresent(const QDBusConnection& bus) {
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return false;
    }
    if (bus.interface()->isServiceRegistered(kPortalService).value()) {
        return true;
    }
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(kPortalService);
}

} // namespace

std::unique_ptr<TPlatformInput> CreatePortalPlatformInput(TWaylandPlatformInput::TOptions options) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!PortalPresent(bus)) {
        return nullptr;
    }
    return std::make_unique<TPortalPlatformInput>(std::move(bus), options);
}

} // namespace qv
