// The clipboard through the portal's own Clipboard interface (org.freedesktop.portal.Clipboard), on
// the RemoteDesktop session of a TPortalKeySender that was given the clipboard. We announce the MIME
// types we hold (SetSelection); a program that pastes makes the portal ask us for one of them
// (SelectionTransfer with a serial), and we hand the bytes over through a file descriptor the
// portal gives us (SelectionWrite), then say how it went (SelectionWriteDone).
//
// The announcement of another program's clipboard (SelectionOwnerChanged) names the types it
// holds; those are what Read fetches (SelectionRead) to put them back after a scan.
//
// TPortalRouteClipboard picks the owner per scan: this one where the portal gave the clipboard,
// XWayland's X11 CLIPBOARD otherwise, and for PRIMARY (xterm's paste key reads it, and the portal
// has no primary selection).
#pragma once

#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "uX11ClipboardOwner.h"
#include "wayland/uWaylandRoute.h"

class QEventLoop;

namespace qv {

class TPortalKeySender;

class TPortalClipboard final : public QObject, public TWaylandClipboardOwner {
    Q_OBJECT
public:
    struct TOptions {
        // How long one transfer may take, either way, before it is given up.
        std::chrono::milliseconds TransferLimit{1000};
    };

    // `keys` must outlive this owner; only its session and bus are used, and only in calls.
    explicit TPortalClipboard(TPortalKeySender& keys);
    TPortalClipboard(TPortalKeySender& keys, TOptions options);
    ~TPortalClipboard() override;

    // Whether the portal serves the clipboard now (the session was given it).
    bool Available() const;

    [[nodiscard]] bool Offer(const std::string& text, std::string& error) override;
    // AlsoPrimary is not for this owner (the portal has no primary selection): see
    // TPortalRouteClipboard.
    [[nodiscard]] bool OfferMarked(const std::string& text, const TClipboardMarks& marks,
                                   std::string& error) override;
    void ArmFetchWatch() override;
    bool WaitForFetch(std::chrono::milliseconds limit) override;
    [[nodiscard]] bool ReadClipboard(TClipboardContents& contents, std::string& error) override;
    TClipboardRestore RestoreClipboard(const TClipboardContents& contents, std::string& error) override;

    // Whether the portal last named our session the owner.
    bool Owning() const { return FOwning; }
    // Transfers of the text answered since the last offer, whoever asked (for tests and logs).
    int FetchesSinceOffer() const { return FFetchesSinceOffer; }

private slots:
    void OnSelectionTransfer(const QDBusObjectPath& session, const QString& mimeType, uint serial);
    void OnSelectionOwnerChanged(const QDBusObjectPath& session, const QVariantMap& options);

private:
    bool Announce(const QStringList& mimeTypes, std::string& error);
    // Writes `data` into the portal's descriptor for `serial`; false when that failed.
    bool Hand(uint serial, const std::string& data);
    void Done(uint serial, bool success);
    void Wipe();

    TPortalKeySender& FKeys;
    TOptions FOptions;
    QString FSession; // the session the last offer was made on
    std::string FText;
    bool FConcealed = false;
    bool FServingRestored = false;
    TClipboardContents FRestored;
    bool FOwning = false;
    // The types of the clipboard as the portal last announced it, to the session named (a later
    // session knows nothing of it until the portal announces again).
    QStringList FAnnounced;
    QString FAnnouncedSession;
    bool FArmed = false;
    bool FFetched = false;
    int FFetchesSinceOffer = 0;
    QEventLoop* FWaiting = nullptr;
};

// The portal route's clipboard: the portal's own where the session has it, XWayland's otherwise.
class TPortalRouteClipboard final : public TWaylandClipboardOwner {
public:
    explicit TPortalRouteClipboard(TPortalKeySender& keys);
    TPortalRouteClipboard(TPortalKeySender& keys, TX11ClipboardOwner::TOptions x11Options,
                          TPortalClipboard::TOptions portalOptions);

    [[nodiscard]] bool Offer(const std::string& text, std::string& error) override;
    [[nodiscard]] bool OfferMarked(const std::string& text, const TClipboardMarks& marks,
                                   std::string& error) override;
    void ArmFetchWatch() override;
    bool WaitForFetch(std::chrono::milliseconds limit) override;
    [[nodiscard]] bool ReadClipboard(TClipboardContents& contents, std::string& error) override;
    TClipboardRestore RestoreClipboard(const TClipboardContents& contents, std::string& error) override;

    // Whether the last offer went through the portal (else through XWayland).
    bool OfferedThroughPortal() const { return FActive == FPortal.get(); }
    // XWayland's owner, whose connection also tells which X11 window has the focus.
    TX11ClipboardOwner& X11() { return *FX11; }

private:
    TWaylandClipboardOwner& Chosen();

    std::unique_ptr<TPortalClipboard> FPortal;
    std::unique_ptr<TX11ClipboardOwner> FX11;
    TWaylandClipboardOwner* FActive = nullptr;
};

} // namespace qv
