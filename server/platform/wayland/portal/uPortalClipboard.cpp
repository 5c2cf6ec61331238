#include "uPortalClipboard.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QEventLoop>
#include <QTimer>

#include <poll.h>
#include <unistd.h>

#include "uLocalization.h"
#include "uPortalFlow.h"
#include "uPortalKeySender.h"
#include "uSecretText.h"
#include "uX11ClipboardServe.h"
#include "wayland/uPipeWriter.h"

namespace qv {
namespace {

using TClock = std::chrono::steady_clock;

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kObject = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kClipboard = QStringLiteral("org.freedesktop.portal.Clipboard");

constexpr int kCallTimeoutMs = 5000;

int MillisecondsLeft(TClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

QStringList ToQt(const std::vector<std::string>& types) {
    QStringList list;
    for (const std::string& type : types) {
        list << QString::fromStdString(type);
    }
    return list;
}

// Reads `fd` to its end, at most until `deadline`; false when the writer did not finish in time.
bool ReadAll(int fd, TClock::time_point deadline, std::string& data) {
    data.clear();
    if (!MakeNonBlocking(fd)) {
        return false;
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            data.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
        pollfd descriptor{fd, POLLIN, 0};
        const int left = MillisecondsLeft(deadline);
        if (left == 0 || ::poll(&descriptor, 1, left) <= 0) {
            return false;
        }
    }
}

void WipeContents(TClipboardContents& contents) {
    for (TClipboardFormat& format : contents.Formats) {
        WipeText(format.Data);
    }
    contents.Formats.clear();
}

} // namespace

TPortalClipboard::TPortalClipboard(TPortalKeySender& keys) : TPortalClipboard(keys, TOptions{}) {}

TPortalClipboard::TPortalClipboard(TPortalKeySender& keys, TOptions options)
    : FKeys(keys), FOptions(options) {
    QDBusConnection bus = FKeys.Bus();
    bus.connect(kService, kObject, kClipboard, QStringLiteral("SelectionTransfer"), this,
                SLOT(OnSelectionTransfer(QDBusObjectPath, QString, uint)));
    bus.connect(kService, kObject, kClipboard, QStringLiteral("SelectionOwnerChanged"), this,
                SLOT(OnSelectionOwnerChanged(QDBusObjectPath, QVariantMap)));
}

TPortalClipboard::~TPortalClipboard() {
    Wipe();
}

bool TPortalClipboard::Available() const {
    return FKeys.ClipboardEnabled() && !FKeys.SessionPath().isEmpty();
}

void TPortalClipboard::Wipe() {
    WipeText(FText);
    WipeContents(FRestored);
    FServingRestored = false;
}

bool TPortalClipboard::Announce(const QStringList& mimeTypes, std::string& error) {
    error.clear();
    if (!Available()) {
        error = LocalizedText(ltErrorWaylandClipboard);
        return false;
    }
    FSession = FKeys.SessionPath();
    QVariantMap options;
    options.insert(QStringLiteral("mime_types"), mimeTypes);
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kObject, kClipboard, QStringLiteral("SetSelection"));
    call << QVariant::fromValue(QDBusObjectPath(FSession)) << options;
    const QDBusMessage reply = FKeys.Bus().call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        FOwning = false;
        error = LocalizedText(ltErrorWaylandClipboard);
        return false;
    }
    // The portal names the owner in SelectionOwnerChanged too, but not every portal sends it for
    // our own selection: the accepted call is what makes us the owner.
    FOwning = true;
    return true;
}

bool TPortalClipboard::Offer(const std::string& text, std::string& error) {
    return OfferMarked(text, TClipboardMarks{}, error);
}

bool TPortalClipboard::OfferMarked(const std::string& text, const TClipboardMarks& marks,
                                   std::string& error) {
    Wipe();
    FText = text;
    FConcealed = marks.Concealed;
    FArmed = false;
    FFetched = false;
    FFetchesSinceOffer = 0;
    return Announce(ToQt(PortalTextMimeTypes(FConcealed)), error);
}

void TPortalClipboard::ArmFetchWatch() {
    // Transfers already queued were asked for before the paste keys: served, not counted.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    FArmed = true;
    FFetched = false;
}

bool TPortalClipboard::WaitForFetch(std::chrono::milliseconds limit) {
    if (!FFetched) {
        QEventLoop loop;
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        FWaiting = &loop;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        FWaiting = nullptr;
    }
    FArmed = false;
    return FFetched;
}

void TPortalClipboard::Done(uint serial, bool success) {
    QDBusMessage done =
        QDBusMessage::createMethodCall(kService, kObject, kClipboard, QStringLiteral("SelectionWriteDone"));
    done << QVariant::fromValue(QDBusObjectPath(FSession)) << serial << success;
    FKeys.Bus().call(done, QDBus::NoBlock);
}

bool TPortalClipboard::Hand(uint serial, const std::string& data) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kObject, kClipboard, QStringLiteral("SelectionWrite"));
    call << QVariant::fromValue(QDBusObjectPath(FSession)) << serial;
    QDBusUnixFileDescriptor descriptor;
    {
        const QDBusReply<QDBusUnixFileDescriptor> reply =
            FKeys.Bus().call(call, QDBus::Block, kCallTimeoutMs);
        if (!reply.isValid() || !reply.value().isValid()) {
            return false;
        }
        descriptor = reply.value();
    }
    // Our own copy of the descriptor, closed when written: the portal reads to its end.
    const int fd = ::dup(descriptor.fileDescriptor());
    descriptor = QDBusUnixFileDescriptor();
    if (fd < 0) {
        return false;
    }
    bool written = MakeNonBlocking(fd);
    const TClock::time_point deadline = TClock::now() + FOptions.TransferLimit;
    std::size_t offset = 0;
    while (written) {
        const TPipeWrite result = WriteToPipe(fd, data, offset);
        if (result == TPipeWrite::pwDone) {
            break;
        }
        pollfd wait{fd, POLLOUT, 0};
        const int left = MillisecondsLeft(deadline);
        written = result == TPipeWrite::pwPending && left > 0 && ::poll(&wait, 1, left) > 0;
    }
    ::close(fd);
    return written;
}

void TPortalClipboard::OnSelectionTransfer(const QDBusObjectPath& session, const QString& mimeType,
                                           uint serial) {
    if (FSession.isEmpty() || session.path() != FSession) {
        return; // another session's transfer
    }
    const std::string mime = mimeType.toStdString();
    const std::string* data = nullptr;
    bool fetch = false;
    static const std::string kSecret(kPasswordHintSecret);
    if (FServingRestored) {
        for (const TClipboardFormat& format : FRestored.Formats) {
            if (format.MimeType == mime) {
                data = &format.Data;
                break;
            }
        }
    } else if (FOwning) {
        switch (ChoosePortalTransfer(mime, FConcealed)) {
        case TPortalTransfer::ptText:
            data = &FText;
            fetch = true;
            break;
        case TPortalTransfer::ptHint:
            data = &kSecret;
            break;
        case TPortalTransfer::ptRefuse:
            break;
        }
    }
    const bool success = data != nullptr && Hand(serial, *data);
    Done(serial, success);
    if (success && fetch) {
        ++FFetchesSinceOffer;
        if (FArmed) {
            FFetched = true;
            if (FWaiting != nullptr) {
                FWaiting->quit();
            }
        }
    }
}

void TPortalClipboard::OnSelectionOwnerChanged(const QDBusObjectPath& session, const QVariantMap& options) {
    if (session.path() != FKeys.SessionPath()) {
        return;
    }
    const bool ours = options.value(QStringLiteral("session_is_owner")).toBool();
    if (!ours) {
        FOwning = false;
        FServingRestored = false;
        FAnnounced = options.value(QStringLiteral("mime_types")).toStringList();
        FAnnouncedSession = session.path();
    }
}

bool TPortalClipboard::ReadClipboard(TClipboardContents& contents, std::string& error) {
    WipeContents(contents);
    error.clear();
    if (!Available()) {
        error = LocalizedText(ltErrorClipboardRestoreUnavailable);
        return false;
    }
    // Announcements that have arrived by now tell what the clipboard holds.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (FOwning && FSession == FKeys.SessionPath()) {
        // Still our own: what we serve is what it holds.
        if (FServingRestored) {
            contents = FRestored;
        } else {
            for (const std::string& type : PortalTextMimeTypes(false)) {
                contents.Formats.push_back(TClipboardFormat{type, FText});
            }
        }
        return true;
    }
    if (FAnnouncedSession.isEmpty() || FAnnouncedSession != FKeys.SessionPath()) {
        // The portal has not said what the clipboard holds since the session began.
        error = LocalizedText(ltErrorClipboardRestoreUnavailable);
        return false;
    }
    const QString session = FKeys.SessionPath();
    for (const QString& type : FAnnounced) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kObject, kClipboard, QStringLiteral("SelectionRead"));
        call << QVariant::fromValue(QDBusObjectPath(session)) << type;
        const QDBusReply<QDBusUnixFileDescriptor> reply =
            FKeys.Bus().call(call, QDBus::Block, kCallTimeoutMs);
        if (!reply.isValid() || !reply.value().isValid()) {
            continue; // a type the owner lists but does not give
        }
        std::string data;
        if (!ReadAll(reply.value().fileDescriptor(), TClock::now() + FOptions.TransferLimit, data)) {
            WipeContents(contents);
            error = FormatText(LocalizedText(ltErrorClipboardReadTimedOut),
                               {std::to_string(FOptions.TransferLimit.count())});
            return false;
        }
        contents.Formats.push_back(TClipboardFormat{type.toStdString(), std::move(data)});
    }
    return true;
}

TClipboardRestore TPortalClipboard::RestoreClipboard(const TClipboardContents& contents, std::string& error) {
    error.clear();
    // An announcement of another owner may be waiting.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!FOwning || FSession != FKeys.SessionPath()) {
        return TClipboardRestore::crChanged;
    }
    FArmed = false;
    Wipe();
    QStringList types;
    for (const TClipboardFormat& format : contents.Formats) {
        types << QString::fromStdString(format.MimeType);
    }
    FRestored = contents;
    FServingRestored = true;
    // An empty list: we hold nothing, as the clipboard held nothing before.
    if (!Announce(types, error)) {
        FServingRestored = false;
        WipeContents(FRestored);
        return TClipboardRestore::crFailed;
    }
    return TClipboardRestore::crRestored;
}

TPortalRouteClipboard::TPortalRouteClipboard(TPortalKeySender& keys)
    : TPortalRouteClipboard(keys, TX11ClipboardOwner::TOptions{}, TPortalClipboard::TOptions{}) {}

TPortalRouteClipboard::TPortalRouteClipboard(TPortalKeySender& keys, TX11ClipboardOwner::TOptions x11Options,
                                             TPortalClipboard::TOptions portalOptions)
    : FPortal(std::make_unique<TPortalClipboard>(keys, portalOptions)),
      FX11(std::make_unique<TX11ClipboardOwner>(x11Options)) {}

TWaylandClipboardOwner& TPortalRouteClipboard::Chosen() {
    if (FActive == nullptr) {
        FActive = FPortal->Available() ? static_cast<TWaylandClipboardOwner*>(FPortal.get()) : FX11.get();
    }
    return *FActive;
}

bool TPortalRouteClipboard::Offer(const std::string& text, std::string& error) {
    return OfferMarked(text, TClipboardMarks{}, error);
}

bool TPortalRouteClipboard::OfferMarked(const std::string& text, const TClipboardMarks& marks,
                                        std::string& error) {
    // Chosen per scan: the grant may have come (or gone) since the last one.
    FActive = FPortal->Available() && !marks.AlsoPrimary ? static_cast<TWaylandClipboardOwner*>(FPortal.get())
                                                         : FX11.get();
    return FActive->OfferMarked(text, marks, error);
}

void TPortalRouteClipboard::ArmFetchWatch() {
    Chosen().ArmFetchWatch();
}

bool TPortalRouteClipboard::WaitForFetch(std::chrono::milliseconds limit) {
    return Chosen().WaitForFetch(limit);
}

bool TPortalRouteClipboard::ReadClipboard(TClipboardContents& contents, std::string& error) {
    // Before the scan's offer: read where the scan is about to go.
    return (FPortal->Available() ? static_cast<TWaylandClipboardOwner&>(*FPortal) : *FX11)
        .ReadClipboard(contents, error);
}

TClipboardRestore TPortalRouteClipboard::RestoreClipboard(const TClipboardContents& contents,
                                                          std::string& error) {
    return Chosen().RestoreClipboard(contents, error);
}

} // namespace qv
