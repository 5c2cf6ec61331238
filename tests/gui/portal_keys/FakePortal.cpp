// A RemoteDesktop portal of the test's own on a private session bus: the documented calls and their
// Request/Response pattern, with the portal version and the answers the test picks, so that the
// versions and answers this machine's portal cannot give (a kept grant, a refused token) are tried.
// It writes one line per call it gets:
//   SELECT types=<u> persist=<u|-> token=<s|->   START token-used=<0|1>   KEY <keysym hex> <state>
//   REQUEST-CLIPBOARD   SELECTION <mime,mime,...|->   WRITTEN <serial> <mime> <success> <data hex|->
//   READ <mime>
// and reads commands on stdin: CLOSE ends the last session (Session::Closed); TRANSFER <mime> asks
// the session for its clipboard in that type, as a program reading it would (SelectionTransfer);
// OWNER <mime>=<hex>,... makes another program the clipboard's owner with those contents
// (SelectionOwnerChanged), which SelectionRead then hands out; MARK is answered MARK, after
// everything before it.
// Options: --version=N (default 1), --start-answer=N (Start's response code, default 0),
//          --refuse-token=S (Start answers 2 when SelectDevices carried S), --devices=N (default 1),
//          --clipboard=N (the Clipboard interface's version; default 0: none),
//          --clipboard-grant=0|1 (whether Start gives a session that asked the clipboard; default 1),
//          --fetch-on-paste=MIME (the focused program fetches that type when v or Insert goes down).
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

void Say(const QString& line) {
    std::fputs((line + "\n").toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString SenderPart(const QString& unique) {
    return unique.mid(1).replace('.', '_');
}

QString Hex(const QByteArray& bytes) {
    return bytes.isEmpty() ? QString("-") : QString::fromLatin1(bytes.toHex());
}

// One transfer of the session's clipboard to a reader: the read end of the pipe the session writes.
struct TTransfer {
    QString Mime;
    int Fd = -1;
    QByteArray Data;
    std::unique_ptr<QSocketNotifier> Notifier;
    // Reads what has come; true at the end of the data (or an error).
    bool Pump() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(Fd, buffer, sizeof buffer);
            if (n > 0) {
                Data.append(buffer, static_cast<int>(n));
                continue;
            }
            return n == 0 || (errno != EAGAIN && errno != EINTR);
        }
    }
};

class TFakePortal final : public QDBusVirtualObject {
public:
    uint Version = 1;
    uint StartAnswer = 0;
    uint Devices = 1;
    uint ClipboardVersion = 0;
    bool ClipboardGrant = true;
    QString FetchOnPaste;
    QString RefuseToken;
    QString LastSession;
    std::map<QString, QByteArray> OtherOwner; // the clipboard of another program, by type

    void Transfer(const QDBusConnection& connection, const QString& mime) {
        QDBusMessage signal = QDBusMessage::createSignal(
            "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Clipboard", "SelectionTransfer");
        signal << QVariant::fromValue(QDBusObjectPath(LastSession)) << mime << ++FSerial;
        FMimes[FSerial] = mime;
        QDBusConnection(connection).send(signal);
    }

    void OwnerChanged(const QDBusConnection& connection, const QStringList& mimes, bool ours) {
        QDBusMessage signal = QDBusMessage::createSignal(
            "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Clipboard", "SelectionOwnerChanged");
        QVariantMap options;
        options.insert("mime_types", mimes);
        options.insert("session_is_owner", ours);
        signal << QVariant::fromValue(QDBusObjectPath(LastSession)) << options;
        QDBusConnection(connection).send(signal);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (message.interface() == "org.freedesktop.DBus.Properties" && member == "Get") {
            const QString interface = args.value(0).toString();
            if (interface == "org.freedesktop.portal.Clipboard" && ClipboardVersion != 0) {
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(ClipboardVersion))));
                return true;
            }
            if (interface != "org.freedesktop.portal.RemoteDesktop") {
                connection.send(message.createErrorReply(QDBusError::UnknownInterface, "no such interface"));
                return true;
            }
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(Version))));
            return true;
        }
        if (message.interface() == "org.freedesktop.portal.Clipboard" && ClipboardVersion != 0) {
            return HandleClipboard(message, connection);
        }
        if (message.interface() == "org.freedesktop.portal.Session" && member == "Close") {
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() != "org.freedesktop.portal.RemoteDesktop") {
            return false;
        }
        const QString sender = SenderPart(message.service());
        if (member == "NotifyKeyboardKeysym") {
            const int keysym = args.value(2).toInt();
            const uint state = args.value(3).toUInt();
            Say(QString("KEY %1 %2").arg(keysym, 0, 16).arg(state));
            connection.send(message.createReply());
            // The focused program pastes on the key, and fetches the clipboard.
            if (state == 1 && (keysym == 0x76 || keysym == 0xff63) && !FetchOnPaste.isEmpty() &&
                FSelectionSet) {
                Transfer(connection, FetchOnPaste);
            }
            return true;
        }
        const QVariantMap options = qdbus_cast<QVariantMap>(args.last());
        const QString request = "/org/freedesktop/portal/desktop/request/" + sender + "/" +
                                options.value("handle_token").toString();
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        uint response = 0;
        QVariantMap results;
        if (member == "CreateSession") {
            LastSession = "/org/freedesktop/portal/desktop/session/" + sender + "/" +
                          options.value("session_handle_token").toString();
            results.insert("session_handle", LastSession);
        } else if (member == "SelectDevices") {
            FUsedToken = options.value("restore_token").toString();
            Say(QString("SELECT types=%1 persist=%2 token=%3")
                    .arg(options.value("types").toUInt())
                    .arg(options.contains("persist_mode")
                             ? QString::number(options.value("persist_mode").toUInt())
                             : QString("-"))
                    .arg(options.contains("restore_token") ? FUsedToken : QString("-")));
        } else if (member == "Start") {
            Say(QString("START token-used=%1").arg(FUsedToken.isEmpty() ? 0 : 1));
            response = !RefuseToken.isEmpty() && FUsedToken == RefuseToken ? 2 : StartAnswer;
            if (response == 0) {
                results.insert("devices", Devices);
                if (FClipboardRequested) {
                    results.insert("clipboard_enabled", ClipboardGrant);
                }
                // Handed out whatever the version: an older client must not keep it.
                results.insert("restore_token", QString("token-%1").arg(++FGrants));
            }
        } else {
            return false;
        }
        QDBusMessage answer =
            QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
        answer << response << results;
        // The answer comes after the reply, as from a real portal; the client has subscribed before.
        QTimer::singleShot(0, [connection, answer] { QDBusConnection(connection).send(answer); });
        return true;
    }

private:
    bool HandleClipboard(const QDBusMessage& message, const QDBusConnection& connection) {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (member == "RequestClipboard") {
            FClipboardRequested = true;
            Say("REQUEST-CLIPBOARD");
            connection.send(message.createReply());
            return true;
        }
        if (member == "SetSelection") {
            const QVariantMap options = qdbus_cast<QVariantMap>(args.value(1));
            const QStringList mimes = options.value("mime_types").toStringList();
            FSelectionSet = !mimes.isEmpty();
            Say("SELECTION " + (mimes.isEmpty() ? QString("-") : mimes.join(',')));
            connection.send(message.createReply());
            OwnerChanged(connection, mimes, true);
            return true;
        }
        if (member == "SelectionWrite") {
            const uint serial = args.value(1).toUInt();
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
                connection.send(message.createErrorReply(QDBusError::Failed, "no pipe"));
                return true;
            }
            auto transfer = std::make_unique<TTransfer>();
            transfer->Mime = FMimes[serial];
            transfer->Fd = ends[0];
            transfer->Notifier = std::make_unique<QSocketNotifier>(ends[0], QSocketNotifier::Read);
            TTransfer* raw = transfer.get();
            QObject::connect(raw->Notifier.get(), &QSocketNotifier::activated, [raw] {
                if (raw->Pump()) {
                    raw->Notifier->setEnabled(false);
                }
            });
            FTransfers[serial] = std::move(transfer);
            connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
            ::close(ends[1]);
            return true;
        }
        if (member == "SelectionWriteDone") {
            const uint serial = args.value(1).toUInt();
            const bool success = args.value(2).toBool();
            connection.send(message.createReply());
            QByteArray data;
            const auto found = FTransfers.find(serial);
            if (found != FTransfers.end()) {
                // The writer has closed its end by now: what is left comes at once.
                TTransfer& transfer = *found->second;
                pollfd wait{transfer.Fd, POLLIN, 0};
                while (!transfer.Pump() && ::poll(&wait, 1, 2000) > 0) {
                }
                data = transfer.Data;
                ::close(transfer.Fd);
                FTransfers.erase(found);
            }
            Say(QString("WRITTEN %1 %2 %3 %4")
                    .arg(serial)
                    .arg(FMimes[serial])
                    .arg(success ? 1 : 0)
                    .arg(Hex(data)));
            return true;
        }
        if (member == "SelectionRead") {
            const QString mime = args.value(1).toString();
            Say("READ " + mime);
            const auto found = OtherOwner.find(mime);
            int ends[2];
            if (found == OtherOwner.end() || ::pipe2(ends, O_CLOEXEC) != 0) {
                connection.send(message.createErrorReply(QDBusError::Failed, "no such type"));
                return true;
            }
            // Small contents only: they fit the pipe, written before the reader has it.
            const ssize_t written = ::write(ends[1], found->second.constData(), found->second.size());
            ::close(ends[1]);
            if (written != found->second.size()) {
                ::close(ends[0]);
                connection.send(message.createErrorReply(QDBusError::Failed, "too large for the fake"));
                return true;
            }
            connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[0]))));
            ::close(ends[0]);
            return true;
        }
        return false;
    }

    QString FUsedToken;
    int FGrants = 0;
    bool FClipboardRequested = false;
    bool FSelectionSet = false;
    uint FSerial = 0;
    std::map<uint, QString> FMimes;
    std::map<uint, std::unique_ptr<TTransfer>> FTransfers;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TFakePortal portal;
    for (const QString& arg : app.arguments()) {
        const QString value = arg.section('=', 1);
        if (arg.startsWith("--version=")) {
            portal.Version = value.toUInt();
        } else if (arg.startsWith("--start-answer=")) {
            portal.StartAnswer = value.toUInt();
        } else if (arg.startsWith("--refuse-token=")) {
            portal.RefuseToken = value;
        } else if (arg.startsWith("--devices=")) {
            portal.Devices = value.toUInt();
        } else if (arg.startsWith("--clipboard=")) {
            portal.ClipboardVersion = value.toUInt();
        } else if (arg.startsWith("--clipboard-grant=")) {
            portal.ClipboardGrant = value.toUInt() != 0;
        } else if (arg.startsWith("--fetch-on-paste=")) {
            portal.FetchOnPaste = value;
        }
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::SubPath) ||
        !bus.registerService("org.freedesktop.portal.Desktop")) {
        Say("FAILED " + bus.lastError().message());
        return 1;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending; // a line may come in parts
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[65536];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<int>(n));
        while (pending.contains('\n')) {
            const int end = static_cast<int>(pending.indexOf('\n'));
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (command.startsWith("TRANSFER ")) {
                portal.Transfer(bus, QString::fromUtf8(command.mid(9)));
            } else if (command.startsWith("OWNER ")) {
                portal.OtherOwner.clear();
                QStringList mimes;
                for (const QByteArray& entry : command.mid(6).split(',')) {
                    // A type may hold '=' itself (text/plain;charset=utf-8); the hex never does.
                    const qsizetype equals = entry.lastIndexOf('=');
                    const QByteArray mime = entry.left(equals);
                    portal.OtherOwner[QString::fromUtf8(mime)] = QByteArray::fromHex(entry.mid(equals + 1));
                    mimes << QString::fromUtf8(mime);
                }
                portal.OwnerChanged(bus, mimes, false);
                Say("OWNED");
            } else if (command.startsWith("MARK")) {
                Say("MARK"); // everything before it has been answered
            } else if (command.startsWith("CLOSE")) {
                QDBusMessage closed = QDBusMessage::createSignal(portal.LastSession,
                                                                 "org.freedesktop.portal.Session", "Closed");
                closed << QVariantMap();
                bus.send(closed);
                Say("CLOSED");
            }
        }
    });
    Say("READY");
    return app.exec();
}
