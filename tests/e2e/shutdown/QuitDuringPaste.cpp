// A server told to exit while a scan's paste waits in a nested event loop, as the X11 backend waits
// for the target application to fetch the clipboard. A phone (the qv-phone core, on a thread of
// this program) sends the scan over 127.0.0.1; the moment the paste's loop runs, the tray's exit
// entry is triggered. The test that runs this program checks that it then ends promptly.
//
// The listener and the discovery responder take ports the system picks; READY names the listener's.
// Options:
//   --about-to-quit-at-once the exit also emits aboutToQuit right away, inside the nested loop, as
//                           Qt 6.5 and later do (Qt 6.4 emits it once the outermost loop returned)
// Prints, one line each: READY <port>, PASTING, ENDED <phone outcome code>.
#include "uMain.h"
#include "uPairingStore.h"
#include "uPhoneClient.h"
#include "uPlatformInput.h"
#include "uPlatformShell.h"
#include "uProgramLines.h"
#include "uTcpLineTransport.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <future>
#include <string>

namespace {

using qv::test::Say;

// The paste waits in a loop of its own until something ends it: here, the exit.
class TNestedLoopInput final : public qv::TPlatformInput {
public:
    explicit TNestedLoopInput(std::function<void()> exitWhilePasting) : FExit(std::move(exitWhilePasting)) {}

    bool SetClipboardText(const std::string&, std::string& error) override {
        error.clear();
        return true;
    }
    bool PasteAndSubmit(const std::string&, std::string& error) override {
        error.clear();
        Say("PASTING");
        QEventLoop loop;
        QTimer::singleShot(0, FExit);
        // A bound, so that a loop the exit does not end fails the test instead of hanging it.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        return true;
    }
    bool CheckAccessibilityPermission(bool, std::string& hint) override {
        hint.clear();
        return true;
    }
    std::string PlatformInputHint() override { return {}; }

private:
    std::function<void()> FExit;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    bool aboutToQuitAtOnce = false;
    qv::TServerOptions options;
    for (const QString& arg : QCoreApplication::arguments()) {
        if (arg == "--about-to-quit-at-once") {
            aboutToQuitAtOnce = true;
        }
    }
    options.TcpPort = 0;
    options.DiscoveryPort = 0;
    options.Arguments = {"--update-manifest="};
    options.SystemTrayAvailable = true;
    qv::TForm1* window = nullptr;
    options.PlatformInput = std::make_shared<TNestedLoopInput>([&window, aboutToQuitAtOnce] {
        window->PlatformShell()->ExitMenuItem()->trigger();
        if (aboutToQuitAtOnce) {
            QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection);
        }
    });

    qv::TForm1 form(options);
    window = &form;
    qv::TPhoneState phone;
    phone.ServerId = form.PairingStore()->ServerId();
    phone.Host = "127.0.0.1";
    phone.Port = form.ServerPort();
    phone.DeviceId = "quitting-phone-1";
    phone.DeviceName = "Phone";
    phone.SecretHex = std::string(64, 'd');
    form.PairingStore()->AddOrReplaceDevice(phone.DeviceId, phone.DeviceName, phone.SecretHex);
    Say("READY " + std::to_string(form.ServerPort()));

    std::future<qv::TPhoneOutcome> scan = std::async(std::launch::async, [phone] {
        std::string error;
        auto transport = qv::TTcpLineTransport::Connect(phone.Host, phone.Port, 20000, error);
        if (!transport) {
            return qv::TPhoneOutcome::Failure(qv::pxNetwork, error);
        }
        std::int64_t sent = 0;
        return qv::SendScan(
            *transport, phone, "4006381333931", "ENTER",
            [](std::int64_t& next, std::string&) {
                next = 1;
                return true;
            },
            sent);
    });
    const int code = qv::RunUntilExit(form);
    Say("ENDED " + std::to_string(qv::ExitCodeOf(scan.get().Code)));
    return code;
}
