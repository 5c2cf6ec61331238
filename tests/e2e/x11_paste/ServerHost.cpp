// The server as the end-to-end tests run it: the window class of Quorvane_Server with the backend
// of this platform (X11 on the display it is started on), the real listener, discovery responder and
// security file in $HOME. Its window stays hidden, as in the tray, so that it never takes the focus
// from the application the scans go to. It speaks over stdin and stdout, one line each:
//   READY <port>          start-up has run; the port the listener took
//   LOG <hex>             each line the log gains, time stamp included (hex of UTF-8)
//   PAIR                  Add Device: opens a pairing window; answers PAYLOAD <text of its QR code>
//   CLIP                  answers CLIP <hex of the clipboard text, as this process sees it>
//   QUIT
// Option: --tcp-port=N, the port the listener tries first (for a caller that restarts the host and
// needs the same port each time). Without it, and always for discovery, ports the system picks
// (READY tells the listener's), so that hosts started side by side never meet on a port.
#include <QApplication>
#include <QClipboard>

#include <cstdio>
#include <string>

#include "uChildProcess.h"
#include "uMain.h"
#include "uProgramLines.h"
#include "uStdinLines.h"

namespace {

using qv::test::Say;

void SayLog(const QString& line) {
    Say("LOG " + qv::test::ToHex(line.toStdString()));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    qv::TServerOptions options;
    options.TcpPort = 0;
    options.DiscoveryPort = 0;
    for (const QString& arg : app.arguments()) {
        if (arg.startsWith("--tcp-port=")) {
            options.TcpPort = arg.section('=', 1).toInt();
        }
    }
    // Nothing leaves the machine: no update check.
    options.Arguments = {"--update-manifest="};
    options.SystemTrayAvailable = true;
    // The phones of a test connect over loopback: the pairing code names 127.0.0.1, whatever
    // address this machine has on its network.
    options.LocalAddressLookup = [](std::string& address, std::string&) {
        address = "127.0.0.1";
        return true;
    };

    qv::TForm1 form(options);
    // Start-up has logged before anyone could listen; those lines first, then each new one.
    for (const std::string& line : form.LogLines()) {
        SayLog(QString::fromStdString(line));
    }
    QObject::connect(&form, &qv::TForm1::LogLineAppended, &SayLog);

    qv::test::TStdinLines stdinLines([&](const std::string& command) {
        if (command == "PAIR") {
            form.OpenPairingWindow();
            Say("PAYLOAD " + form.Link()->PairingPayloadText());
        } else if (command == "CLIP") {
            Say("CLIP " + qv::test::ToHex(QGuiApplication::clipboard()->text().toStdString()));
        } else if (command == "QUIT") {
            QCoreApplication::quit();
        } else {
            Say("UNKNOWN");
        }
    });
    Say("READY " + std::to_string(form.ServerPort()));
    return qv::RunUntilExit(form);
}
