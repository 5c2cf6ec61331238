// Keys through the desktop's RemoteDesktop portal (org.freedesktop.portal.RemoteDesktop), the one
// way to send keys on GNOME and on compositors without a virtual-keyboard protocol. The portal
// asks the user in a dialog of its own, so the grant is asked for only when RequestPermission() is
// called: the window calls it while it is shown and focused (GNOME refuses dialogs from a program
// without focus), and a start at login shows nothing by itself. Where the portal keeps grants
// (version 2 and later), the restore token it hands out is kept in a TPortalTokenStore and the next
// start is granted without a dialog; a token the portal no longer honours is forgotten and the user
// is asked again. Where the portal has a Clipboard interface, the session asks for the clipboard
// too (before Start, as the portal requires); ClipboardEnabled() says whether it was given.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <string>

#include "uPortalFlow.h"
#include "wayland/uWaylandRoute.h"

namespace qv {

// Where the portal's restore token lives between runs (the settings file in the server).
class TPortalTokenStore {
public:
    virtual ~TPortalTokenStore() = default;
    // Empty when there is none.
    virtual std::string LoadRestoreToken() = 0;
    // Empty forgets the token.
    virtual void SaveRestoreToken(const std::string& token) = 0;
};

// A store that lives as long as the process.
class TMemoryTokenStore final : public TPortalTokenStore {
public:
    std::string LoadRestoreToken() override { return FToken; }
    void SaveRestoreToken(const std::string& token) override { FToken = token; }

private:
    std::string FToken;
};

class TPortalKeySender final : public QObject, public TWaylandKeySender {
    Q_OBJECT
public:
    struct TOptions {
        // After Start the desktop closes its dialog and gives the focus back to the target; keys
        // sent before that are lost. Ready() holds the first paste back until this has passed.
        std::chrono::milliseconds Settle{700};
        // Ask for the clipboard where the portal offers it.
        bool RequestClipboard = true;
    };

    // `store` must outlive the sender.
    TPortalKeySender(QDBusConnection bus, TPortalTokenStore& store);
    TPortalKeySender(QDBusConnection bus, TPortalTokenStore& store, TOptions options);
    ~TPortalKeySender() override;

    // Starts the conversation (asynchronous: StateChanged follows). Does nothing while one is under
    // way or keys are granted; otherwise asks again (after a refusal or a closed session too).
    // Without `mayShowDialog` (a start at login) only a kept grant is restored, which the portal
    // does without a dialog; with none, or one the portal no longer honours, the state goes back
    // to psNotAsked.
    void RequestPermission(bool mayShowDialog = true);

    TPortalState State() const { return FState; }
    // The portal's version once RequestPermission has read it; 0 before.
    std::uint32_t PortalVersion() const { return FVersion; }
    // The version of the portal's Clipboard interface once RequestPermission has read it; 0 when
    // the portal has none.
    std::uint32_t ClipboardVersion() const { return FClipboardVersion; }
    // Whether the granted session has the clipboard: true only while keys are granted (or settling).
    bool ClipboardEnabled() const {
        return FClipboardEnabled && (FState == TPortalState::psGranted || FState == TPortalState::psSettling);
    }
    // The session's object path while there is one; empty otherwise.
    const QString& SessionPath() const { return FSessionPath; }
    QDBusConnection Bus() const { return FBus; }

    // True when granted; waits on the main thread while the grant is still settling. Otherwise the
    // localized reason of the state, which says what to do.
    [[nodiscard]] bool Ready(std::string& reason) override;
    bool SendKeysym(std::uint32_t keysym, bool down) override;

signals:
    void StateChanged();

private slots:
    void OnResponse(uint response, const QVariantMap& results);
    void OnSessionClosed(const QVariantMap& details);

private:
    void SetState(TPortalState state);
    void Begin(bool withToken);
    void CreateSession(bool withToken);
    void AskClipboardVersion(bool withToken, std::uint64_t attempt);
    void RequestClipboard();
    bool Call(TPortalStep step, const QString& method, const QList<QVariant>& arguments,
              const QString& token);
    void StopListening();
    void CloseSession();
    void Fail(TPortalState state);
    bool PostKeysym(std::uint32_t keysym, bool down);

    QDBusConnection FBus;
    TPortalTokenStore& FStore;
    TOptions FOptions;
    TPortalState FState = TPortalState::psNotAsked;
    std::uint32_t FVersion = 0;
    std::uint32_t FClipboardVersion = 0;
    bool FClipboardAsked = false;
    bool FClipboardEnabled = false;
    std::uint64_t FTokenCounter = 0;
    std::uint64_t FAttempt = 0; // the version question of the latest Begin
    TPortalStep FStep = TPortalStep::stCreateSession;
    QString FRequestPath; // the Request whose Response we wait for
    QString FSessionPath;
    bool FUsedToken = false;
    bool FMayShowDialog = true;
    std::chrono::steady_clock::time_point FUsableAt;
};

} // namespace qv
