// A RemoteDesktop portal of the test's own on a private session bus: the documented calls and their
// Request/Response pattern, with the portal version and the answers the test picks, so that the
// versions and answers this machine's portal cannot give (a kept grant, a refused token) are tried.
// It writes one line per call it gets:
//   SELECT types=<u> persist=<u|-> token=<s|->   START token-used=<0|1>   KEY <keysym hex> <state>
// and reads commands on stdin: CLOSE ends the last session (Session::Closed).
// Options: --version=N (default 1), --start-answer=N (Start's response code, default 0),
//          --refuse-token=S (Start answers 2 when SelectDevices carried S), --devices=N (default 1).
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

void Say(const QString& line) {
    std::fputs((line + "\n").toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString SenderPart(const QString& unique) {
    return unique.mid(1).replace('.', '_');
}

class TFakePortal final : public QDBusVirtualObject {
public:
    uint Version = 1;
    uint StartAnswer = 0;
    uint Devices = 1;
    QString RefuseToken;
    QString LastSession;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (message.interface() == "org.freedesktop.DBus.Properties" && member == "Get") {
            if (args.value(0).toString() != "org.freedesktop.portal.RemoteDesktop") {
                connection.send(message.createErrorReply(QDBusError::UnknownInterface, "no such interface"));
                return true;
            }
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(Version))));
            return true;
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
            Say(QString("KEY %1 %2").arg(args.value(2).toInt(), 0, 16).arg(args.value(3).toUInt()));
            connection.send(message.createReply());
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
    QString FUsedToken;
    int FGrants = 0;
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
        }
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::SubPath) ||
        !bus.registerService("org.freedesktop.portal.Desktop")) {
        Say("FAILED " + bus.lastError().message());
        return 1;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        if (QByteArray(buffer, static_cast<int>(n)).startsWith("CLOSE")) {
            QDBusMessage closed =
                QDBusMessage::createSignal(portal.LastSession, "org.freedesktop.portal.Session", "Closed");
            closed << QVariantMap();
            bus.send(closed);
            Say("CLOSED");
        }
    });
    Say("READY");
    return app.exec();
}
