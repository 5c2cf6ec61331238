// The server as the end-to-end tests run it: the window class of Quorvane_Server with the backend
// of this platform (X11 on the display it is started on), the real listener, discovery responder and
// security file in $HOME. Its window stays hidden, as in the tray, so that it never takes the focus
// from the application the scans go to. It speaks over stdin and stdout, one line each:
//   READY <port>          start-up has run; the port the listener took
//   LOG <hex>             each line the log gains, time stamp included (hex of UTF-8)
//   PAIR                  Add Device: opens a pairing window; answers PAYLOAD <text of its QR code>
//   CLIP                  answers CLIP <hex of the clipboard text, as this process sees it>
//   QUIT
// Options: --tcp-port=N and --discovery-port=N, the ports the server tries first.
#include <QApplication>
#include <QClipboard>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "uChildProcess.h"
#include "uMain.h"

namespace {

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void SayLog(const QString& line) {
    Say("LOG " + qv::test::ToHex(line.toStdString()));
}

// The phones of a test connect over loopback: the pairing code names 127.0.0.1, whatever address
// this machine has on its network.
class TServerHostForm : public qv::TForm1 {
public:
    using TForm1::TForm1;
    std::string OpenLoopbackPairingWindow() {
        FIPAddress = "127.0.0.1";
        OpenPairingWindow();
        return PairingPayloadText();
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    qv::TServerOptions options;
    for (const QString& arg : app.arguments()) {
        if (arg.startsWith("--tcp-port=")) {
            options.tcpPort = arg.section('=', 1).toInt();
        } else if (arg.startsWith("--discovery-port=")) {
            options.discoveryPort = arg.section('=', 1).toInt();
        }
    }
    // Nothing leaves the machine: no update check.
    options.arguments = {"--update-manifest="};
    options.systemTrayAvailable = true;

    TServerHostForm form(options);
    // Start-up has logged before anyone could listen; those lines first, then each new one.
    for (const std::string& line : form.LogLines()) {
        SayLog(QString::fromStdString(line));
    }
    QObject::connect(&form, &qv::TForm1::LogLineAppended, &SayLog);

    std::string buffer;
    QSocketNotifier stdinNotifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinNotifier, &QSocketNotifier::activated, [&] {
        char chunk[4096];
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            app.quit();
            return;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t lf;
        while ((lf = buffer.find('\n')) != std::string::npos) {
            const std::string command = buffer.substr(0, lf);
            buffer.erase(0, lf + 1);
            if (command == "PAIR") {
                Say("PAYLOAD " + form.OpenLoopbackPairingWindow());
            } else if (command == "CLIP") {
                Say("CLIP " + qv::test::ToHex(QGuiApplication::clipboard()->text().toStdString()));
            } else if (command == "QUIT") {
                app.quit();
            } else {
                Say("UNKNOWN");
            }
        }
    });
    Say("READY " + std::to_string(form.ServerPort()));
    return QApplication::exec();
}
