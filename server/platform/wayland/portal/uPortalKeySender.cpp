#include "uPortalKeySender.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>

namespace qv {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kObject = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
const QString kClipboard = QStringLiteral("org.freedesktop.portal.Clipboard");

// The portal's own calls are quick; only the Response of Start waits for the user, and that is a
// signal, not a reply.
constexpr int kCallTimeoutMs = 5000;
// D-Bus's own bound for starting a service.
constexpr int kActivationTimeoutMs = 25000;

constexpr std::uint32_t kPrimeKeysym = 0xffe3; // Control_L

std::optional<std::string> TextResult(const QVariantMap& results, const char* key) {
    const auto found = results.constFind(QString::fromLatin1(key));
    if (found == results.constEnd()) {
        return std::nullopt;
    }
    // session_handle is a string in the documented interface, an object path in some versions.
    if (found->canConvert<QDBusObjectPath>() && found->metaType() == QMetaType::fromType<QDBusObjectPath>()) {
        return found->value<QDBusObjectPath>().path().toStdString();
    }
    return found->toString().toStdString();
}

TPortalResults ReadResults(const QVariantMap& results) {
    TPortalResults read;
    read.SessionHandle = TextResult(results, "session_handle");
    read.RestoreToken = TextResult(results, "restore_token");
    const auto devices = results.constFind(QStringLiteral("devices"));
    if (devices != results.constEnd()) {
        read.Devices = devices->toUInt();
    }
    const auto clipboard = results.constFind(QStringLiteral("clipboard_enabled"));
    if (clipboard != results.constEnd()) {
        read.ClipboardEnabled = clipboard->toBool();
    }
    return read;
}

} // namespace

TPortalKeySender::TPortalKeySender(QDBusConnection bus, TPortalTokenStore& store)
    : TPortalKeySender(std::move(bus), store, TOptions{}) {}

TPortalKeySender::TPortalKeySender(QDBusConnection bus, TPortalTokenStore& store, TOptions options)
    : FBus(std::move(bus)), FStore(store), FOptions(options) {}

TPortalKeySender::~TPortalKeySender() {
    StopListening();
    CloseSession();
}

void TPortalKeySender::SetState(TPortalState state) {
    if (FState != state) {
        FState = state;
        emit StateChanged();
    }
}

void TPortalKeySender::RequestPermission(bool mayShowDialog) {
    if (FState == TPortalState::psAsking || FState == TPortalState::psSettling ||
        FState == TPortalState::psGranted) {
        return;
    }
    FMayShowDialog = mayShowDialog;
    Begin(true);
}

void TPortalKeySender::Begin(bool withToken) {
    StopListening();
    CloseSession();
    FClipboardEnabled = false;
    if (!FBus.isConnected()) {
        SetState(TPortalState::psUnavailable);
        return;
    }
    SetState(TPortalState::psAsking);
    if (FVersion != 0) {
        CreateSession(withToken);
        return;
    }
    // The first call may start the portal (bus activation takes a while): asked without blocking
    // the window.
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kObject, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kRemoteDesktop << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(get, kActivationTimeoutMs), this);
    const std::uint64_t attempt = ++FAttempt;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, withToken, attempt] {
        watcher->deleteLater();
        if (attempt != FAttempt || FState != TPortalState::psAsking) {
            return;
        }
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        FVersion = reply.isError() ? 0 : reply.value().variant().toUInt();
        if (FVersion == 0) {
            SetState(TPortalState::psUnavailable);
            return;
        }
        if (FOptions.RequestClipboard) {
            AskClipboardVersion(withToken, attempt);
            return;
        }
        CreateSession(withToken);
    });
}

void TPortalKeySender::AskClipboardVersion(bool withToken, std::uint64_t attempt) {
    // Older portals have no Clipboard interface: the error says so, and the session goes without.
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kObject, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kClipboard << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(get, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, withToken, attempt] {
        watcher->deleteLater();
        if (attempt != FAttempt || FState != TPortalState::psAsking) {
            return;
        }
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        FClipboardVersion = reply.isError() ? 0 : reply.value().variant().toUInt();
        CreateSession(withToken);
    });
}

void TPortalKeySender::RequestClipboard() {
    FClipboardAsked = false;
    if (!FOptions.RequestClipboard || FClipboardVersion == 0) {
        return;
    }
    QDBusMessage request =
        QDBusMessage::createMethodCall(kService, kObject, kClipboard, QStringLiteral("RequestClipboard"));
    request << QVariant::fromValue(QDBusObjectPath(FSessionPath)) << QVariantMap();
    // A plain method without a Request object: its reply is all there is. Refused, the session
    // goes on without the clipboard.
    const QDBusMessage reply = FBus.call(request, QDBus::Block, kCallTimeoutMs);
    FClipboardAsked = reply.type() == QDBusMessage::ReplyMessage;
}

void TPortalKeySender::CreateSession(bool withToken) {
    FUsedToken =
        withToken && FVersion >= kPortalFirstVersionWithRestore && !FStore.LoadRestoreToken().empty();
    if (!FUsedToken && !FMayShowDialog) {
        SetState(TPortalState::psNotAsked); // nothing to restore, and no dialog may come now
        return;
    }
    const QString token = QStringLiteral("quorvane%1").arg(++FTokenCounter);
    const QString sessionToken = QStringLiteral("quorvane%1").arg(++FTokenCounter);
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("session_handle_token"), sessionToken);
    Call(TPortalStep::stCreateSession, QStringLiteral("CreateSession"), {options}, token);
}

bool TPortalKeySender::Call(TPortalStep step, const QString& method, const QList<QVariant>& arguments,
                            const QString& token) {
    FStep = step;
    FRequestPath =
        QString::fromStdString(PortalRequestPath(FBus.baseService().toStdString(), token.toStdString()));
    // Subscribed before the call, so that an answer that comes at once is not missed.
    FBus.connect(kService, FRequestPath, kRequest, QStringLiteral("Response"), this,
                 SLOT(OnResponse(uint, QVariantMap)));
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kObject, kRemoteDesktop, method);
    message.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(message, kCallTimeoutMs), this);
    const QString expected = FRequestPath;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, expected] {
        watcher->deleteLater();
        if (FRequestPath != expected) {
            return; // a later conversation took over
        }
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            Fail(TPortalState::psRefused);
            return;
        }
        const QString handle = reply.value().path();
        if (handle != FRequestPath) {
            // A portal that does not build the path from our token: listen where it says.
            FBus.disconnect(kService, FRequestPath, kRequest, QStringLiteral("Response"), this,
                            SLOT(OnResponse(uint, QVariantMap)));
            FRequestPath = handle;
            FBus.connect(kService, FRequestPath, kRequest, QStringLiteral("Response"), this,
                         SLOT(OnResponse(uint, QVariantMap)));
        }
    });
    return true;
}

void TPortalKeySender::OnResponse(uint response, const QVariantMap& results) {
    if (FRequestPath.isEmpty()) {
        return;
    }
    StopListening();
    const TPortalDecision decision =
        DecidePortalStep(FStep, response, ReadResults(results), FUsedToken, FVersion);
    if (decision.Token == TTokenChange::tcForget) {
        FStore.SaveRestoreToken({});
    } else if (decision.Token == TTokenChange::tcSave) {
        FStore.SaveRestoreToken(decision.NewToken);
    }
    switch (decision.Next) {
    case TPortalNext::pnSelectDevices: {
        FSessionPath = QString::fromStdString(decision.SessionHandle);
        FBus.connect(kService, FSessionPath, kSession, QStringLiteral("Closed"), this,
                     SLOT(OnSessionClosed(QVariantMap)));
        const TSelectDevicesOptions chosen = SelectDevicesOptionsFor(FVersion, FStore.LoadRestoreToken());
        const QString token = QStringLiteral("quorvane%1").arg(++FTokenCounter);
        QVariantMap options;
        options.insert(QStringLiteral("handle_token"), token);
        options.insert(QStringLiteral("types"), QVariant::fromValue<uint>(chosen.Types));
        if (chosen.PersistMode) {
            options.insert(QStringLiteral("persist_mode"), QVariant::fromValue<uint>(*chosen.PersistMode));
        }
        if (chosen.RestoreToken && FUsedToken) {
            options.insert(QStringLiteral("restore_token"), QString::fromStdString(*chosen.RestoreToken));
        }
        Call(TPortalStep::stSelectDevices, QStringLiteral("SelectDevices"),
             {QVariant::fromValue(QDBusObjectPath(FSessionPath)), options}, token);
        return;
    }
    case TPortalNext::pnStart: {
        RequestClipboard();
        const QString token = QStringLiteral("quorvane%1").arg(++FTokenCounter);
        QVariantMap options;
        options.insert(QStringLiteral("handle_token"), token);
        Call(TPortalStep::stStart, QStringLiteral("Start"),
             {QVariant::fromValue(QDBusObjectPath(FSessionPath)), QString(), options}, token);
        return;
    }
    case TPortalNext::pnGranted:
        FClipboardEnabled = FClipboardAsked && decision.Clipboard;
        FUsableAt = std::chrono::steady_clock::now() + FOptions.Settle;
        SetState(TPortalState::psSettling);
        // The compositor loses the first key of a new session (its keyboard appears with that
        // event, too late for the event itself): a lone Control tap, which no field reacts to, takes
        // that place instead of the paste shortcut.
        PostKeysym(kPrimeKeysym, true);
        PostKeysym(kPrimeKeysym, false);
        QTimer::singleShot(FOptions.Settle, this, [this] {
            if (FState == TPortalState::psSettling) {
                SetState(TPortalState::psGranted);
            }
        });
        return;
    case TPortalNext::pnAskAgain:
        if (!FMayShowDialog) {
            Fail(TPortalState::psNotAsked);
            return;
        }
        Begin(false);
        return;
    case TPortalNext::pnRefused:
    case TPortalNext::pnFailed:
        Fail(TPortalState::psRefused);
        return;
    }
}

void TPortalKeySender::OnSessionClosed(const QVariantMap& /*details*/) {
    // A refused dialog closes the session too, next to its Response: that answer is what counts.
    if (FState != TPortalState::psSettling && FState != TPortalState::psGranted) {
        return;
    }
    StopListening();
    FBus.disconnect(kService, FSessionPath, kSession, QStringLiteral("Closed"), this,
                    SLOT(OnSessionClosed(QVariantMap)));
    FSessionPath.clear();
    SetState(TPortalState::psClosed);
}

void TPortalKeySender::Fail(TPortalState state) {
    StopListening();
    CloseSession();
    SetState(state);
}

void TPortalKeySender::StopListening() {
    if (!FRequestPath.isEmpty()) {
        FBus.disconnect(kService, FRequestPath, kRequest, QStringLiteral("Response"), this,
                        SLOT(OnResponse(uint, QVariantMap)));
        FRequestPath.clear();
    }
}

void TPortalKeySender::CloseSession() {
    if (FSessionPath.isEmpty()) {
        return;
    }
    FBus.disconnect(kService, FSessionPath, kSession, QStringLiteral("Closed"), this,
                    SLOT(OnSessionClosed(QVariantMap)));
    QDBusMessage close =
        QDBusMessage::createMethodCall(kService, FSessionPath, kSession, QStringLiteral("Close"));
    FBus.call(close, QDBus::NoBlock);
    FSessionPath.clear();
}

bool TPortalKeySender::Ready(std::string& reason) {
    reason.clear();
    if (FState == TPortalState::psSettling) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            FUsableAt - std::chrono::steady_clock::now());
        if (left.count() > 0) {
            QEventLoop loop;
            QTimer::singleShot(left, &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        if (FState == TPortalState::psSettling) {
            SetState(TPortalState::psGranted);
        }
    }
    if (FState == TPortalState::psGranted && FBus.isConnected()) {
        return true;
    }
    if (!FBus.isConnected()) {
        SetState(TPortalState::psUnavailable);
    }
    reason = PortalStateReason(FState);
    return false;
}

bool TPortalKeySender::SendKeysym(std::uint32_t keysym, bool down) {
    if (FState != TPortalState::psGranted) {
        return false;
    }
    return PostKeysym(keysym, down);
}

bool TPortalKeySender::PostKeysym(std::uint32_t keysym, bool down) {
    if (FSessionPath.isEmpty()) {
        return false;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kObject, kRemoteDesktop,
                                                          QStringLiteral("NotifyKeyboardKeysym"));
    message << QVariant::fromValue(QDBusObjectPath(FSessionPath)) << QVariantMap() << static_cast<int>(keysym)
            << static_cast<uint>(down ? 1 : 0);
    // Waiting for the reply keeps the strokes in order with what follows them (the wait for the
    // target's fetch) and reports a session the portal no longer knows.
    const QDBusMessage reply = FBus.call(message, QDBus::Block, kCallTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace qv
