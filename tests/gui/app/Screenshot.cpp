// Renders the main window in each language, with the log collapsed and expanded, to PNG files:
//   qv_app_screenshot [--pairing | --windows] <output folder>
// With --pairing it renders, instead, the window with a pairing code shown (window-<language>-pairing.png);
// with --windows the scan history with a few scans (history-<language>.png) and the settings
// (settings-<language>.png).
// Each picture comes from a fresh server in a temporary home folder, with the language file set.
// The pictures show the window as a desktop with a tray sees it.
#include "uHistoryWindow.h"
#include "uLocalization.h"
#include "uMain.h"
#include "uRecordingPlatformInput.h"
#include "uSettingsWindow.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPixmap>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Runs the event loop for a moment: the queued start-up steps, and a result a worker hands back.
void Settle(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

enum class TPicture { tpWindow, tpHistory, tpSettings };

qv::TScan SampleScan(const char* text, const char* action, const char* device) {
    qv::TScan scan;
    scan.Text = qv::TSecretText(std::string(text));
    scan.Action = action;
    scan.DeviceName = device;
    scan.PeerAddress = "192.168.1.31";
    return scan;
}

bool Render(const QString& folder, const char* code, const QString& name, bool expanded, bool pairing,
            TPicture picture = TPicture::tpWindow) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    QFile language(QDir(home.path()).filePath(QStringLiteral(".quorvane_server.ini")));
    if (!language.open(QIODevice::WriteOnly)) {
        return false;
    }
    language.write(QByteArray("[General]\nLanguage=") + code + "\n");
    if (picture != TPicture::tpWindow) {
        // Rules as a user with a remote desktop and a virtual machine would have them.
        language.write("\n[Application org.remmina.Remmina]\nPasteKeys=type\n\n"
                       "[Application VirtualBox Machine]\nPasteKeys=type\n");
    }
    language.close();

    qv::TServerOptions options;
    // Ports of its own, so that a server already running here changes nothing in the picture.
    options.TcpPort = 38888;
    options.DiscoveryPort = 38889;
    options.SystemTrayAvailable = true;
    options.Arguments = {"--update-manifest="};
    // The address a phone on a home network would be offered, whatever this machine has.
    options.LocalAddressLookup = [](std::string& address, std::string&) {
        address = "192.168.1.20";
        return true;
    };
    const auto input = std::make_shared<qv::TRecordingPlatformInput>();
    if (picture != TPicture::tpWindow) {
        // Scans are recorded, never typed into this machine.
        options.PlatformInput = input;
    }
    qv::TForm1 form(options);
    form.show();
    // Let the queued start-up steps run.
    Settle(300);
    if (pairing) {
        form.btn_pair_deviceClick();
        // The card's controls slide aside in a quarter of a second.
        Settle(600);
    }
    if (expanded) {
        form.btn_toggle_logClick();
        Settle(50);
    }
    QWidget* shown = &form;
    if (picture == TPicture::tpHistory) {
        input->SetFocusedApplicationId("libreoffice-calc");
        form.ProcessReceivedScan(SampleScan("4006381333931", "ENTER", "Warehouse phone"));
        form.ProcessReceivedScan(SampleScan("]d2010950123456789\x1D"
                                            "21ABC123",
                                            "TAB", "Warehouse phone"));
        input->SetFocusedApplicationId("org.remmina.Remmina");
        form.ProcessReceivedScan(SampleScan("https://example.com/item/42", "NONE", "Desk phone"));
        form.OpenHistoryWindow();
        form.HistoryWindow()->tbl_history->selectRow(1);
        shown = form.HistoryWindow();
    } else if (picture == TPicture::tpSettings) {
        // The terminal that took the last scan is offered for a rule of its own.
        input->SetFocusedApplicationId("kitty");
        form.ProcessReceivedScan(SampleScan("4006381333931", "ENTER", "Warehouse phone"));
        form.OpenSettingsWindow();
        shown = form.SettingsWindow();
    }
    Settle(50);
    const QString path = QDir(folder).filePath(name);
    if (!shown->grab().save(path, "PNG")) {
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    const bool pairing = arguments.removeAll(QStringLiteral("--pairing")) > 0;
    const bool windows = arguments.removeAll(QStringLiteral("--windows")) > 0;
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: qv_app_screenshot [--pairing | --windows] <output folder>\n");
        return 2;
    }
    struct TLanguage {
        const char* code;
        const char* tag;
    };
    const TLanguage languages[] = {{"zh-TW", "zh-TW"}, {"en", "en"}, {"ja", "ja"}};
    for (const TLanguage& language : languages) {
        const QString base = QStringLiteral("window-%1").arg(QLatin1String(language.tag));
        const QString tag = QLatin1String(language.tag);
        const bool rendered =
            windows ? Render(arguments[1], language.code, QStringLiteral("history-%1.png").arg(tag), false,
                             false, TPicture::tpHistory) &&
                          Render(arguments[1], language.code, QStringLiteral("settings-%1.png").arg(tag),
                                 false, false, TPicture::tpSettings)
            : pairing
                ? Render(arguments[1], language.code, base + QStringLiteral("-pairing.png"), false, true)
                : Render(arguments[1], language.code, base + QStringLiteral(".png"), false, false) &&
                      Render(arguments[1], language.code, base + QStringLiteral("-log.png"), true, false);
        if (!rendered) {
            std::fprintf(stderr, "could not render %s\n", language.tag);
            return 1;
        }
    }
    return 0;
}
