// The tray shell on its own: the icon and its fallback, the menu, hiding and showing a window,
// opening addresses, and the login item written and recognised.
#include "uLocalization.h"
#include "uPlatformShell.h"
#include "uStartAtLogin.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <memory>

using namespace qv;

// Stands in for the browser: records what would have been opened.
class TUrlRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> FOpened;

public slots:
    void open(const QUrl& url) { FOpened.append(url); }
};

class ShellTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void iconFromFileOrGlyph_data();
    void iconFromFileOrGlyph();
    void menuEntriesFollowTheLanguage();
    void minimiseAndShow_data();
    void minimiseAndShow();
    void exitDetachesTheCloseHandlerFirst();
    void openUrl_data();
    void openUrl();
    void loginItemWrittenRecognisedAndRemoved();
    void launchAgentRecognisesItsBundleIgnoringCase_data();
    void launchAgentRecognisesItsBundleIgnoringCase();

private:
    std::unique_ptr<QTemporaryDir> FHome;
    TUrlRecorder FBrowser;
};

void ShellTest::initTestCase() {
    // No test may start a real browser.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &FBrowser, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &FBrowser, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &FBrowser, "open");
}

void ShellTest::cleanupTestCase() {
    for (const char* scheme : {"http", "https", "file"}) {
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    FHome.reset();
}

void ShellTest::init() {
    FHome = std::make_unique<QTemporaryDir>();
    qputenv("HOME", FHome->path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    SetCurrentLanguage(alTraditionalChinese);
    FBrowser.FOpened.clear();
}

void ShellTest::iconFromFileOrGlyph_data() {
    QTest::addColumn<QString>("path"); // empty: the built-in icon
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<int>("twinSize");       // 0: no "@2x" file beside it; -1: one that does not decode
    QTest::addColumn<QList<QSize>>("sizes"); // of the icon made from the file(s)
    const QList<QSize> both{QSize(18, 18), QSize(36, 36)};
    QTest::newRow("built-in") << QString() << QByteArray() << true << 0 << both;
    QTest::newRow("missing") << "missing.png" << QByteArray() << false << 0 << QList<QSize>();
    QTest::newRow("not an image") << "broken.png" << QByteArray("not a png at all") << false << 0
                                  << QList<QSize>();
    QTest::newRow("a file without its twin")
        << "own.png" << QByteArray("18") << true << 0 << QList<QSize>{QSize(18, 18)};
    QTest::newRow("a file and its twin") << "own.png" << QByteArray("18") << true << 36 << both;
    QTest::newRow("a twin that is no image")
        << "own.png" << QByteArray("18") << true << -1 << QList<QSize>{QSize(18, 18)};
}

void ShellTest::iconFromFileOrGlyph() {
    QFETCH(QString, path);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, fromFile);
    QFETCH(int, twinSize);
    QFETCH(QList<QSize>, sizes);
    // "18": a real image of 18 pixels square, as the menu bar's template is.
    const auto write = [](const QString& file, const QByteArray& content) {
        bool written = false;
        if (content == "18" || content == "36") {
            QImage image(content.toInt(), content.toInt(), QImage::Format_ARGB32);
            image.fill(Qt::black);
            written = image.save(file, "PNG");
        } else {
            QFile out(file);
            written = out.open(QIODevice::WriteOnly) && out.write(content) == content.size();
        }
        return written;
    };
    std::string iconPath;
    if (!path.isEmpty()) {
        const QString file = QDir(FHome->path()).filePath(path);
        iconPath = file.toStdString();
        if (!bytes.isEmpty()) {
            QVERIFY(write(file, bytes));
        }
        const QString twin = QDir(FHome->path()).filePath(QFileInfo(path).completeBaseName() + "@2x.png");
        if (twinSize != 0) {
            QVERIFY(write(twin, twinSize > 0 ? QByteArray::number(twinSize) : QByteArray("no image")));
        }
    }
    QWidget window;
    TPlatformShell shell(&window, {}, true, iconPath);
    shell.Initialize();
    QCOMPARE(shell.StatusIconFromFile(), fromFile);
    QVERIFY(!shell.StatusIcon().isNull());
    if (fromFile) {
        QList<QSize> got = shell.StatusIcon().availableSizes();
        std::sort(got.begin(), got.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
        QCOMPARE(got, sizes);
    }
    QVERIFY(!shell.StatusItem()->icon().isNull());
    QCOMPARE(shell.StatusItem()->toolTip(), QStringLiteral("Quorvane Server"));
    // Either way the menu works.
    QCOMPARE(shell.StatusMenu()->actions().size(), 2);
    QCOMPARE(shell.StatusItem()->contextMenu(), shell.StatusMenu());
}

void ShellTest::menuEntriesFollowTheLanguage() {
    QWidget window;
    TPlatformShell shell(&window, {}, true);
    shell.Initialize();
    QCOMPARE(shell.StatusMenu()->actions().at(0), shell.ShowMenuItem());
    QCOMPARE(shell.StatusMenu()->actions().at(1), shell.ExitMenuItem());
    QCOMPARE(shell.ShowMenuItem()->text(), QStringLiteral("開啟主視窗"));
    QCOMPARE(shell.ExitMenuItem()->text(), QStringLiteral("結束程式"));
    SetCurrentLanguage(alEnglish);
    shell.ApplyLanguage();
    QCOMPARE(shell.ShowMenuItem()->text(), QStringLiteral("Open Main Window"));
    QCOMPARE(shell.ExitMenuItem()->text(), QStringLiteral("Exit"));
    QCOMPARE(shell.StatusMenu()->title(), QStringLiteral("Quorvane Server"));
}

void ShellTest::minimiseAndShow_data() {
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("minimisedBefore");
    QTest::newRow("tray") << true << false;
    QTest::newRow("tray, minimised before") << true << true;
    QTest::newRow("no tray") << false << false;
}

void ShellTest::minimiseAndShow() {
    QFETCH(bool, tray);
    QFETCH(bool, minimisedBefore);
    QWidget window;
    window.show();
    if (minimisedBefore) {
        window.showMinimized();
    }
    TPlatformShell shell(&window, {}, tray);
    shell.Initialize();
    shell.MinimizeToSystemArea();
    if (tray) {
        QVERIFY(!window.isVisible());
    } else {
        QVERIFY(window.isVisible());
        QVERIFY(window.isMinimized());
    }
    shell.ShowMainWindow();
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());
}

void ShellTest::exitDetachesTheCloseHandlerFirst() {
    QWidget window;
    bool detached = false;
    bool quitSeenDetached = false;
    TPlatformShell shell(
        &window, [&] { detached = true; }, true);
    shell.Initialize();
    QTimer::singleShot(0, shell.ExitMenuItem(), &QAction::trigger);
    QTimer::singleShot(30000, qApp, [] { QCoreApplication::exit(99); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [&] { quitSeenDetached = detached; });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(detached);
    QVERIFY(quitSeenDetached);
}

void ShellTest::openUrl_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << "" << false << "URL is empty.";
    QTest::newRow("spaces only") << "  \t " << false << "URL is empty.";
    QTest::newRow("https") << "https://downloads.example/quorvane/1.0.4" << true << "";
    QTest::newRow("http in capitals") << "HTTP://downloads.example/q" << true << "";
    QTest::newRow("file") << "file:///etc/passwd" << false << "URL is invalid.";
    QTest::newRow("javascript") << "javascript:alert(1)" << false << "URL is invalid.";
    QTest::newRow("custom scheme") << "quorvane-update://run" << false << "URL is invalid.";
    QTest::newRow("no host") << "https://" << false << "URL is invalid.";
    QTest::newRow("not a url") << "https://exa mple.com/" << false << "URL is invalid.";
    QTest::newRow("leading space") << " https://downloads.example/" << false << "URL is invalid.";
}

void ShellTest::openUrl() {
    QFETCH(QString, url);
    QFETCH(bool, opened);
    QFETCH(QString, error);
    std::string reason = "stale";
    QCOMPARE(TPlatformShell::OpenURL(url.toStdString(), reason), opened);
    QCOMPARE(QString::fromStdString(reason), error);
    QCOMPARE(FBrowser.FOpened.size(), opened ? 1 : 0);
    if (opened) {
        QCOMPARE(FBrowser.FOpened.front(), QUrl(url));
    }
}

void ShellTest::loginItemWrittenRecognisedAndRemoved() {
    struct TCase {
        const char* name;
        QByteArray xdgConfigHome; // empty: unset
        QString folder;           // relative to the home folder
    };
    const TCase cases[] = {
        {"default folder", QByteArray(), ".config/autostart"},
        {"XDG_CONFIG_HOME", "CONFIG", "cfg/autostart"},
    };
    for (const TCase& c : cases) {
        init();
        if (!c.xdgConfigHome.isEmpty()) {
            qputenv("XDG_CONFIG_HOME", QDir(FHome->path()).filePath("cfg").toUtf8());
        }
        const QString entry = QDir(FHome->path()).filePath(c.folder + "/com.vendarel.QuorvaneServer.desktop");
        QCOMPARE(QString::fromStdString(TPlatformShell::LoginItemPath()), entry);
        QVERIFY(!TPlatformShell::IsStartAtLoginEnabled());
        std::string error;
        QVERIFY2(TPlatformShell::SetStartAtLoginEnabled(true, error), error.c_str());
        QVERIFY(QFile::exists(entry));
        QVERIFY2(TPlatformShell::IsStartAtLoginEnabled(), c.name);
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().toStdString(), AutostartDesktopEntry(TPlatformShell::ExecutablePath()));
        QVERIFY2(TPlatformShell::SetStartAtLoginEnabled(false, error), error.c_str());
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!TPlatformShell::IsStartAtLoginEnabled());
        QVERIFY2(TPlatformShell::SetStartAtLoginEnabled(false, error), error.c_str());
    }
    qunsetenv("XDG_CONFIG_HOME");
}

void ShellTest::launchAgentRecognisesItsBundleIgnoringCase_data() {
    QTest::addColumn<QString>("writtenFor");
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<bool>("mentioned");
    QTest::newRow("same") << "/Applications/Quorvane_Server.app"
                          << "/Applications/Quorvane_Server.app" << true;
    QTest::newRow("escaped characters") << "/Users/o'neil/A & B <x>.app"
                                        << "/Users/o'neil/A & B <x>.app" << true;
    QTest::newRow("other case") << "/APPLICATIONS/quorvane_server.APP"
                                << "/Applications/Quorvane_Server.app" << true;
    QTest::newRow("other case, accented") << QString::fromUtf8("/Users/\xC3\x89mile/Q.app")
                                          << QString::fromUtf8("/Users/\xC3\xA9mile/Q.app") << true;
    QTest::newRow("moved") << "/Applications/Quorvane_Server.app"
                           << "/Users/me/Quorvane_Server.app" << false;
}

void ShellTest::launchAgentRecognisesItsBundleIgnoringCase() {
    QFETCH(QString, writtenFor);
    QFETCH(QString, bundle);
    QFETCH(bool, mentioned);
    const std::string agent = DecodeTextFile(LaunchAgentPlist(writtenFor.toStdString()));
    QCOMPARE(TPlatformShell::LaunchAgentMentionsBundle(agent, bundle.toStdString()), mentioned);
}

QTEST_MAIN(ShellTest)
#include "ShellTest.moc"
