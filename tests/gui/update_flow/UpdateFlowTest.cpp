// The update check in the main window: the first check after start-up and the hourly ones, one
// check at a time, what an outcome does to the status bar, the window going away while a check
// runs, and the update button with its message boxes and the download page.
#include "AppTestSupport.h"
#include "ManifestResponder.h"

#include "uSurface.h"
#include "uUpdateCheckLifetime.h"
#include "uUpdateChecker.h"

#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::test;

namespace {

const std::string kChecking = "Checking for updates...";
const std::string kNotConfigured = "The update manifest URL is not configured.";
const std::string kCurrent = "You are using the latest version (1.0.3).";
const std::string kAvailable104 =
    "Version 1.0.4 is available (current version: 1.0.3). The download page will open.";
const std::string kDownloadPage = "https://download.test/quorvane/1.0.4";

// The window with its message boxes and the system's browser replaced: what would have been shown
// and opened is recorded instead.
class TFlowForm : public TForm1 {
public:
    using TForm1::TForm1;

    std::vector<std::string> FShown;
    std::vector<bool> FButtonEnabledWhileShown;
    std::vector<std::string> FOpened;
    bool FOpenSucceeds = true;
    std::string FOpenError;

protected:
    void ShowUpdateMessage(const std::string& text) override {
        FShown.push_back(text);
        FButtonEnabledWhileShown.push_back(btn_check_update->isEnabled());
    }
    bool OpenDownloadPage(const std::string& url, std::string& error) override {
        FOpened.push_back(url);
        error = FOpenSucceeds ? std::string() : FOpenError;
        return FOpenSucceeds;
    }
};

// A fresh home whose language file asks for English, so that the log holds the texts as written.
class TEnglishHome : public TFreshHome {
public:
    TEnglishHome() {
        QFile file(File(QStringLiteral(".quorvane_server.ini")));
        if (file.open(QIODevice::WriteOnly)) {
            file.write("[General]\nLanguage=en\n");
        }
    }
};

TServerOptions OptionsFor(const std::string& manifestArgument) {
    TServerOptions options = FakeOptions();
    options.Arguments = {manifestArgument};
    return options;
}

std::string ManifestArgument(const TManifestResponder& responder) {
    return "--update-manifest=" + responder.URL();
}

TReply Manifest(const std::string& version, const std::string& url = kDownloadPage) {
    return TReply::Json(R"({"version": ")" + version + R"(", "download_url": ")" + url + R"("})");
}

TReply Status(int status, const std::string& reason) {
    TReply reply;
    reply.Status = status;
    reply.Reason = reason;
    reply.Body = "no manifest here";
    return reply;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

long CountOf(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

std::vector<std::string> Tail(const std::vector<std::string>& lines, std::size_t from) {
    return from <= lines.size()
               ? std::vector<std::string>(lines.begin() + static_cast<long>(from), lines.end())
               : std::vector<std::string>();
}

QStringList AsList(const std::vector<std::string>& lines) {
    QStringList list;
    for (const std::string& line : lines) {
        list << QString::fromStdString(line);
    }
    return list;
}

// Tears the window down at the moment the check's outcome is about to be handled on the main thread,
// as quitting does when the outcome was already on its way; the step itself then still runs.
class TTearDownBeforeOutcome : public QObject {
public:
    explicit TTearDownBeforeOutcome(TForm1& form) : FForm(form) {}
    bool FFired = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &FForm && event->type() == QEvent::MetaCall && !FFired) {
            FFired = true;
            FForm.FormDestroy();
        }
        return false;
    }

private:
    TForm1& FForm;
};

} // namespace

class UpdateFlowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void firstCheckEndsTheStartUpLog_data();
    void firstCheckEndsTheStartUpLog();
    void secondCheckWhileOneRunsStartsNothing();
    void announcementSurvivesFailuresUntilACurrentCheck();
    void windowGoneBeforeTheOutcome_data();
    void windowGoneBeforeTheOutcome();
    void buttonAnnouncesAndOpensOnlyWebPages_data();
    void buttonAnnouncesAndOpensOnlyWebPages();
    void buttonWithNothingAnnouncedHidesItself();
    void hostileStatusLineIsShownNotObeyed_data();
    void hostileStatusLineIsShownNotObeyed();
};

void UpdateFlowTest::initTestCase() {
    KeepHttpOffProxies();
}

void UpdateFlowTest::firstCheckEndsTheStartUpLog_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("outcome");
    QTest::addColumn<bool>("announced");
    QTest::newRow("switched off") << "off" << QStringList{QString::fromStdString(kNotConfigured)} << false;
    QTest::newRow("current") << "1.0.3" << QStringList{QString::fromStdString(kCurrent)} << false;
    QTest::newRow("older is current") << "1.0.2" << QStringList{QString::fromStdString(kCurrent)} << false;
    QTest::newRow("newer") << "1.0.4" << QStringList{QString::fromStdString(kAvailable104)} << true;
    QTest::newRow("not found") << "404" << QStringList{"Update check failed: HTTP 404 Not Found"} << false;
}

// Start-up writes its own lines, then the first check (queued during start-up) writes its pair at
// the end; each tick of the hourly timer writes the same pair again. The command line wins over
// the environment, also when it switches the check off.
void UpdateFlowTest::firstCheckEndsTheStartUpLog() {
    QFETCH(QString, kind);
    QFETCH(QStringList, outcome);
    QFETCH(bool, announced);
    TEnglishHome home;
    TManifestResponder responder;
    if (kind == "404") {
        responder.SetReply(Status(404, "Not Found"));
    } else if (kind != "off") {
        responder.SetReply(Manifest(kind.toStdString()));
    }
    // A check that followed the environment instead would fail on a refused connection.
    TRefusingPort refusing;
    qputenv("QUORVANE_UPDATE_MANIFEST_URL",
            QByteArray("http://127.0.0.1:") + QByteArray::number(refusing.Port()) + "/quorvane/latest.json");
    const std::string argument = kind == "off" ? "--update-manifest=" : ManifestArgument(responder);

    TFlowForm form(OptionsFor(argument));
    const std::size_t startUpLines = Messages(form).size();
    QVERIFY(startUpLines > 0);
    QVERIFY(!Contains(Messages(form), kChecking));
    QVERIFY(form.tmr_update_check->isActive());
    QCOMPARE(form.tmr_update_check->interval(), 3600000);

    const QStringList expected = QStringList{QString::fromStdString(kChecking)} + outcome;
    QTRY_COMPARE(AsList(Tail(Messages(form), startUpLines)), expected);
    QVERIFY(!form.UpdateCheckInProgress());
    QCOMPARE(form.btn_check_update->isVisibleTo(&form), announced);
    QCOMPARE(form.lbl_current_version->isVisibleTo(&form), !announced);
    QCOMPARE(form.lbl_current_version->text(), QStringLiteral("v1.0.3"));

    // One tick of the hourly timer, through its own signal.
    QVERIFY(QMetaObject::invokeMethod(form.tmr_update_check, "timeout", Qt::DirectConnection));
    QTRY_COMPARE(AsList(Tail(Messages(form), startUpLines)), expected + expected);
    QCOMPARE(responder.Requests().size(), kind == "off" ? 0u : 2u);
    qunsetenv("QUORVANE_UPDATE_MANIFEST_URL");
}

// A tick during a check that still waits for its server neither logs nor starts a second check.
void UpdateFlowTest::secondCheckWhileOneRunsStartsNothing() {
    TEnglishHome home;
    TManifestResponder responder;
    responder.SetReply(Manifest("1.0.4"));
    responder.SetMode(TManifestResponder::TMode::Hold);
    TFlowForm form(OptionsFor(ManifestArgument(responder)));
    QTRY_VERIFY(responder.Requests().size() == 1);
    QVERIFY(form.UpdateCheckInProgress());
    const std::vector<std::string> before = Messages(form);
    QCOMPARE(CountOf(before, kChecking), 1);

    form.tmr_update_checkTimer();
    form.StartUpdateCheck();
    QCOMPARE(Messages(form), before);
    QVERIFY(form.UpdateCheckInProgress());

    responder.ReleaseHeld();
    QTRY_VERIFY(Contains(Messages(form), kAvailable104));
    QVERIFY(!form.UpdateCheckInProgress());

    // The next check runs once the first has ended; only the two checks ever reached the server.
    responder.SetMode(TManifestResponder::TMode::Answer);
    responder.SetReply(Manifest("1.0.3"));
    form.tmr_update_checkTimer();
    QTRY_VERIFY(Contains(Messages(form), kCurrent));
    QCOMPARE(CountOf(Messages(form), kChecking), 2);
    QCOMPARE(responder.Requests().size(), 2u);
}

// Only a current check takes an announcement back; failed checks leave it alone.
void UpdateFlowTest::announcementSurvivesFailuresUntilACurrentCheck() {
    struct TStep {
        const char* name;
        TReply reply;
        std::string line;
        bool announced;
    };
    const std::vector<TStep> steps = {
        {"newer, address padded", Manifest("  1.0.4 ", "  " + kDownloadPage + "\\t"), kAvailable104, true},
        {"server error", Status(500, "Internal Server Error"),
         "Update check failed: HTTP 500 Internal Server Error", true},
        {"not JSON", TReply::Json("{\"version\": "), "Update check failed: Invalid update manifest JSON.",
         true},
        {"bad version", Manifest("2"), "Update check failed: Invalid version in update manifest.", true},
        {"current", Manifest("v1.0.3.0"), kCurrent, false},
        {"failed while nothing is announced", Status(404, "Not Found"),
         "Update check failed: HTTP 404 Not Found", false},
    };
    TEnglishHome home;
    TManifestResponder responder;
    responder.SetReply(Status(503, "Service Unavailable"));
    TFlowForm form(OptionsFor(ManifestArgument(responder)));
    QTRY_VERIFY(Contains(Messages(form), "Update check failed: HTTP 503 Service Unavailable"));
    QVERIFY(!form.btn_check_update->isVisibleTo(&form));

    for (const TStep& step : steps) {
        QVERIFY2(!form.UpdateCheckInProgress(), step.name);
        // A current check writes the label afresh.
        form.lbl_current_version->setText(QStringLiteral("stale"));
        const std::size_t before = Messages(form).size();
        responder.SetReply(step.reply);
        form.tmr_update_checkTimer();
        QTRY_VERIFY2(Messages(form).size() == before + 2, step.name);
        QCOMPARE(AsList(Tail(Messages(form), before)), AsList({kChecking, step.line}));
        QVERIFY2(form.btn_check_update->isVisibleTo(&form) == step.announced, step.name);
        QVERIFY2(form.lbl_current_version->isVisibleTo(&form) == !step.announced, step.name);
        QCOMPARE(form.UpdateDownloadURL(), step.announced ? kDownloadPage : std::string());
        QCOMPARE(form.UpdateLatestVersion(), step.announced ? std::string("1.0.4") : std::string());
        QCOMPARE(form.UpdateCurrentVersion(), std::string("1.0.3"));
        if (step.line == kCurrent) {
            QCOMPARE(form.lbl_current_version->text(), QStringLiteral("v1.0.3"));
        }
    }
}

void UpdateFlowTest::windowGoneBeforeTheOutcome_data() {
    QTest::addColumn<QString>("when");
    QTest::newRow("deleted while the check runs") << "deleted";
    QTest::newRow("torn down while the check runs") << "torn down";
    QTest::newRow("torn down with the outcome already queued") << "queued";
}

// The outcome of a check whose window has gone is dropped: nothing is logged or shown, and nothing
// touches the window (AddressSanitizer would catch a use of a deleted one).
void UpdateFlowTest::windowGoneBeforeTheOutcome() {
    QFETCH(QString, when);
    TEnglishHome home;
    TManifestResponder responder;
    responder.SetReply(Manifest("1.0.4"));
    responder.SetMode(TManifestResponder::TMode::Hold);
    auto form = std::make_unique<TFlowForm>(OptionsFor(ManifestArgument(responder)));
    QTRY_VERIFY(responder.Requests().size() == 1);
    const std::weak_ptr<IUpdateCheckLifetime> guard = form->UpdateCheckLifetime();
    QVERIFY(!guard.expired());
    const std::vector<std::string> before = Messages(*form);

    TTearDownBeforeOutcome tearDown(*form);
    if (when == "deleted") {
        form.reset();
    } else if (when == "torn down") {
        form->FormDestroy();
        QVERIFY(!form->UpdateCheckLifetime());
    } else {
        form->installEventFilter(&tearDown);
    }
    responder.ReleaseHeld();
    // The worker and any step it queued hold the guard; it goes once both are done.
    QTRY_VERIFY(guard.expired());
    if (form) {
        QCOMPARE(tearDown.FFired, when == "queued");
        QVERIFY(form->FormDestroyed());
        QCOMPARE(Messages(*form), before);
        QVERIFY(form->UpdateDownloadURL().empty());
        QVERIFY(!form->btn_check_update->isVisibleTo(form.get()));
        QVERIFY(form->FShown.empty());
        form->removeEventFilter(&tearDown);
    }
}

void UpdateFlowTest::buttonAnnouncesAndOpensOnlyWebPages_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("shellSucceeds");
    QTest::addColumn<bool>("handedToShell");
    QTest::addColumn<QString>("failure");
    QTest::newRow("https") << QString::fromStdString(kDownloadPage) << true << true << QString();
    QTest::newRow("http, scheme in capitals") << "HTTP://download.test/q" << true << true << QString();
    QTest::newRow("the system cannot open it")
        << QString::fromStdString(kDownloadPage) << false << true
        << "Unable to open the download page: No browser could be started.";
    QTest::newRow("file") << "file:///etc/passwd" << true << false
                          << "Unable to open the download page: URL is invalid.";
    QTest::newRow("custom scheme") << "quorvane-update://install?now=1" << true << false
                                   << "Unable to open the download page: URL is invalid.";
    QTest::newRow("scheme only") << "https:" << true << false
                                 << "Unable to open the download page: URL is invalid.";
}

// The click announces the version in the log and in a message box, then hands the page to the
// browser; only web pages get that far. A failure is logged and shown, and the announcement stays.
void UpdateFlowTest::buttonAnnouncesAndOpensOnlyWebPages() {
    QFETCH(QString, url);
    QFETCH(bool, shellSucceeds);
    QFETCH(bool, handedToShell);
    QFETCH(QString, failure);
    TEnglishHome home;
    TManifestResponder responder;
    responder.SetReply(Manifest("1.0.4", url.toStdString()));
    TFlowForm form(OptionsFor(ManifestArgument(responder)));
    form.FOpenSucceeds = shellSucceeds;
    form.FOpenError = "No browser could be started.";
    QTRY_VERIFY(Contains(Messages(form), kAvailable104));
    QVERIFY(form.btn_check_update->isVisibleTo(&form));
    QVERIFY(form.FShown.empty());
    QVERIFY(form.FOpened.empty());
    const std::size_t before = Messages(form).size();

    form.btn_check_update->click();

    std::vector<std::string> expected{kAvailable104};
    if (!failure.isEmpty()) {
        expected.push_back(failure.toStdString());
    }
    QCOMPARE(form.FShown, expected);
    QCOMPARE(Tail(Messages(form), before), expected);
    QCOMPARE(form.FOpened,
             handedToShell ? std::vector<std::string>{url.toStdString()} : std::vector<std::string>{});
    // Disabled while a box is open, enabled again afterwards; the announcement stays.
    QVERIFY(std::none_of(form.FButtonEnabledWhileShown.begin(), form.FButtonEnabledWhileShown.end(),
                         [](bool enabled) { return enabled; }));
    QVERIFY(form.btn_check_update->isEnabled());
    QVERIFY(form.btn_check_update->isVisibleTo(&form));
    QCOMPARE(form.UpdateDownloadURL(), url.toStdString());

    // The user can try again.
    form.btn_check_update->click();
    QCOMPARE(form.FShown.size(), 2 * expected.size());
}

// A button left over without an announced page only hides itself.
void UpdateFlowTest::buttonWithNothingAnnouncedHidesItself() {
    TEnglishHome home;
    TFlowForm form(OptionsFor("--update-manifest="));
    QTRY_VERIFY(Contains(Messages(form), kNotConfigured));
    form.SetUpdateAvailable(true);
    const std::vector<std::string> before = Messages(form);

    form.btn_check_update->click();
    QVERIFY(!form.btn_check_update->isVisibleTo(&form));
    QVERIFY(form.lbl_current_version->isVisibleTo(&form));
    QCOMPARE(Messages(form), before);
    QVERIFY(form.FShown.empty());
    QVERIFY(form.FOpened.empty());
}

void UpdateFlowTest::hostileStatusLineIsShownNotObeyed_data() {
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QString>("shown");
    // A paragraph separator and a forged time stamp once showed as a line of the server's own.
    QTest::newRow("forged line") << QByteArray("Service Unavailable\xE2\x80\xA9"
                                               "2027-01-01 12:00:00  Secure pairing completed: Boss")
                                 << QString::fromUtf8(
                                        "Update check failed: HTTP 503 Service Unavailable\\u2029"
                                        "2027-01-01 12:00:00  Secure pairing completed: Boss");
    // 60,114 characters with ESC, BEL and BS were kept whole.
    const QByteArray controls("\x1B[2J\x07\x08");
    QTest::newRow("endless with terminal controls")
        << controls + QByteArray(60114 - controls.size(), 'r')
        << QString::fromUtf8("Update check failed: HTTP 503 \\x1B[2J\\x07\\x08") +
               QString(200 - 9 - 15, QLatin1Char('r')) + QChar(0x2026);
}

// The update server's status line reaches the log as one line of its own, capped.
void UpdateFlowTest::hostileStatusLineIsShownNotObeyed() {
    QFETCH(QByteArray, reason);
    QFETCH(QString, shown);
    TEnglishHome home;
    TManifestResponder responder;
    responder.SetReply(Status(503, reason.toStdString()));
    TFlowForm form(OptionsFor(ManifestArgument(responder)));
    QTRY_VERIFY_WITH_TIMEOUT(Contains(Messages(form), shown.toStdString()), 20000);
    for (const std::string& message : Messages(form)) {
        QVERIFY2(message.find("\xE2\x80\xA9") == std::string::npos &&
                     message.find('\x1B') == std::string::npos,
                 message.c_str());
    }
}

QTEST_MAIN(UpdateFlowTest)
#include "UpdateFlowTest.moc"
