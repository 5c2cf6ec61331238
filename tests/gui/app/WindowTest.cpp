// The main window as a user and the other threads meet it: start-up, the log and status line,
// language switching, layout and fonts, closing and exiting, start at login, the worker hand-over.
#include "AppTestSupport.h"
#include "PhoneSupport.h"

#include "uLanguageSettings.h"
#include "uPairingStore.h"
#include "uPhoneClient.h"
#include "uPlatformShell.h"
#include "uSurface.h"
#include "uTcpLineTransport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qv;
using namespace qv::test;

namespace {

// Written as alpha, red, green, blue, so the leading FF makes it opaque. Convert it with
// QColor::fromRgba, so that it compares equal to the palette's colour.
constexpr QRgb kStoppedColour = 0xFF72FFF2;

// Reads the WindowText role, which labels and buttons here are checked by. The memo is a
// QPlainTextEdit and draws with the Text role, so fontsFollowTheLanguage picks the role itself.
QColor TextColour(const QWidget* widget) {
    return widget->palette().color(QPalette::WindowText);
}

// A file that is missing or cannot be opened gives an empty array, the same as an empty file. A
// test that cares about the difference has to ask QFile::exists.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces whatever the file held. If opening fails, QVERIFY marks the running test as failed and
// returns from this helper, not from the test that called it. The folder has to exist already.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A permission the desktop asks the user for, as on GNOME: missing until granted, and changed by
// the user's answer, which reaches the window through the handler, not through a check.
const std::string kAskingHint = "open the window to grant it";

std::shared_ptr<TRecordingPlatformInput> AskingInput(const TServerOptions& options) {
    std::shared_ptr<TRecordingPlatformInput> input = RecordingInput(options);
    input->SetPermission(false);
    input->SetPermissionHint(kAskingHint);
    return input;
}

// Runs the steps start-up queued (the hide of a start at login among them) and returns after them.
void RunQueuedStartUp(TForm1& form) {
    bool ran = false;
    QMetaObject::invokeMethod(
        &form, [&ran] { ran = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(ran);
}

void ShowInFront(TForm1& form) {
    form.show();
    form.activateWindow();
    // The offscreen platform keeps its focus window across a hide, so the show's activation
    // reaches no widget: the desktop's part is played here, as a window manager would.
    if (!form.isActiveWindow()) {
        QApplication::setActiveWindow(&form);
    }
    QTRY_VERIFY(form.isActiveWindow());
}

std::size_t LinesSaying(const TForm1& form, const std::string& message) {
    std::size_t count = 0;
    for (const std::string& line : form.LogLines()) {
        count += MessageOf(line) == message ? 1 : 0;
    }
    return count;
}

} // namespace

// Lets these values travel through the QVariant cells of a data table. It has to stand at global
// scope and before statusColours_data and statusColours use the type.
Q_DECLARE_METATYPE(qv::TLocalizedText)

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void startUpLogOrder_data();
    void startUpLogOrder();
    void logKeepsTheNewest500Lines();
    void logMemoCatchesUpWhenShown_data();
    void logMemoCatchesUpWhenShown();
    void toggleSizesAndTexts();
    void appendingWhileExpandedKeepsTheCollapseText();
    void statusColours_data();
    void statusColours();
    void layoutToTheUnit_data();
    void layoutToTheUnit();
    void updateButtonTakesTheVersionsPlace();
    void fontsFollowTheLanguage();
    void windowKeepsItsFixedSize();
    void switchToEnglishThenJapanese();
    void pickingTheCurrentLanguageDoesNothing();
    void languageSaveFailureKeepsTheSwitch();
    void statusShownAgainInTheNewLanguage();
    void closingHidesOrMinimises_data();
    void closingHidesOrMinimises();
    void closeShortcutHidesOrMinimises_data();
    void closeShortcutHidesOrMinimises();
    void autostartEndsHidden_data();
    void autostartEndsHidden();
    void permissionAskedWhenShownInFront_data();
    void permissionAskedWhenShownInFront();
    void permissionChangesLoggedOncePerChange();
    void startAtLoginCheckBox();
    void startAtLoginFlipsBackWhenTheFolderCannotBeWritten();
    void startAtLoginRecognisesOnlyThisCopy();
    void outsideNamesShowAsOneLineOfTheirOwn_data();
    void outsideNamesShowAsOneLineOfTheirOwn();
    void workerLinesReachTheLog();
    void workerLineAfterStoppingAddsNothingAndDoesNotBlock();
    void deliveredScanIsPastedAndItsOutcomeAnswered_data();
    void deliveredScanIsPastedAndItsOutcomeAnswered();
    void stopServerReleasesAWaitingDelivery();
    void theShellKnowsWhileTheListenerRuns();
    void programAnswersHelpAndVersionWithoutADisplay();
    void programEndsCleanlyOnTerminationSignals();
    // Quits the application's event loop: keep it last.
    void exitRunsFormDestroy_data();
    void exitRunsFormDestroy();
    void quitRequestEndsTheServer_data();
    void quitRequestEndsTheServer();
};

// The rows differ in which lines appear and in their order: the greeting comes first, a failure to
// read the language comes before the hint, and the notice about the missing tray comes after it.
void WindowTest::startUpLogOrder_data() {
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<bool>("tray");
    QTest::addColumn<QByteArray>("languageFile"); // empty: no file; "DIR": a folder in its place
    QTest::addColumn<QStringList>("expected");    // messages; "*" at the end matches any rest

    // With no language file the window starts in Traditional Chinese, so this is the greeting in
    // each row but the English one.
    const QString zhStarted = QStringLiteral("Lumeno Quorvane Server 已啟動。");
    QTest::newRow("trusted") << true << true << QByteArray()
                             << QStringList{zhStarted, "hint of the platform"};
    // Without trust the second line is the text the permission check returned, in place of the
    // platform's own hint. The number of lines stays the same.
    QTest::newRow("not trusted") << false << true << QByteArray()
                                 << QStringList{zhStarted, "hint returned by the permission check"};
    QTest::newRow("no tray") << true << false << QByteArray()
                             << QStringList{
                                    zhStarted, "hint of the platform",
                                    QStringLiteral("沒有可用的系統匣：關閉視窗會將它最小化，而不是隱藏。")};
    QTest::newRow("english from the file") << true << true << QByteArray("[General]\nLanguage=en\n")
                                           << QStringList{"Quorvane Server started.", "hint of the platform"};
    // A language that cannot be read leaves the default in force, so the failure itself is
    // reported in Chinese. Its tail comes from the system and is left open with "*".
    QTest::newRow("unreadable language file")
        << true << true << QByteArray("DIR")
        << QStringList{zhStarted, QStringLiteral("讀取語言設定失敗：*"), "hint of the platform"};
}

void WindowTest::startUpLogOrder() {
    QFETCH(bool, trusted);
    QFETCH(bool, tray);
    QFETCH(QByteArray, languageFile);
    QFETCH(QStringList, expected);
    TFreshHome home;
    const QString languagePath = home.File(".quorvane_server.ini");
    if (languageFile == "DIR") {
        QVERIFY(QDir().mkpath(languagePath));
    } else if (!languageFile.isEmpty()) {
        WriteAll(languagePath, languageFile);
    }
    auto options = FakeOptions(trusted, tray);
    auto input = RecordingInput(options);
    TForm1 form(options);
    form.show();
    QCoreApplication::processEvents();

    // These lines come first; the listener's and the update check's own lines follow them.
    const std::vector<std::string> lines = form.LogLines();
    QVERIFY(lines.size() >= static_cast<std::size_t>(expected.size()));
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QVERIFY2(HasTimeStamp(lines[static_cast<std::size_t>(i)]),
                 lines[static_cast<std::size_t>(i)].c_str());
        const QString message = QString::fromStdString(MessageOf(lines[static_cast<std::size_t>(i)]));
        if (expected[i].endsWith('*')) {
            QVERIFY2(message.startsWith(expected[i].chopped(1)) && message.size() > expected[i].size(),
                     qPrintable(message));
        } else {
            QCOMPARE(message, expected[i]);
        }
    }
    QVERIFY(input->LastPromptRequested());
    // Filling the combo box at start-up neither logs nor saves.
    if (languageFile.isEmpty()) {
        QVERIFY(!QFile::exists(languagePath));
    }
    // The collapsed button counts the start-up lines; the status is "stopped" until a listener runs.
    QCOMPARE(
        form.lbl_toggle_log_action->text(),
        QString::fromStdString(FormatText(LocalizedText(ltShowLogCount), {std::to_string(lines.size())})));
    QCOMPARE(form.lbl_toggle_log_action->text(), form.btn_toggle_log->text());
    if (form.IsListenerActive()) {
        QCOMPARE(form.StatusText(), ltStatusRunning);
        QCOMPARE(TextColour(form.lbl_status), QColor(Qt::white));
    } else {
        QCOMPARE(TextColour(form.lbl_status),
                 form.StatusText() == ltStatusStopped ? QColor::fromRgba(kStoppedColour) : QColor(Qt::white));
    }
    QCOMPARE(form.lbl_current_version->text(), QStringLiteral("v1.0.3"));
    QVERIFY(form.lbl_current_version->isVisible());
    QVERIFY(!form.btn_check_update->isVisible());
}

void WindowTest::logKeepsTheNewest500Lines() {
    TFreshHome home;
    TForm1 form(FakeOptions());
    // The update check writes log lines of its own. It is settled before lines are counted here
    // and in the tests below, so that none of them arrives in the middle of a count.
    SettleUpdateCheck(form);
    // Going 100 past the limit pushes out the start-up lines as well, so the result does not
    // depend on how many of those there were.
    for (int i = 1; i <= 600; ++i) {
        form.AppendLog("message " + std::to_string(i));
    }
    QCOMPARE(form.LogLineCount(), 500);
    const std::vector<std::string> messages = Messages(form);
    QCOMPARE(messages.size(), std::size_t{500});
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // Of messages 1 to 600 the newest 500 remain: index 0 holds "message 101" and index 499
        // holds "message 600".
        QCOMPARE(messages[i], "message " + std::to_string(i + 101));
    }
    // The button counts the lines the log holds, not the lines ever written.
    QCOMPARE(form.lbl_toggle_log_action->text(), QStringLiteral("顯示訊息紀錄（500）"));

    // A message with line breaks stays one line of the log.
    form.AppendLog("first\nsecond\r\nthird");
    QCOMPARE(form.LogLineCount(), 500);
    // One new line pushes out one old line, "message 101". Had the text been split at its breaks,
    // three lines would have gone and "message 104" would be in front.
    QCOMPARE(Messages(form).front(), std::string("message 102"));
}

// Three lines leave the log below its limit of 500, so the old text stays and keeps its positions.
// With 600 lines all that the memo showed before has been pushed out. Each case is tried with one
// way of hiding the memo and one kind of caret.
void WindowTest::logMemoCatchesUpWhenShown_data() {
    QTest::addColumn<bool>("collapse");   // hidden by collapsing the log, else by hiding the window
    QTest::addColumn<int>("appended");    // lines logged while it is hidden
    QTest::addColumn<bool>("caretAtEnd"); // else a selection inside the second line
    QTest::newRow("window hidden, a few lines, selection") << false << 3 << false;
    QTest::newRow("log collapsed, a few lines, caret at the end") << true << 3 << true;
    QTest::newRow("window hidden, more than the log holds, selection") << false << 600 << false;
    QTest::newRow("log collapsed, more than the log holds, caret at the end") << true << 600 << true;
}

// The memo shows what the log holds: at once while it is on screen, and when it is shown again
// after lines came while it was not, with the caret where the user left it.
void WindowTest::logMemoCatchesUpWhenShown() {
    QFETCH(bool, collapse);
    QFETCH(int, appended);
    QFETCH(bool, caretAtEnd);
    TFreshHome home;
    TForm1 form(FakeOptions());
    SettleUpdateCheck(form);
    form.show();
    // The log starts collapsed, so the first call opens it. The memo is visible only while the
    // window is shown and the log is open.
    form.btn_toggle_logClick();
    QCoreApplication::processEvents();
    QVERIFY(form.mmo->isVisible());
    // Builds the text the memo should hold: one block for each log line, joined by line feeds with
    // none at the end, which is the form toPlainText returns.
    const auto logText = [&form] {
        QStringList lines;
        for (const std::string& line : form.LogLines()) {
            lines << QString::fromStdString(line);
        }
        return lines.join(QLatin1Char('\n'));
    };
    form.AppendLog("while shown");
    // Compared without running the event loop in between, so a line logged while the memo is
    // visible has to reach it within AppendLog.
    QCOMPARE(form.mmo->toPlainText(), logText());

    QTextDocument* document = form.mmo->document();
    QTextCursor placed(document);
    if (caretAtEnd) {
        // characterCount includes the final paragraph separator, so the last valid position is one
        // less: a document holding "ab" counts 3 and ends at position 2.
        placed.setPosition(document->characterCount() - 1);
    } else {
        // Selects five characters of the second line, from offset 2 to offset 7, with the anchor
        // in front of the caret. Comparing both ends later shows that the direction of the
        // selection survives too.
        const int second = document->findBlockByNumber(1).position();
        placed.setPosition(second + 2);
        placed.setPosition(second + 7, QTextCursor::KeepAnchor);
    }
    form.mmo->setTextCursor(placed);
    // As numbers: a cursor on the document would move with the edits.
    const int anchor = placed.anchor();
    const int position = placed.position();
    const QString selected = placed.selectedText();

    if (collapse) {
        form.btn_toggle_logClick();
    } else {
        form.hide();
    }
    QVERIFY(!form.mmo->isVisible());
    for (int i = 1; i <= appended; ++i) {
        form.AppendLog("while hidden " + std::to_string(i));
    }
    // The memo has to be out of date at this point. If it were filled while hidden, the comparison
    // after showing it would prove nothing about catching up.
    QVERIFY(form.mmo->toPlainText() != logText());

    // The memo comes back by the same way it was hidden, so both paths to a visible memo have to
    // bring it up to date.
    if (collapse) {
        form.btn_toggle_logClick();
    } else {
        form.show();
    }
    QCoreApplication::processEvents();
    QVERIFY(form.mmo->isVisible());
    QCOMPARE(form.mmo->toPlainText(), logText());
    // Catches an empty block left at the start or the end of the memo, and old blocks that were
    // not removed along with the log's old lines.
    QCOMPARE(form.LogLineCount(), document->blockCount());
    const QTextCursor now = form.mmo->textCursor();
    // With three lines nothing was pushed out, so the old positions still mean the same text. A
    // caret that was at the end stays at the old end and does not follow the new lines.
    if (appended < 500) {
        QCOMPARE(now.anchor(), anchor);
        QCOMPARE(now.position(), position);
        QCOMPARE(now.selectedText(), selected);
    } else {
        // Every line it was in is gone.
        QCOMPARE(now.position(), 0);
        QVERIFY(!now.hasSelection());
    }
}

void WindowTest::toggleSizesAndTexts() {
    TFreshHome home;
    // The expected button texts below are English, so the language is set through the file before
    // the form is built.
    WriteAll(home.File(".quorvane_server.ini"), "[General]\nLanguage=en\n");
    TForm1 form(FakeOptions());
    SettleUpdateCheck(form);
    form.show();
    QCoreApplication::processEvents();
    const QRect qrCard = form.card_qr->geometry();
    // Nothing is logged while the log is opened and closed, so one count serves the collapsed text
    // below.
    const int lines = form.LogLineCount();

    // What the window should look like after one more click on the button. The states are reached
    // one after the other, starting from the collapsed window.
    struct TState {
        bool expanded;
        int cardHeight;
        int clientHeight;
        QString text;
    };
    // Opening the log makes the card 216 - 62 = 154 taller and the window 634 - 480 = 154 taller,
    // so the other cards need not move. The third state shows that closing the log leaves nothing
    // behind that spoils the next opening.
    const TState states[] = {
        {true, 216, 634, QStringLiteral("Collapse message log")},
        {false, 62, 480, QStringLiteral("Show message log (%1)").arg(lines)},
        {true, 216, 634, QStringLiteral("Collapse message log")},
    };
    for (const TState& state : states) {
        // A real click, so the link from the button to its handler is covered as well. Other tests
        // call btn_toggle_logClick directly.
        QTest::mouseClick(form.btn_toggle_log, Qt::LeftButton);
        QCoreApplication::processEvents();
        QCOMPARE(form.LogExpanded(), state.expanded);
        QCOMPARE(form.card_log->height(), state.cardHeight);
        QCOMPARE(form.size(), QSize(600, state.clientHeight));
        QCOMPARE(form.lay_log_content->isVisible(), state.expanded);
        QCOMPARE(form.btn_toggle_log->text(), state.text);
        QCOMPARE(form.lbl_toggle_log_action->text(), state.text);
        // The status bar moves with the window's bottom; the cards above keep their places.
        QCOMPARE(form.statbar->geometry(), QRect(0, state.clientHeight - 30, 600, 30));
        QCOMPARE(form.card_qr->geometry(), qrCard);
        QCOMPARE(form.card_log->pos(), QPoint(12, 380));
    }
}

void WindowTest::appendingWhileExpandedKeepsTheCollapseText() {
    TFreshHome home;
    TForm1 form(FakeOptions());
    SettleUpdateCheck(form);
    form.btn_toggle_logClick();
    // Appending a line refreshes the count in the button's text, but only a collapsed log shows
    // the count. While it is open the text has to go on offering to collapse it.
    form.AppendLog("one more");
    QCOMPARE(form.lbl_toggle_log_action->text(), QStringLiteral("收合訊息紀錄"));
    // Collapsing works out the text afresh, so the line added while the log was open is included
    // in the count.
    form.btn_toggle_logClick();
    QCOMPARE(form.lbl_toggle_log_action->text(),
             QStringLiteral("顯示訊息紀錄（%1）").arg(form.LogLineCount()));
}

// "key" is what SetStatus is given and "shown" is what the window keeps. They differ when the
// running flag decides: ltNone becomes stopped or running, and a running server overrides a
// failure key such as ltStatusNoPort.
void WindowTest::statusColours_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<qv::TLocalizedText>("key");
    QTest::addColumn<qv::TLocalizedText>("shown");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QColor>("colour");
    const QColor white(Qt::white);
    const QColor stopped = QColor::fromRgba(kStoppedColour);
    // With no key the flag alone chooses the text: false gives the stopped status, true the
    // running one.
    QTest::newRow("stopped, no key") << false << ltNone << ltStatusStopped << "Stopped" << stopped;
    QTest::newRow("stopped") << false << ltStatusStopped << ltStatusStopped << "Stopped" << stopped;
    QTest::newRow("running") << true << ltNone << ltStatusRunning
                             << "Server started automatically and is listening" << white;
    QTest::newRow("running whatever the key") << true << ltStatusNoPort << ltStatusRunning
                                              << "Server started automatically and is listening" << white;
    QTest::newRow("start failed") << false << ltStatusStartFailed << ltStatusStartFailed
                                  << "Server failed to start automatically" << white;
    QTest::newRow("no port") << false << ltStatusNoPort << ltStatusNoPort << "No available port found"
                             << white;
}

void WindowTest::statusColours() {
    QFETCH(bool, running);
    QFETCH(qv::TLocalizedText, key);
    QFETCH(qv::TLocalizedText, shown);
    QFETCH(QString, english);
    QFETCH(QColor, colour);
    TFreshHome home;
    TForm1 form(FakeOptions());
    SettleUpdateCheck(form);
    // Switched without the combo box, so the label still holds its earlier text. SetStatus then
    // has to fetch the text in the language that is current at the time of the call.
    SetCurrentLanguage(alEnglish);
    form.SetStatus(running, key);
    QCOMPARE(form.StatusText(), shown);
    QCOMPARE(form.lbl_status->text(), english);
    QCOMPARE(TextColour(form.lbl_status), colour);
    // The bar keeps the same background for each status; the difference is in the text colour
    // alone.
    QCOMPARE(form.surface_status->Fill(), QColor::fromRgba(0xFF071A3D));
}

// Positions are relative to the parent widget, in the collapsed window of 600 by 480. A card at x
// 12 and 576 wide leaves 12 on the right. Widgets that start hidden are listed with the place they
// will have when shown.
void WindowTest::layoutToTheUnit_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<bool>("visible");
    QTest::newRow("card_header") << "card_header" << QRect(12, 4, 576, 60) << true;
    QTest::newRow("lbl_title") << "lbl_title" << QRect(16, 6, 568, 36) << true;
    QTest::newRow("lbl_subtitle") << "lbl_subtitle" << QRect(16, 40, 568, 22) << true;
    QTest::newRow("card_connection") << "card_connection" << QRect(12, 72, 576, 56) << true;
    QTest::newRow("chk_startup") << "chk_startup" << QRect(16, 8, 296, 40) << true;
    QTest::newRow("lbl_language") << "lbl_language" << QRect(316, 8, 72, 40) << true;
    QTest::newRow("cmb_language") << "cmb_language" << QRect(396, 10, 164, 36) << true;
    QTest::newRow("surface_language_windows") << "surface_language_windows" << QRect(0, 0, 164, 36) << false;
    QTest::newRow("card_qr") << "card_qr" << QRect(12, 136, 576, 236) << true;
    QTest::newRow("lbl_qr_title") << "lbl_qr_title" << QRect(16, 6, 544, 38) << true;
    QTest::newRow("lbl_pair_status") << "lbl_pair_status" << QRect(116, 64, 344, 48) << true;
    QTest::newRow("frame_qrcode") << "frame_qrcode" << QRect(20, 50, 176, 176) << false;
    QTest::newRow("img_qrcode") << "img_qrcode" << QRect(5, 5, 166, 166) << false;
    QTest::newRow("btn_pair_device") << "btn_pair_device" << QRect(152, 126, 272, 38) << true;
    QTest::newRow("surface_pair_device") << "surface_pair_device" << QRect(0, 0, 272, 38) << true;
    QTest::newRow("lbl_pair_device_action") << "lbl_pair_device_action" << QRect(0, 0, 272, 38) << true;
    QTest::newRow("btn_forget_devices") << "btn_forget_devices" << QRect(152, 176, 272, 38) << true;
    QTest::newRow("card_log") << "card_log" << QRect(12, 380, 576, 62) << true;
    QTest::newRow("btn_toggle_log") << "btn_toggle_log" << QRect(10, 8, 556, 42) << true;
    QTest::newRow("lay_log_content") << "lay_log_content" << QRect(10, 56, 556, 148) << false;
    QTest::newRow("statbar") << "statbar" << QRect(0, 450, 600, 30) << true;
    QTest::newRow("surface_status") << "surface_status" << QRect(0, 0, 600, 30) << true;
    // Docked right with margins top 2, right 14, bottom 2; the status fills the rest (left 14, right 4).
    QTest::newRow("lbl_current_version") << "lbl_current_version" << QRect(454, 2, 132, 26) << true;
    // The version label begins at 454. The status starts at its left margin of 14 and ends 4
    // before that label, at 450, which leaves 450 - 14 = 436.
    QTest::newRow("lbl_status") << "lbl_status" << QRect(14, 0, 436, 30) << true;
}

void WindowTest::layoutToTheUnit() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(bool, visible);
    TFreshHome home;
    TForm1 form(FakeOptions());
    SettleUpdateCheck(form);
    form.show();
    QCoreApplication::processEvents();
    QCOMPARE(form.size(), QSize(600, 480));
    // Equal minimum and maximum sizes are what fixes the window's size. Both have to change
    // together when the log opens.
    QCOMPARE(form.minimumSize(), QSize(600, 480));
    QCOMPARE(form.maximumSize(), QSize(600, 480));
    // Finds the widget by its object name, which therefore has to match the first column. A
    // renamed widget fails on the next line instead of being skipped.
    auto* widget = form.findChild<QWidget*>(name);
    QVERIFY(widget != nullptr);
    if (name == QLatin1String("lbl_qr_title")) {
        // Two wrapped lines may need more than the box: the label then grows evenly around it, so
        // that no line is cut off.
        QCOMPARE(widget->x(), geometry.x());
        QCOMPARE(widget->width(), geometry.width());
        // One unit of tolerance, because an odd growth cannot be split evenly above and below, and
        // QRect::center rounds to whole numbers.
        QVERIFY(qAbs(widget->geometry().center().y() - geometry.center().y()) <= 1);
        QVERIFY(widget->height() >= geometry.height());
        // Asks the label how much height its wrapped text needs at this width, so the check holds
        // whatever the font makes of the text.
        QVERIFY(widget->height() >= widget->heightForWidth(widget->width()));
    } else {
        QCOMPARE(widget->geometry(), geometry);
    }
    // isVisible also takes the parents into account, so it means something only after the form has
    // been shown. A widget inside a hidden frame counts as hidden.
    QCOMPARE(widget->isVisible(), visible);
    QCOMPARE(form.windowTitle(), QStringLiteral("Quorvane Server"));
}

void WindowTest::updateButtonTakesTheVersionsPlace() {
    TFreshHome home;
    TForm1 form(FakeOptions());
    SettleUpdateCheck(form);
    form.show();
    QCoreApplication::processEvents();
    // The status label's place depends on which of the two widgets is docked beside it. Going
    // there and back shows that hiding the button gives its space back.
    struct TState {
        bool available;
        QRect status;
    };
    // Both dock right: the label with margins top 2, right 14, bottom 2; the button with top 2,
    // right 4, bottom 2. The status fills the rest, with margins left 14 and right 4.
    const TState states[] = {{true, QRect(14, 0, 446, 30)}, {false, QRect(14, 0, 436, 30)}};
    for (const TState& state : states) {
        form.SetUpdateAvailable(state.available);
        QCoreApplication::processEvents();
        QCOMPARE(form.btn_check_update->isVisible(), state.available);
        QCOMPARE(form.lbl_current_version->isVisible(), !state.available);
        if (state.available) {
            // 600 - 4 - 132 = 464 from the left, and 30 - 2 - 2 = 26 high.
            QCOMPARE(form.btn_check_update->geometry(), QRect(464, 2, 132, 26));
        } else {
            QCOMPARE(form.lbl_current_version->geometry(), QRect(454, 2, 132, 26));
        }
        // Next to the button the status reaches to 464 - 4 = 460 and is 446 wide; next to the
        // label it ends at 450 and is 436 wide.
        QCOMPARE(form.lbl_status->geometry(), state.status);
    }
}

void WindowTest::fontsFollowTheLanguage() {
    // The look of one widget, which has to be the same in each language. Only the font family
    // changes with the language. The size is in pixels, not points.
    struct TFontRow {
        const char* name;
        QRgb colour;
        bool bold;
        int size;
    };
    const TFontRow rows[] = {
        {"lbl_title", 0xFF58E7F0, true, 26},
        {"lbl_subtitle", 0xFFB9E9F3, false, 15},
        {"lbl_qr_title", 0xFF087D84, true, 18},
        {"lbl_pair_status", 0xFF0A4775, false, 13},
        {"btn_pair_device", 0xFFFFFFFF, true, 16},
        {"lbl_pair_device_action", 0xFFFFFFFF, true, 16},
        {"btn_forget_devices", 0xFFFFFFFF, true, 16},
        {"lbl_forget_devices_action", 0xFFFFFFFF, true, 16},
        {"lbl_language_selection", 0xFF0A4775, false, 15},
        {"lbl_language_arrow", 0xFF0A4775, true, 12},
        {"lbl_toggle_log_action", 0xFFFFFFFF, true, 16},
        {"lbl_status", kStoppedColour, true, 16},
        {"btn_toggle_log", 0xFFFFFFFF, true, 16},
        {"btn_check_update", 0xFFFFFFFF, true, 12},
        {"lbl_check_update_action", 0xFFFFFFFF, true, 12},
        {"lbl_current_version", 0xFFFFFFFF, true, 12},
        {"chk_startup", 0xFF0A4775, false, 16},
        {"lbl_language", 0xFF0A4775, false, 15},
        {"mmo", 0xFF123E5C, false, 15},
    };
    struct TLanguageRow {
        int index;
        const char* family;
    };
    // Index 0 is the language at start-up, so the first round changes nothing and checks the fonts
    // the form was built with. The two rounds after it check real switches.
    const TLanguageRow languages[] = {{0, "Noto Sans CJK TC"}, {2, "Noto Sans CJK JP"}, {1, "Noto Sans"}};
    TFreshHome home;
    TForm1 form(FakeOptions());
    SettleUpdateCheck(form);
    for (const TLanguageRow& language : languages) {
        form.cmb_language->setCurrentIndex(language.index);
        QCOMPARE(TForm1::FontFamilyFor(CurrentLanguage()), QString::fromLatin1(language.family));
        for (const TFontRow& row : rows) {
            auto* widget = form.findChild<QWidget*>(QLatin1String(row.name));
            QVERIFY2(widget != nullptr, row.name);
            const QFont font = widget->font();
            QVERIFY2(font.family() == QLatin1String(language.family), row.name);
            QVERIFY2(font.pixelSize() == row.size, row.name);
            QVERIFY2(font.bold() == row.bold && !font.italic(), row.name);
            // A text edit paints its contents with the Text role, while labels and buttons here
            // are coloured through WindowText.
            const QPalette::ColorRole role =
                qobject_cast<QPlainTextEdit*>(widget) ? QPalette::Text : QPalette::WindowText;
            QColor colour = QColor::fromRgba(row.colour);
            // The table lists the stopped colour for this label. If the listener is running or
            // failed to start, the label is white, and a language switch must not change that.
            if (widget == form.lbl_status &&
                (form.IsListenerActive() || form.StatusText() != ltStatusStopped)) {
                colour = Qt::white;
            }
            QVERIFY2(widget->palette().color(role) == colour, row.name);
        }
    }
    // The fonts are really installed: the family resolves to itself, not to a fallback.
    for (const TLanguageRow& language : languages) {
        // QFont::family repeats the name that was asked for even when no such font exists.
        // QFontInfo names the font that was really matched, so this fails on a machine without
        // these fonts.
        QFont font(QString::fromLatin1(language.family));
        QVERIFY2(QFontInfo(font).family() == QLatin1String(language.family), language.family);
    }
}

void WindowTest::windowKeepsItsFixedSize() {
    TFreshHome home;
    TForm1 form(FakeOptions());
    SettleUpdateCheck(form);
    form.show();
    QCoreApplication::processEvents();
    form.resize(900, 700);
    QCoreApplication::processEvents();
    QCOMPARE(form.size(), QSize(600, 480));
    // Sets the state directly, as a window manager might, and then calls the resize handler, which
    // has to undo the maximising and restore the size.
    form.setWindowState(Qt::WindowMaximized);
    form.FormResize();
    QCoreApplication::processEvents();
    QVERIFY(!form.isMaximized());
    QCOMPARE(form.size(), QSize(600, 480));
    // A minimised window is left alone; it gets its size again when it is back.
    form.showMinimized();
    // The log is opened while the window is minimised. That must not bring the window back to the
    // screen.
    form.btn_toggle_logClick();
    QVERIFY(form.isMinimized());
    form.showNormal();
    form.FormResize();
    // 634 is the height with the open log, so the change made while minimised was kept and is
    // applied now.
    QCOMPARE(form.size(), QSize(600, 634));
}

void WindowTest::switchToEnglishThenJapanese() {
    TFreshHome home;
    TForm1 form(FakeOptions());
    SettleUpdateCheck(form);
    // A copy, so it still holds the old lines after two languages have been switched through.
    const std::vector<std::string> before = form.LogLines();
    QVERIFY(!before.empty());

    // The box lists Traditional Chinese at 0, English at 1 and Japanese at 2. Changing the index
    // runs the same handler as a user's choice.
    form.cmb_language->setCurrentIndex(1);
    QCOMPARE(CurrentLanguage(), alEnglish);
    QCOMPARE(form.lbl_subtitle->text(),
             QStringLiteral("Scanned data is pasted automatically into the active input field"));
    QCOMPARE(form.chk_startup->text(), QStringLiteral("Start automatically at login"));
    QCOMPARE(form.lbl_language->text(), QStringLiteral("Language"));
    QCOMPARE(form.lbl_language_selection->text(), QStringLiteral("English"));
    QCOMPARE(form.lbl_qr_title->text(),
             QStringLiteral("Select Add Device, then scan the secure pairing QR code with the Android app"));
    // Button and action label have to be given new texts together; these three lines compare the
    // pairs and leave the wording open.
    QCOMPARE(form.btn_forget_devices->text(), form.lbl_forget_devices_action->text());
    QCOMPARE(form.btn_pair_device->text(), form.lbl_pair_device_action->text());
    QCOMPARE(form.btn_check_update->text(), form.lbl_check_update_action->text());
    QCOMPARE(form.lbl_status->text(), QString::fromStdString(LocalizedTextIn(form.StatusText(), alEnglish)));
    // The switch logs one line itself, so the count in the new text has to include it. Updating
    // the button before logging and not again after it would show one too few.
    QCOMPARE(form.lbl_toggle_log_action->text(),
             QStringLiteral("Show message log (%1)").arg(before.size() + 1));
    // The tray menu is texted through the platform shell and not by the window's own labels, so it
    // is checked separately.
    QCOMPARE(form.PlatformShell()->ShowMenuItem()->text(), QStringLiteral("Open Main Window"));
    QCOMPARE(form.PlatformShell()->ExitMenuItem()->text(), QStringLiteral("Exit"));
    QCOMPARE(form.PlatformShell()->StatusMenu()->title(), QStringLiteral("Quorvane Server"));
    QCOMPARE(form.lbl_subtitle->font().family(), QStringLiteral("Noto Sans"));
    // The line about the change is written after the switch and therefore in the new language.
    QCOMPARE(MessageOf(form.LogLines().back()), std::string("Language changed to English."));
    QVERIFY(ReadAll(home.File(".quorvane_server.ini")).contains("Language=en"));

    form.cmb_language->setCurrentIndex(2);
    QCOMPARE(CurrentLanguage(), alJapanese);
    QCOMPARE(form.lbl_language->text(), QStringLiteral("言語"));
    QCOMPARE(form.lbl_subtitle->font().family(), QStringLiteral("Noto Sans CJK JP"));
    QCOMPARE(MessageOf(form.LogLines().back()), std::string("言語を 日本語 に変更しました。"));
    QVERIFY(ReadAll(home.File(".quorvane_server.ini")).contains("Language=ja"));
    QCOMPARE(form.PlatformShell()->ExitMenuItem()->text(), QStringLiteral("アプリを終了"));
    // The instruction wraps to two lines in Japanese; none of it is cut off.
    QVERIFY(form.lbl_qr_title->height() >= form.lbl_qr_title->heightForWidth(form.lbl_qr_title->width()));

    // Earlier lines keep their language; the title and the caption are never re-texted.
    const std::vector<std::string> after = form.LogLines();
    // One line for each of the two switches. This check also has to come before std::equal, which
    // reads as many elements from the second range as the first one has.
    QCOMPARE(after.size(), before.size() + 2);
    QVERIFY(std::equal(before.begin(), before.end(), after.begin()));
    QCOMPARE(MessageOf(after[after.size() - 2]), std::string("Language changed to English."));
    QCOMPARE(form.lbl_title->text(), QStringLiteral("Quorvane Server"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Quorvane Server"));
    // Language names stay in their own language, so a user can find the way back from one they
    // cannot read.
    QCOMPARE(form.cmb_language->itemText(0), QStringLiteral("繁體中文"));

    // The next start reads the saved language. (A window beside the first on one home folder: its
    // store only reads the security file, which the first holds.)
    auto nextOptions = FakeOptions();
    // The first window is still alive and holds the store's lock, so a second one that insisted on
    // the lock could not work on the same home folder.
    nextOptions.RequireStoreLock = false;
    TForm1 next(nextOptions);
    QCOMPARE(CurrentLanguage(), alJapanese);
    QCOMPARE(next.cmb_language->currentIndex(), 2);
    QCOMPARE(MessageOf(next.LogLines().front()), std::string("Quorvane Server を起動しました。"));
}

void WindowTest::pickingTheCurrentLanguageDoesNothing() {
    TFreshHome home;
    TForm1 form(FakeOptions());
    SettleUpdateCheck(form);
    const int lines = form.LogLineCount();
    // Setting the index a box already has emits no signal. The handler is therefore also called
    // directly below, to show that it ignores the current language by itself.
    form.cmb_language->setCurrentIndex(0);
    form.cmb_languageChange();
    QCOMPARE(form.LogLineCount(), lines);
    // The file does not exist until a language is really changed, so the default is not written
    // down as if it had been chosen.
    QVERIFY(!QFile::exists(home.File(".quorvane_server.ini")));
}

void WindowTest::languageSaveFailureKeepsTheSwitch() {
    TFreshHome home;
    // A folder where the file should be: reading and writing it fail, for root too.
    QVERIFY(QDir().mkpath(home.File(".quorvane_server.ini")));
    TForm1 form(FakeOptions());
    SettleUpdateCheck(form);
    form.cmb_language->setCurrentIndex(1);
    QCOMPARE(CurrentLanguage(), alEnglish);
    QCOMPARE(form.lbl_language->text(), QStringLiteral("Language"));
    const std::vector<std::string> messages = Messages(form);
    // Keeps size() - 2 from wrapping round, as the size is unsigned.
    QVERIFY(messages.size() >= 2);
    // The change is logged first and the failure to save it after that, both in the new language.
    // The switch holds for this run although the next start will not know of it.
    QCOMPARE(messages[messages.size() - 2], std::string("Language changed to English."));
    const std::string failure = messages.back();
    const std::string prefix = "Failed to save the language setting: ";
    // rfind with position 0 looks at the very beginning alone, which makes it a test for a prefix.
    // The length check asks for a reason after the colon.
    QVERIFY2(failure.rfind(prefix, 0) == 0 && failure.size() > prefix.size(), failure.c_str());
    QVERIFY(QFileInfo(home.File(".quorvane_server.ini")).isDir());
}

void WindowTest::statusShownAgainInTheNewLanguage() {
    TFreshHome home;
    TForm1 form(FakeOptions());
    SettleUpdateCheck(form);
    // The status below is that of a listener that is not running, and a language change shows the
    // listener's real state.
    form.StopServer();
    // The window has to remember the key and not just the text, or it could not show the same
    // status in another language.
    form.SetStatus(false, ltStatusNoPort);
    QCOMPARE(form.lbl_status->text(), QStringLiteral("找不到可用的通訊埠"));
    form.cmb_language->setCurrentIndex(1);
    QCOMPARE(form.lbl_status->text(), QStringLiteral("No available port found"));
    QCOMPARE(TextColour(form.lbl_status), QColor(Qt::white));
}

// autostartEndsHidden_data and exitRunsFormDestroy_data call this for their own tables, so a
// changed column or row reaches those tests too.
void WindowTest::closingHidesOrMinimises_data() {
    QTest::addColumn<bool>("tray");
    QTest::newRow("tray") << true;
    QTest::newRow("no tray") << false;
}

void WindowTest::closingHidesOrMinimises() {
    QFETCH(bool, tray);
    TFreshHome home;
    TForm1 form(FakeOptions(true, tray));
    SettleUpdateCheck(form);
    // By default Qt quits the application when its last window is closed, so hiding or minimising
    // must not count as a close.
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    form.show();
    QCoreApplication::processEvents();
    // close returns false when the close event was refused. The window has to refuse it and then
    // hide or minimise itself.
    QVERIFY(!form.close());
    QCoreApplication::processEvents();
    QCOMPARE(lastClosed.count(), 0);
    // The form must not have run its shutdown: the shell has to live on, as its menu is the way
    // back to a hidden window.
    QVERIFY(!form.FormDestroyed());
    QVERIFY(form.PlatformShell() != nullptr);
    if (tray) {
        QVERIFY(!form.isVisible());
        // The tray's first entry brings it back, un-minimised.
        form.PlatformShell()->ShowMenuItem()->trigger();
        QVERIFY(form.isVisible());
        QVERIFY(!form.isMinimized());
    } else {
        // Without a tray a hidden window could not be reached again.
        QVERIFY(form.isVisible());
        QVERIFY(form.isMinimized());
    }
}

void WindowTest::closeShortcutHidesOrMinimises_data() {
    closingHidesOrMinimises_data();
}

// Command+W on a Mac, Ctrl+W or Ctrl+F4 here: the window goes where its close button sends it.
void WindowTest::closeShortcutHidesOrMinimises() {
    QFETCH(bool, tray);
    TFreshHome home;
    TForm1 form(FakeOptions(true, tray));
    SettleUpdateCheck(form);
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keySequence(&form, QKeySequence(QKeySequence::Close));
    if (tray) {
        QTRY_VERIFY(!form.isVisible());
    } else {
        QTRY_VERIFY(form.isMinimized());
    }
    QVERIFY(!form.FormDestroyed());
    QVERIFY(form.IsListenerActive());
}

void WindowTest::autostartEndsHidden_data() {
    closingHidesOrMinimises_data();
}

void WindowTest::autostartEndsHidden() {
    QFETCH(bool, tray);
    TFreshHome home;
    auto options = FakeOptions(true, tray);
    // Has to be set before the form is built. It stands for a start at login, where the window
    // should get out of the user's way by itself.
    options.StartedAutomatically = true;
    TForm1 form(options);
    form.show();
    if (tray) {
        // The window is shown first and hides later from the event loop, so the check is repeated
        // while events are served.
        QTRY_VERIFY(!form.isVisible());
    } else {
        QTRY_VERIFY(form.isMinimized());
    }
    // Hiding at start leaves the log as it is in a normal start. Looking at the first two lines
    // alone makes it unimportant whether the update check has already written its own.
    const std::vector<std::string> messages = Messages(form);
    QVERIFY(messages.size() >= 2);
    QCOMPARE(messages[0], std::string("Lumeno Quorvane Server 已啟動。"));
    QCOMPARE(messages[1], std::string("hint of the platform"));
    QVERIFY(!form.FormDestroyed());
}

void WindowTest::permissionAskedWhenShownInFront_data() {
    QTest::addColumn<bool>("atLogin");
    QTest::newRow("started by the user") << false;
    QTest::newRow("started at login") << true;
}

void WindowTest::permissionAskedWhenShownInFront() {
    QFETCH(bool, atLogin);
    TFreshHome home;
    auto options = FakeOptions();
    auto input = AskingInput(options);
    options.StartedAutomatically = atLogin;
    TForm1 form(options);
    RunQueuedStartUp(form);
    // A start by the user asks at once, for the window that comes up; one at login asks nothing
    // and says how to grant it, in the log and in the tray's tooltip.
    QCOMPARE(input->PromptedChecks(), atLogin ? 0 : 1);
    QCOMPARE(LinesSaying(form, kAskingHint), std::size_t{1});
    QCOMPARE(form.PlatformShell()->TrayHint(), kAskingHint);

    // The first show: the user's own at login; the one the start-up's ask was for otherwise.
    ShowInFront(form);
    QTRY_COMPARE(input->PromptedChecks(), 1);
    // Each time the user brings the window back while the permission is still missing.
    form.hide();
    ShowInFront(form);
    QTRY_COMPARE(input->PromptedChecks(), 2);

    input->ChangePermission(true, {});
    form.hide();
    ShowInFront(form);
    RunQueuedStartUp(form);
    QCOMPARE(input->PromptedChecks(), 2);
    QCOMPARE(form.PlatformShell()->TrayHint(), std::string());
}

void WindowTest::permissionChangesLoggedOncePerChange() {
    TFreshHome home;
    auto options = FakeOptions();
    auto input = AskingInput(options);
    TForm1 form(options);
    RunQueuedStartUp(form);
    QVERIFY(input->HasPermissionChangedHandler());

    const std::string asking = "answer the desktop's dialog";
    input->ChangePermission(false, asking);
    input->ChangePermission(false, asking); // the same state again: nothing new to say
    QCOMPARE(LinesSaying(form, asking), std::size_t{1});
    QCOMPARE(form.PlatformShell()->TrayHint(), asking);

    input->ChangePermission(true, {});
    input->ChangePermission(true, {});
    QCOMPARE(LinesSaying(form, "hint of the platform"), std::size_t{1});
    QCOMPARE(form.PlatformShell()->TrayHint(), std::string());
    QCOMPARE(Messages(form).back(), std::string("hint of the platform"));

    // Withdrawn (the desktop closed the session): said again, though it was said before.
    input->ChangePermission(false, asking);
    QCOMPARE(LinesSaying(form, asking), std::size_t{2});

    // After shutdown the window is no longer told.
    form.FormDestroy();
    QVERIFY(!input->HasPermissionChangedHandler());
}

void WindowTest::startAtLoginCheckBox() {
    TFreshHome home;
    // The XDG autostart folder under the test's home. Desktops start the programs whose entries
    // lie there at login.
    const QString entry = home.File(".config/autostart/com.vendarel.QuorvaneServer.desktop");
    TForm1 form(FakeOptions());
    SettleUpdateCheck(form);
    QVERIFY(!form.chk_startup->isChecked());

    QTest::mouseClick(form.chk_startup, Qt::LeftButton);
    QVERIFY(form.chk_startup->isChecked());
    const QByteArray text = ReadAll(entry);
    // The path is quoted so that one with spaces stays a single argument, and --autostart follows
    // outside the quotes as an argument of its own.
    QVERIFY2(text.contains("Exec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\" --autostart\n"),
             text.constData());
    QCOMPARE(MessageOf(form.LogLines().back()), std::string("已設定登入系統時自動啟動。"));

    // The next start shows the box checked: the entry names this copy of the program.
    {
        // The second window lives in this block alone, so it is gone before the first one removes
        // the entry.
        auto nextOptions = FakeOptions();
        nextOptions.RequireStoreLock = false; // beside the first window, as above
        TForm1 next(nextOptions);
        QVERIFY(next.chk_startup->isChecked());
    }

    QTest::mouseClick(form.chk_startup, Qt::LeftButton);
    QVERIFY(!form.chk_startup->isChecked());
    QVERIFY(!QFile::exists(entry));
    QCOMPARE(MessageOf(form.LogLines().back()), std::string("已取消登入系統時自動啟動。"));
    // Switching off when there is nothing to delete is no failure.
    form.chk_startup->setChecked(true);
    // Deletes the entry behind the window's back, so that unchecking the box finds nothing to
    // remove. The result for the user is the same, and so is the line in the log.
    QVERIFY(QFile::remove(entry));
    form.chk_startup->setChecked(false);
    QCOMPARE(MessageOf(form.LogLines().back()), std::string("已取消登入系統時自動啟動。"));
}

void WindowTest::startAtLoginFlipsBackWhenTheFolderCannotBeWritten() {
    TFreshHome home;
    QVERIFY(QDir().mkpath(home.File(".config")));
    // A file where the autostart folder should be: the entry cannot be written, for root too.
    WriteAll(home.File(".config/autostart"), "not a folder");
    TForm1 form(FakeOptions());
    SettleUpdateCheck(form);
    SetCurrentLanguage(alEnglish);
    // Counts each change of the box, including the one the program makes itself.
    QSignalSpy toggles(form.chk_startup, &QCheckBox::toggled);
    const int lines = form.LogLineCount();
    QTest::mouseClick(form.chk_startup, Qt::LeftButton);
    QVERIFY(!form.chk_startup->isChecked());
    QCOMPARE(toggles.count(), 2); // the click and the flip back, which is not handled again
    // One line, for the failure. If the flip back were treated as the user switching the option
    // off, a second line would follow.
    QCOMPARE(form.LogLineCount(), lines + 1);
    const std::string failure = MessageOf(form.LogLines().back());
    QVERIFY2(failure.rfind("Failed to update the start-at-login setting: Unable to write \"", 0) == 0,
             failure.c_str());
    // The system's own reason has to be passed on. The entry's path runs through "autostart",
    // which is a regular file here, and that gives this error.
    QVERIFY2(failure.find("Not a directory") != std::string::npos, failure.c_str());
}

void WindowTest::startAtLoginRecognisesOnlyThisCopy() {
    struct TCase {
        const char* name;
        QByteArray entry;
        bool checked;
    };
    const QByteArray self = QCoreApplication::applicationFilePath().toUtf8();
    // The entry has to name the running program and be active. Hidden=true in a desktop entry
    // means it counts as deleted, so the third case is unchecked although its Exec line fits.
    const TCase cases[] = {
        {"this copy", "[Desktop Entry]\nExec=\"" + self + "\" --autostart\n", true},
        {"another copy", "[Desktop Entry]\nExec=\"/opt/elsewhere/Quorvane_Server\" --autostart\n", false},
        {"switched off", "[Desktop Entry]\nExec=\"" + self + "\" --autostart\nHidden=true\n", false},
    };
    for (const TCase& c : cases) {
        TFreshHome home;
        QVERIFY(QDir().mkpath(home.File(".config/autostart")));
        WriteAll(home.File(".config/autostart/com.vendarel.QuorvaneServer.desktop"), c.entry);
        TForm1 form(FakeOptions());
        SettleUpdateCheck(form);
        QVERIFY2(form.chk_startup->isChecked() == c.checked, c.name);
        // Reading the box at start-up is not a user change: nothing logged, nothing written.
        for (const std::string& message : Messages(form)) {
            // This phrase is part of both Chinese lines, the one for switching on and the one for
            // switching off, so one search rules out either.
            QVERIFY2(message.find("登入系統時自動啟動") == std::string::npos, message.c_str());
        }
        // Comparing all the bytes shows that the entry was not rewritten, not even the one that
        // belongs to another copy.
        QVERIFY2(ReadAll(home.File(".config/autostart/com.vendarel.QuorvaneServer.desktop")) == c.entry,
                 c.name);
    }
}

void WindowTest::outsideNamesShowAsOneLineOfTheirOwn_data() {
    QTest::addColumn<bool>("paired");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    const QString fsi(QChar(0x2068));
    const QString pdi(QChar(0x2069));
    // A name with a paragraph separator and a time stamp once showed as a second line of ours.
    QTest::newRow("paired name forging a line")
        << true << QString::fromUtf8("Ann\u20292027-01-01 12:00:00  Secure pairing completed: Boss")
        << QString::fromUtf8(
               "Secure pairing completed: Ann\\u20292027-01-01 12:00:00  Secure pairing completed: Boss");
    // "Bob's Phone" behind U+202E moved the address before the name.
    QTest::newRow("scanning name reversed") << false << QString::fromUtf8("\u202Eenohp s'boB")
                                            << fsi + QString::fromUtf8("\\u202Eenohp s'boB") + pdi;
    QTest::newRow("name with a line feed and an escape sequence")
        << true << QString::fromUtf8("Lab\n\x1B[2K")
        << QString::fromUtf8("Secure pairing completed: Lab\\n\\x1B[2K");
    QTest::newRow("very long name") << true << QString(300, QLatin1Char('n'))
                                    << "Secure pairing completed: " + QString(200, QLatin1Char('n')) +
                                           QChar(0x2026);
}

// The names phones give themselves are accepted as sent; the log shows each as one line of its own
// that neither breaks, nor moves what follows, nor runs on without end.
void WindowTest::outsideNamesShowAsOneLineOfTheirOwn() {
    QFETCH(bool, paired);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    TFreshHome home;
    WriteAll(home.File(".quorvane_server.ini"), "[General]\nLanguage=en\n");
    TForm1 form(FakeOptions());
    SettleUpdateCheck(form);
    const std::size_t before = Messages(form).size();
    if (paired) {
        form.ShowPairingResult({true, name.toStdString(), {}});
    } else {
        QVERIFY(
            form.ProcessReceivedScan({TSecretText("4006381333931"), "NONE", name.toStdString(), "10.0.0.9"}));
        shown = "Authenticated device " + shown + " [10.0.0.9], received Paste only.";
    }
    const std::vector<std::string> messages = Messages(form);
    QVERIFY(messages.size() > before);
    QCOMPARE(QString::fromStdString(messages[before]), shown);
    for (std::size_t i = before; i < messages.size(); ++i) {
        for (const QChar breaker : {QChar(u'\n'), QChar(u'\r'), QChar(0x2028), QChar(0x2029), QChar(0x85)}) {
            QVERIFY2(!QString::fromStdString(messages[i]).contains(breaker), messages[i].c_str());
        }
    }
    // The memo's lines are the log's lines: nothing in them starts a paragraph of its own.
    form.btn_toggle_logClick();
    form.show();
    QTRY_VERIFY(form.mmo->isVisible());
    QCOMPARE(form.mmo->document()->blockCount(), form.LogLineCount());
}

void WindowTest::workerLinesReachTheLog() {
    TFreshHome home;
    TForm1 form(FakeOptions());
    SettleUpdateCheck(form);
    const int lines = form.LogLineCount();
    // Atomic, as four threads add to it while the main thread polls it.
    std::atomic<int> done{0};
    std::vector<std::future<void>> workers;
    // Declared after the futures, so it is destroyed before them. A future from std::async waits
    // for its task in its destructor, and a test that fails early still has to get past that.
    TWorkerReaper reaper(form, workers);
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it while the worker runs. The form and the
        // counter are shared and have to outlive the workers.
        workers.push_back(std::async(std::launch::async, [&form, &done, t] {
            for (int i = 0; i < 25; ++i) {
                form.Link()->LogFromWorker("worker " + std::to_string(t) + " line " + std::to_string(i));
            }
            ++done;
        }));
    }
    // Queued without waiting: every worker is done before the main thread has served a line.
    QTRY_COMPARE_WITH_TIMEOUT(done.load(), 4, 20000);
    // Four workers with 25 lines each give 100. Lines are added as the main thread serves its
    // events, which this macro does while it waits.
    QTRY_COMPARE_WITH_TIMEOUT(form.LogLineCount(), lines + 100, 20000);
    // Each worker's lines arrive in its own order.
    std::vector<int> next(4, 0);
    const std::vector<std::string> messages = Messages(form);
    for (std::size_t i = static_cast<std::size_t>(lines); i < messages.size(); ++i) {
        // "worker " has seven characters, so index 7 is the worker's number. This works for single
        // digits, which four workers stay within.
        const int t = messages[i][7] - '0';
        QCOMPARE(messages[i], "worker " + std::to_string(t) + " line " +
                                  std::to_string(next[static_cast<std::size_t>(t)]++));
    }
}

void WindowTest::workerLineAfterStoppingAddsNothingAndDoesNotBlock() {
    TFreshHome home;
    TForm1 form(FakeOptions());
    SettleUpdateCheck(form);
    // One line queued before the stop, one from a worker after it, one from the main thread.
    std::async(std::launch::async, [&form] { form.Link()->LogFromWorker("queued before the stop"); }).get();
    // Taken before any event is served, so the queued line is not in it yet. At the end of the
    // test the count has to be the same, which means that stopping also drops lines already
    // queued.
    const int lines = form.LogLineCount();
    form.StopServer();
    QVERIFY(form.Stopping());
    std::vector<std::future<void>> workers;
    TWorkerReaper reaper(form, workers);
    workers.push_back(std::async(std::launch::async, [&form] { form.Link()->LogFromWorker("too late"); }));
    // The main thread serves no events while it waits here. A worker that waited for it would
    // therefore run into the time limit.
    QCOMPARE(workers[0].wait_for(std::chrono::seconds(20)), std::future_status::ready);
    form.Link()->LogFromWorker("too late as well");
    // Gives a line that was queued after all the chance to show up before the count is compared.
    QCoreApplication::processEvents();
    QCOMPARE(form.LogLineCount(), lines);
}

void WindowTest::deliveredScanIsPastedAndItsOutcomeAnswered_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("pasted");
    QTest::addColumn<bool>("clipboardWorks");
    QTest::addColumn<bool>("pasteWorks");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("log");
    const QByteArray code("4006381333931");
    QTest::newRow("pasted") << code << code << true << true << int(pxSuccess)
                            << QStringList{
                                   "Authenticated device Desk phone [127.0.0.1], received Paste + Enter.",
                                   "Target application: unknown, keys: Ctrl+V.", "Executed Paste + Enter."};
    QTest::newRow("escape sequences dropped")
        << QByteArray("40063\x1B[201~81333\xC2\x9B"
                      "931")
        << QByteArray("40063[201~81333931") << true << true << int(pxSuccess)
        << QStringList{
               "Authenticated device Desk phone [127.0.0.1], received Paste + Enter; 2 control characters "
               "were removed.",
               "Target application: unknown, keys: Ctrl+V.", "Executed Paste + Enter."};
    QTest::newRow("clipboard fails")
        << code << code << false << true << int(pxActionFailed)
        << QStringList{"Authenticated device Desk phone [127.0.0.1], received Paste + Enter.",
                       "Clipboard error: clipboard refused by the test"};
    QTest::newRow("paste fails")
        << code << code << true << false << int(pxActionFailed)
        << QStringList{"Authenticated device Desk phone [127.0.0.1], received Paste + Enter.",
                       "Target application: unknown, keys: Ctrl+V.",
                       "Paste command failed: paste refused by the test"};
}

// A scan crosses from its connection thread to the window as a value; the window's outcome goes
// back and decides the phone's reply.
void WindowTest::deliveredScanIsPastedAndItsOutcomeAnswered() {
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, pasted);
    QFETCH(bool, clipboardWorks);
    QFETCH(bool, pasteWorks);
    QFETCH(int, exitCode);
    QFETCH(QStringList, log);
    TFreshHome home;
    // The form reads the language at start-up: English, so that the lines read as documented.
    SetCurrentLanguage(alEnglish);
    std::string error;
    QVERIFY2(SaveLanguageSetting(error), error.c_str());
    auto options = FakeOptions();
    auto input = RecordingInput(options);
    if (!clipboardWorks) {
        input->FailClipboard("clipboard refused by the test");
    }
    if (!pasteWorks) {
        input->FailKeyEvents("paste refused by the test");
    }
    TForm1 form(options);
    SettleUpdateCheck(form);
    QVERIFY(form.IsListenerActive());
    const TPhoneState phone = PairedPhone(form);
    const int lines = form.LogLineCount();

    std::future<TPhoneOutcome> scan = ScanFromPhone(phone, 1, sent.toStdString());
    QTRY_VERIFY_WITH_TIMEOUT(scan.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready, 20000);
    const TPhoneOutcome outcome = scan.get();
    QVERIFY2(int(outcome.Code) == exitCode, outcome.Message.c_str());
    const std::vector<std::string> pastes = PastesAsked(*input);
    QCOMPARE(pastes.size(), std::size_t(clipboardWorks ? 1 : 0));
    if (clipboardWorks) {
        QCOMPARE(pastes[0], pasted.toStdString() + " + ENTER");
    }
    QStringList got;
    for (const std::string& message : Messages(form)) {
        got.append(QString::fromStdString(message));
    }
    QCOMPARE(got.mid(lines), log);
}

// A delivery whose step is queued while the main thread serves nothing is released by StopServer:
// the phone is answered ACTION_FAILED (or loses its connection), nothing is pasted or logged.
void WindowTest::stopServerReleasesAWaitingDelivery() {
    TFreshHome home;
    auto options = FakeOptions();
    auto input = RecordingInput(options);
    TForm1 form(options);
    SettleUpdateCheck(form);
    const TPhoneState phone = PairedPhone(form);
    const int lines = form.LogLineCount();

    std::future<TPhoneOutcome> scan = ScanFromPhone(phone, 1, "late");
    // The store takes the sequence number just before the scan is handed to the main thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    TPairedDevice stored;
    while ((!form.PairingStore()->TryGetDevice(phone.DeviceId, stored) || stored.LastSequence == 0) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // polling another thread's progress
    }
    QCOMPARE(stored.LastSequence, std::int64_t(1));
    form.StopServer();
    QCOMPARE(scan.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const TPhoneOutcome outcome = scan.get();
    QVERIFY2(outcome.Code == pxActionFailed || outcome.Code == pxNetwork, outcome.Message.c_str());
    QCoreApplication::processEvents();
    QVERIFY(PastesAsked(*input).empty());
    QCOMPARE(form.LogLineCount(), lines);
}

// The shell keeps App Nap away on macOS exactly while the listener runs: told at the start, told
// again at the stop, and a second start tells it again.
void WindowTest::theShellKnowsWhileTheListenerRuns() {
    TFreshHome home;
    TForm1 form(FakeOptions());
    SettleUpdateCheck(form);
    QVERIFY(form.IsListenerActive());
    QVERIFY(form.PlatformShell()->Listening());
    form.StopServer();
    QVERIFY(!form.IsListenerActive());
    QVERIFY(!form.PlatformShell()->Listening());
    form.StartServer();
    QVERIFY(form.IsListenerActive());
    QVERIFY(form.PlatformShell()->Listening());
}

void WindowTest::programAnswersHelpAndVersionWithoutADisplay() {
    struct TCase {
        const char* argument;
        const char* expected;
    };
    const TCase cases[] = {{"--version", "Quorvane Server 1.0.3\n"}, {"--help", "--autostart"}};
    for (const TCase& c : cases) {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // All three are removed, the platform choice too. A test run with QT_QPA_PLATFORM set
        // would otherwise pass it on and hide that the program asks for a display.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(QUORVANE_SERVER_PROGRAM), {QString::fromLatin1(c.argument)});
        // Also false when the program could not be started at all, so no separate check is needed
        // for that.
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QByteArray out = program.readAllStandardOutput();
        QVERIFY2(out.contains(c.expected), out.constData());
    }
}

void WindowTest::programEndsCleanlyOnTerminationSignals() {
    // Each signal gets a program and a home folder of its own, so the second run cannot find the
    // first one's files and take them for its own start-up.
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        TFreshHome home;
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Lets the program open its window on a machine without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Sends the program's files to the test's folder, which keeps the user's own settings out
        // of it and lets the test watch for them.
        environment.insert(QStringLiteral("HOME"), home.Path());
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(QUORVANE_SERVER_PROGRAM), {QStringLiteral("--update-manifest=")});
        QVERIFY(program.waitForStarted(60000));
        // The store writes the security settings file early in start-up.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home.File(".quorvane_server_security.ini")), 60000);
        // Zero means that the signal could be sent. How the program took it is checked below:
        // QProcess reports CrashExit for one that the signal itself has ended.
        QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signalNumber), 0);
        QVERIFY(program.waitForFinished(60000));
        // Ended through its own shutdown, not by the signal.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
}

void WindowTest::exitRunsFormDestroy_data() {
    closingHidesOrMinimises_data();
}

void WindowTest::exitRunsFormDestroy() {
    QFETCH(bool, tray);
    TFreshHome home;
    // Without a tray the close request minimises the window, and a refused close would stop the
    // quit: the exit entry must switch the close handler off first.
    auto* form = new TForm1(FakeOptions(true, tray));
    form->show();
    QCoreApplication::processEvents();
    // Fetched before the loop runs, because the form has let go of its platform shell by the time
    // the loop returns.
    QAction* exitEntry = form->PlatformShell()->ExitMenuItem();
    // Fires once the event loop is running, so the exit entry is used from inside the loop it has
    // to end. The entry is also the timer's context, so nothing is called if it is gone by then.
    QTimer::singleShot(0, exitEntry, &QAction::trigger);
    // A deadline: if the exit did not end the event loop, this ends it with another code.
    QTimer::singleShot(30000, qApp, [] { QCoreApplication::exit(99); });
    QCOMPARE(RunUntilExit(*form), 0);
    // The form object itself still exists here, which is why it was made with new. These checks
    // read what the shutdown left: the shell and the store are released, the listener is gone and
    // the timer is stopped.
    QVERIFY(form->FormDestroyed());
    QVERIFY(form->PlatformShell() == nullptr);
    QVERIFY(form->PairingStore() == nullptr);
    QVERIFY(form->Stopping());
    QCOMPARE(form->ServerPort(), 0);
    QVERIFY(!form->tmr_update_check->isActive());
    QVERIFY(!form->isVisible());
    // The destructor runs after the shutdown has already released these parts, and has to cope
    // with finding them gone.
    delete form;
}

void WindowTest::quitRequestEndsTheServer_data() {
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("posted"); // queued, as from another thread, else sent at once
    QTest::newRow("shown") << true << true << false;
    QTest::newRow("hidden in the tray") << true << false << false;
    QTest::newRow("shown, posted") << true << true << true;
    QTest::newRow("minimised, no tray") << false << false << false;
}

// The quit the system asks for (Command+Q, the Dock, logout and shutdown, a session's end) is no
// close of the window: it ends the server through the same shutdown as the exit entry, shown or
// hidden, and the port is free afterwards. A window that refuses the close stops the quit in Qt;
// Qt 6.4 lets it pass once the refusal has hidden the window, so there the minimised row is the
// one that shows a refusal.
void WindowTest::quitRequestEndsTheServer() {
    QFETCH(bool, tray);
    QFETCH(bool, shown);
    QFETCH(bool, posted);
    TFreshHome home;
    auto* form = new TForm1(FakeOptions(true, tray));
    SettleUpdateCheck(*form);
    form->show();
    QCoreApplication::processEvents();
    if (!shown) {
        // The close button's way: hidden with a tray, minimised without one.
        QVERIFY(!form->close());
        QTRY_VERIFY(tray ? !form->isVisible() : form->isMinimized());
    }
    QVERIFY(form->IsListenerActive());
    const TPhoneState phone = PairedPhone(*form);
    {
        std::string error;
        QVERIFY2(TTcpLineTransport::Connect(phone.Host, phone.Port, 20000, error) != nullptr, error.c_str());
    }
    QTimer::singleShot(0, qApp, [posted] {
        if (posted) {
            QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
        } else {
            QEvent quit(QEvent::Quit);
            QCoreApplication::sendEvent(qApp, &quit);
        }
    });
    // A deadline: if the quit was refused, this ends the event loop with another code.
    QTimer::singleShot(30000, qApp, [] { QCoreApplication::exit(99); });
    QCOMPARE(RunUntilExit(*form), 0);
    QVERIFY(form->FormDestroyed());
    QVERIFY(form->Stopping());
    QCOMPARE(form->ServerPort(), 0);
    QVERIFY(form->PlatformShell() == nullptr);
    QVERIFY(!form->isVisible());
    std::string error;
    QVERIFY(TTcpLineTransport::Connect(phone.Host, phone.Port, 5000, error) == nullptr);
    QVERIFY(!error.empty());
    delete form;
}

// Supplies main with a QApplication. The .moc include below is needed because a class with
// Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
