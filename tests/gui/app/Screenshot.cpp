// Renders the main window in each language, with the log collapsed and expanded, to PNG files:
//   qv_app_screenshot <output folder>
// Each picture comes from a fresh server in a temporary home folder, with the language file set.
// The pictures show the window as a desktop with a tray sees it.
#include "uLocalization.h"
#include "uMain.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Runs the event loop for a moment: the queued start-up steps, and a result a worker hands back.
void Settle(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool Render(const QString& folder, const char* code, const QString& name, bool expanded) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    QFile language(QDir(home.path()).filePath(QStringLiteral(".quorvane_server.ini")));
    if (!language.open(QIODevice::WriteOnly)) {
        return false;
    }
    language.write(QByteArray("[General]\nLanguage=") + code + "\n");
    language.close();

    qv::TServerOptions options;
    // Ports of its own, so that a server already running here changes nothing in the picture.
    options.tcpPort = 38888;
    options.discoveryPort = 38889;
    options.systemTrayAvailable = true;
    options.arguments = {"--update-manifest="};
    qv::TForm1 form(options);
    form.show();
    // Let the queued start-up steps run.
    Settle(300);
    if (expanded) {
        form.btn_toggle_logClick();
        Settle(50);
    }
    const QString path = QDir(folder).filePath(name);
    if (!form.grab().save(path, "PNG")) {
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: qv_app_screenshot <output folder>\n");
        return 2;
    }
    struct TLanguage {
        const char* code;
        const char* tag;
    };
    const TLanguage languages[] = {{"zh-TW", "zh-TW"}, {"en", "en"}, {"ja", "ja"}};
    for (const TLanguage& language : languages) {
        const QString base = QStringLiteral("window-%1").arg(QLatin1String(language.tag));
        if (!Render(arguments[1], language.code, base + QStringLiteral(".png"), false) ||
            !Render(arguments[1], language.code, base + QStringLiteral("-log.png"), true)) {
            std::fprintf(stderr, "could not render %s\n", language.tag);
            return 1;
        }
    }
    return 0;
}
