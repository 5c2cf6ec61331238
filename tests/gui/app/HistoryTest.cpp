// The scan history and its settings as the window hosts them: what each scan leaves in the
// history, the repeat rule, the history file, the history and settings windows, and the two
// buttons they add to the main window.
#include "AppTestSupport.h"
#include "PhoneSupport.h"

#include "uHistoryCsv.h"
#include "uHistoryWindow.h"
#include "uLanguageSettings.h"
#include "uPlatformShell.h"
#include "uRecordingPlatformInput.h"
#include "uSettingsWindow.h"
#include "uSurface.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

using namespace qv;
using namespace qv::test;

namespace {

// Options and their recording backend, which can also report a paste that the target never took.
struct TRecordingSetup {
    TServerOptions Options = FakeOptions();
    std::shared_ptr<TRecordingPlatformInput> Input = RecordingInput(Options);
};

// The language file as the test writes it, English unless it says otherwise.
void WriteLanguageFile(const TFreshHome& home, const QByteArray& text) {
    QFile file(home.File(".quorvane_server.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TScan MakeScan(std::string text, std::string action = "ENTER", std::string device = "Desk phone") {
    TScan scan;
    scan.Text = TSecretText(std::move(text));
    scan.Action = std::move(action);
    scan.DeviceName = std::move(device);
    scan.PeerAddress = "127.0.0.1";
    return scan;
}

QString Cell(const THistoryWindow& window, int row, int column) {
    const QTableWidgetItem* item = window.tbl_history->item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

int CountOf(const TForm1& form, const std::string& message) {
    int count = 0;
    for (const std::string& line : Messages(form)) {
        count += line == message ? 1 : 0;
    }
    return count;
}

} // namespace

class HistoryTest : public QObject {
    Q_OBJECT

private slots:
    void eachScanIsListedNewestFirst();
    void selectedScanIsCopiedPastedAgainAndDeleted();
    void clearAllAsksFirst();
    void pasteAgainWaitsForTheScanBeingPasted();
    void repeatIsAnsweredOkButNotPastedAgain();
    void keepDecidesWhereScansGo_data();
    void keepDecidesWhereScansGo();
    void historyFileFailureIsLoggedOncePerRun();
    void badValuesAreLoggedOnceAndDefaultsUsed();
    void settingsWindowSavesIntoTheLanguageFile();
    void settingsThatCannotBeSavedStayAsTheyWere();
    void windowsSpeakTheCurrentLanguage_data();
    void windowsSpeakTheCurrentLanguage();
    void exportIsReadBackBySpreadsheetRules();
    void trayMenuOpensBothWindows();
    void mainWindowButtonsOpenTheWindowsAndCoverNothing_data();
    void mainWindowButtonsOpenTheWindowsAndCoverNothing();
};

void HistoryTest::eachScanIsListedNewestFirst() {
    TFreshHome home;
    WriteLanguageFile(home, "[General]\nLanguage=en\n");
    TRecordingSetup setup;
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);

    QVERIFY(form.ProcessReceivedScan(MakeScan("]d2010\x1D"
                                              "21ab",
                                              "ENTER")));
    // A target that never fetched the text: the scan failed, and the history says it was not taken.
    setup.Input->SetFetchNotConfirmed(true);
    QVERIFY(!form.ProcessReceivedScan(MakeScan("line\none", "tab", "Shelf phone")));
    setup.Input->SetFetchNotConfirmed(false);
    setup.Input->FailClipboard("refused");
    QVERIFY(!form.ProcessReceivedScan(MakeScan("third", "NONE")));
    setup.Input->FailClipboard(std::nullopt);

    QTest::mouseClick(form.btn_history, Qt::LeftButton);
    THistoryWindow* window = form.HistoryWindow();
    QVERIFY(window != nullptr);
    QVERIFY(window->isVisible());
    QCOMPARE(window->tbl_history->rowCount(), 3);
    const QStringList expected[] = {
        {"Desk phone", "third", "Paste only", "failed", ""},
        {"Shelf phone", QString::fromUtf8("line\u240Aone"), "Paste + Tab", "not taken", ""},
        {"Desk phone", QString::fromUtf8("]d2010\u241D21ab"), "Paste + Enter", "pasted", ""},
    };
    for (int row = 0; row < 3; ++row) {
        QVERIFY2(
            QDateTime::fromString(Cell(*window, row, 0), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid(),
            qPrintable(Cell(*window, row, 0)));
        for (int column = 1; column < 6; ++column) {
            QCOMPARE(Cell(*window, row, column), expected[row][column - 1]);
        }
    }
    // A scan arriving while the window is open shows up at once, on top.
    QVERIFY(form.ProcessReceivedScan(MakeScan("fourth")));
    QCOMPARE(window->tbl_history->rowCount(), 4);
    QCOMPARE(Cell(*window, 0, 2), QStringLiteral("fourth"));
    // The scanned texts stay out of the log.
    for (const std::string& line : form.LogLines()) {
        for (const char* text : {"]d2010", "line", "third", "fourth"}) {
            QVERIFY2(line.find(text) == std::string::npos, line.c_str());
        }
    }
}

void HistoryTest::selectedScanIsCopiedPastedAgainAndDeleted() {
    TFreshHome home;
    WriteLanguageFile(home, "[General]\nLanguage=en\n");
    TRecordingSetup setup;
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);
    QVERIFY(form.ProcessReceivedScan(MakeScan("older", "TAB")));
    QVERIFY(form.ProcessReceivedScan(MakeScan("newer", "ENTER")));
    form.OpenHistoryWindow();
    THistoryWindow& window = *form.HistoryWindow();
    QVERIFY(!window.btn_copy->isEnabled());

    window.tbl_history->selectRow(1);
    QVERIFY(window.btn_copy->isEnabled());
    QTest::mouseClick(window.btn_copy, Qt::LeftButton);
    QCOMPARE(setup.Input->ClipboardText(), std::string("older"));
    // The list's own copy key does the same.
    window.tbl_history->selectRow(0);
    QTest::keySequence(window.tbl_history, QKeySequence::Copy);
    QCOMPARE(setup.Input->ClipboardText(), std::string("newer"));
    window.tbl_history->selectRow(1);

    // Paste again: the window steps aside, then the text goes out with its own Tab.
    setup.Input->Clear();
    window.FocusReturnMs = 0;
    QTest::mouseClick(window.btn_paste_again, Qt::LeftButton);
    QVERIFY(!window.isVisible());
    QVERIFY(setup.Input->WaitForPastes(0, std::chrono::milliseconds(0)));
    QTRY_COMPARE(setup.Input->Pastes().size(), std::size_t(1));
    QCOMPARE(setup.Input->Pastes()[0], (TRecordingPlatformInput::TPaste{"older", TSubmitKey::skTab}));
    QCOMPARE(MessageOf(form.LogLines().back()), std::string("Pasted again from the history (Paste + Tab)."));
    // Pasting again is not a scan: the history keeps its two entries.
    QCOMPARE(form.ScanHistory().Entries().size(), std::size_t(2));

    form.OpenHistoryWindow();
    window.tbl_history->selectRow(0);
    QTest::mouseClick(window.btn_delete, Qt::LeftButton);
    QCOMPARE(window.tbl_history->rowCount(), 1);
    QCOMPARE(Cell(window, 0, 2), QStringLiteral("older"));
    QCOMPARE(form.ScanHistory().Entries().size(), std::size_t(1));
    QVERIFY(!window.btn_delete->isEnabled());
    // The list's Delete key too.
    window.tbl_history->selectRow(0);
    QTest::keyClick(window.tbl_history, Qt::Key_Delete);
    QCOMPARE(window.tbl_history->rowCount(), 0);
    QVERIFY(form.ScanHistory().Entries().empty());
}

void HistoryTest::clearAllAsksFirst() {
    TFreshHome home;
    TRecordingSetup setup;
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);
    for (const char* text : {"a", "b", "c"}) {
        QVERIFY(form.ProcessReceivedScan(MakeScan(text)));
    }
    form.OpenHistoryWindow();
    THistoryWindow& window = *form.HistoryWindow();
    int asked = 0;
    bool answer = false;
    window.ConfirmClear = [&] {
        ++asked;
        return answer;
    };
    QTest::mouseClick(window.btn_clear, Qt::LeftButton);
    QCOMPARE(asked, 1);
    QCOMPARE(window.tbl_history->rowCount(), 3);
    answer = true;
    QTest::mouseClick(window.btn_clear, Qt::LeftButton);
    QCOMPARE(asked, 2);
    QCOMPARE(window.tbl_history->rowCount(), 0);
    QVERIFY(form.ScanHistory().Entries().empty());
    QVERIFY(!window.btn_clear->isEnabled());
    QVERIFY(!window.btn_export->isEnabled());
}

// The backend may wait for its target in a nested event loop, where a paste again could start:
// it must wait until the scan's paste has ended, or both would share the clipboard.
void HistoryTest::pasteAgainWaitsForTheScanBeingPasted() {
    TFreshHome home;
    TRecordingSetup setup;
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);
    QVERIFY(form.ProcessReceivedScan(MakeScan("from the history", "NONE")));
    const std::uint64_t id = form.ScanHistory().Entries().front().Id;
    setup.Input->Clear();
    bool asked = false;
    setup.Input->SetPasteHook([&] {
        if (!asked) {
            asked = true;
            form.PasteHistoryEntry(id);
        }
    });
    QVERIFY(form.ProcessReceivedScan(MakeScan("new scan", "ENTER")));
    QVERIFY(asked);
    QTRY_COMPARE(setup.Input->Pastes().size(), std::size_t(2));
    QCOMPARE(setup.Input->Pastes()[0], (TRecordingPlatformInput::TPaste{"new scan", TSubmitKey::skReturn}));
    QCOMPARE(setup.Input->Pastes()[1],
             (TRecordingPlatformInput::TPaste{"from the history", TSubmitKey::skNone}));
}

// Through the phone: the repeat is answered OK (the text is already in the application), but
// neither pasted nor put on the clipboard again; the log and the history name it.
void HistoryTest::repeatIsAnsweredOkButNotPastedAgain() {
    TFreshHome home;
    WriteLanguageFile(home, "[General]\nLanguage=en\n[Delivery]\nIgnoreRepeatSeconds=60\n");
    auto options = FakeOptions();
    auto input = RecordingInput(options);
    TForm1 form(options);
    SettleUpdateCheck(form);
    QCOMPARE(form.ScanSettings().IgnoreRepeatSeconds, 60);
    const TPhoneState phone = PairedPhone(form);
    const char* texts[] = {"4006381333931", "4006381333931", "9780201379624"};
    std::int64_t sequence = 1;
    for (const char* text : texts) {
        std::future<TPhoneOutcome> scan = ScanFromPhone(phone, sequence++, text);
        QTRY_VERIFY_WITH_TIMEOUT(scan.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready,
                                 20000);
        const TPhoneOutcome outcome = scan.get();
        QVERIFY2(outcome.Code == pxSuccess, outcome.Message.c_str());
    }
    QCOMPARE(PastesAsked(*input),
             (std::vector<std::string>{"4006381333931 + ENTER", "9780201379624 + ENTER"}));
    QCOMPARE(CountOf(form, "Repeat ignored: device Desk phone sent the same text again within 60 seconds."),
             1);
    const auto& entries = form.ScanHistory().Entries();
    QCOMPARE(entries.size(), std::size_t(3));
    QCOMPARE(entries[0].Outcome, TScanOutcome::soPasted);
    QCOMPARE(entries[1].Outcome, TScanOutcome::soRepeatIgnored);
    QCOMPARE(entries[1].Text.str(), std::string("4006381333931"));
    QCOMPARE(entries[2].Outcome, TScanOutcome::soPasted);
}

void HistoryTest::keepDecidesWhereScansGo_data() {
    QTest::addColumn<QByteArray>("keep");
    QTest::addColumn<int>("inMemory");
    QTest::addColumn<bool>("inFile");
    QTest::newRow("default") << QByteArray() << 2 << false;
    QTest::newRow("memory") << QByteArray("memory") << 2 << false;
    QTest::newRow("file") << QByteArray("file") << 2 << true;
    QTest::newRow("off") << QByteArray("off") << 0 << false;
}

void HistoryTest::keepDecidesWhereScansGo() {
    QFETCH(QByteArray, keep);
    QFETCH(int, inMemory);
    QFETCH(bool, inFile);
    TFreshHome home;
    WriteLanguageFile(home, keep.isEmpty() ? QByteArray() : "[History]\nKeep=" + keep + "\n");
    TRecordingSetup setup;
    // The history file must be the user's alone even under the most open umask.
    const mode_t oldMask = ::umask(0);
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);
    QVERIFY(form.ProcessReceivedScan(MakeScan("first, \"quoted\"")));
    QVERIFY(form.ProcessReceivedScan(MakeScan("=2+3", "NONE")));
    ::umask(oldMask);
    QCOMPARE(int(form.ScanHistory().Entries().size()), inMemory);
    const QString path = home.File(".quorvane_server_history.csv");
    QCOMPARE(QFile::exists(path), inFile);
    if (inFile) {
        struct stat status {};
        QCOMPARE(::stat(path.toLocal8Bit().constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0600));
        const QList<QByteArray> records = ReadFile(path).split('\n');
        QCOMPARE(records.size(), 4); // the header, two records, and the end after the last CR LF
        QCOMPARE(records[0], QByteArray("\xEF\xBB\xBFTime,Phone,Text,Action,Outcome,Application\r"));
        QVERIFY2(records[1].endsWith(",Desk phone,\"first, \"\"quoted\"\"\",ENTER,pasted,\r"), records[1]);
        QVERIFY2(records[2].endsWith(",Desk phone,'=2+3,NONE,pasted,\r"), records[2]);
        QCOMPARE(records[3], QByteArray());
    }
}

// A history file that cannot be written costs no scan: it is pasted and answered, and the failure
// is logged once until a write works again.
void HistoryTest::historyFileFailureIsLoggedOncePerRun() {
    TFreshHome home;
    WriteLanguageFile(home, "[General]\nLanguage=en\n[History]\nKeep=file\n");
    const QString path = home.File(".quorvane_server_history.csv");
    QVERIFY(QDir().mkdir(path));
    TRecordingSetup setup;
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);
    const auto failures = [&form] {
        int count = 0;
        for (const std::string& message : Messages(form)) {
            count += message.rfind("Failed to write the history file: ", 0) == 0 ? 1 : 0;
        }
        return count;
    };
    QVERIFY(form.ProcessReceivedScan(MakeScan("a")));
    QVERIFY(form.ProcessReceivedScan(MakeScan("b")));
    QCOMPARE(setup.Input->Pastes().size(), std::size_t(2));
    QCOMPARE(form.ScanHistory().Entries().size(), std::size_t(2));
    QCOMPARE(failures(), 1);
    // Written again, then failing again: a new run of failures, a new line.
    QVERIFY(QDir().rmdir(path));
    QVERIFY(form.ProcessReceivedScan(MakeScan("c")));
    QVERIFY(QFile::exists(path));
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().mkdir(path));
    QVERIFY(form.ProcessReceivedScan(MakeScan("d")));
    QCOMPARE(failures(), 2);
}

void HistoryTest::badValuesAreLoggedOnceAndDefaultsUsed() {
    TFreshHome home;
    WriteLanguageFile(home,
                      "[General]\nLanguage=en\n[History]\nKeep=disk\n[Delivery]\nIgnoreRepeatSeconds=-5\n");
    TRecordingSetup setup;
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);
    QCOMPARE(form.ScanSettings(), TScanSettings{});
    for (const char* text : {"x", "x", "y"}) {
        QVERIFY(form.ProcessReceivedScan(MakeScan(text)));
    }
    // With the rule off, the second "x" is pasted again.
    QCOMPARE(setup.Input->Pastes().size(), std::size_t(3));
    QCOMPARE(
        CountOf(form, "The value of [History] Keep, \"disk\", is not valid; the default memory is used."), 1);
    QCOMPARE(
        CountOf(form,
                "The value of [Delivery] IgnoreRepeatSeconds, \"-5\", is not valid; the default 0 is used."),
        1);
}

void HistoryTest::settingsWindowSavesIntoTheLanguageFile() {
    TFreshHome home;
    WriteLanguageFile(home, "[General]\nLanguage=en\n\n[Application org.example.Term]\nPasteKeys=type\n\n");
    TRecordingSetup setup;
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);
    QVERIFY(form.ProcessReceivedScan(MakeScan("kept until off")));

    QTest::mouseClick(form.btn_settings, Qt::LeftButton);
    TSettingsWindow* window = form.SettingsWindow();
    QVERIFY(window != nullptr);
    QVERIFY(window->isVisible());
    QCOMPARE(window->cmb_keep->currentIndex(), 0);
    QCOMPARE(window->spn_ignore_repeat->value(), 0);
    window->cmb_keep->setCurrentIndex(1);
    window->spn_ignore_repeat->setValue(5);
    QTest::mouseClick(window->btn_save, Qt::LeftButton);
    QVERIFY(!window->isVisible());
    TScanSettings saved{THistoryKeep::hkFile, 5};
    saved.Delivery.Rules = {{"org.example.Term", TPasteKeys::pkType}};
    QCOMPARE(form.ScanSettings(), saved);
    QCOMPARE(ReadFile(home.File(".quorvane_server.ini")),
             QByteArray("[General]\nLanguage=en\n\n[Application org.example.Term]\nPasteKeys=type\n\n"
                        "[History]\nKeep=file\n\n[Delivery]\nIgnoreRepeatSeconds=5\nPasteKeys=auto\n"
                        "RestoreClipboard=false\nHideFromClipboardManagers=true\n\n"));
    QCOMPARE(MessageOf(form.LogLines().back()),
             std::string("Settings saved: history kept in file, repeats ignored for 5 seconds."));
    QCOMPARE(form.ScanHistory().Entries().size(), std::size_t(1));

    // Switching the history off forgets what it held.
    form.OpenSettingsWindow();
    QCOMPARE(window->cmb_keep->currentIndex(), 1);
    QCOMPARE(window->spn_ignore_repeat->value(), 5);
    window->cmb_keep->setCurrentIndex(2);
    QTest::mouseClick(window->btn_save, Qt::LeftButton);
    QVERIFY(form.ScanHistory().Entries().empty());
    QVERIFY(form.ProcessReceivedScan(MakeScan("not kept")));
    QVERIFY(form.ScanHistory().Entries().empty());
    form.OpenHistoryWindow();
    QVERIFY(form.HistoryWindow()->lbl_history_off->isVisible());
}

// A language file that cannot be written (a folder in its place): the settings in use do not
// change, and the window stays open and says why.
void HistoryTest::settingsThatCannotBeSavedStayAsTheyWere() {
    TFreshHome home;
    QVERIFY(QDir().mkdir(home.File(".quorvane_server.ini")));
    // The language cannot be read either: the lines are in the default language.
    const std::string failed = FormatText(LocalizedText(ltLogSettingsSaveFailed), {""});
    TRecordingSetup setup;
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);
    form.OpenSettingsWindow();
    TSettingsWindow& window = *form.SettingsWindow();
    window.cmb_keep->setCurrentIndex(2);
    window.spn_ignore_repeat->setValue(9);
    QTest::mouseClick(window.btn_save, Qt::LeftButton);
    QCOMPARE(form.ScanSettings(), TScanSettings{});
    QVERIFY(window.isVisible());
    QVERIFY(window.lbl_save_error->isVisible());
    QVERIFY2(window.lbl_save_error->text().startsWith(QString::fromStdString(failed)),
             qPrintable(window.lbl_save_error->text()));
    QVERIFY(window.lbl_save_error->text().size() > QString::fromStdString(failed).size());
    QVERIFY(MessageOf(form.LogLines().back()).rfind(failed, 0) == 0);
    // Scans are still kept in memory, as before.
    QVERIFY(form.ProcessReceivedScan(MakeScan("x")));
    QCOMPARE(form.ScanHistory().Entries().size(), std::size_t(1));
    // Opened again, it shows the settings in use and no old error.
    form.OpenSettingsWindow();
    QCOMPARE(window.cmb_keep->currentIndex(), 0);
    QVERIFY(!window.lbl_save_error->isVisible());
}

void HistoryTest::windowsSpeakTheCurrentLanguage_data() {
    AddLanguageRows();
}

void HistoryTest::windowsSpeakTheCurrentLanguage() {
    QFETCH(int, language);
    const auto in = [language](TLocalizedText key) { return TextIn(key, language); };
    TFreshHome home;
    TRecordingSetup setup;
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);
    // Opened in the start-up language, then switched: the open windows follow.
    form.OpenHistoryWindow();
    form.OpenSettingsWindow();
    QVERIFY(form.ProcessReceivedScan(MakeScan("x")));
    form.cmb_language->setCurrentIndex(language);
    THistoryWindow& history = *form.HistoryWindow();
    TSettingsWindow& settings = *form.SettingsWindow();
    QCOMPARE(history.windowTitle(), in(ltHistoryTitle));
    QCOMPARE(history.tbl_history->horizontalHeaderItem(2)->text(), in(ltHistoryColumnText));
    QCOMPARE(history.btn_paste_again->text(), in(ltHistoryPasteAgain));
    QCOMPARE(Cell(history, 0, 4), in(ltOutcomePasted));
    QCOMPARE(settings.windowTitle(), in(ltSettingsTitle));
    QCOMPARE(settings.cmb_keep->itemText(1), in(ltSettingsKeepFile));
    QCOMPARE(settings.lbl_ignore_repeat->text(), in(ltSettingsIgnoreRepeat));
    QCOMPARE(form.PlatformShell()->HistoryMenuItem()->text(), in(ltTrayHistory));
    QCOMPARE(form.PlatformShell()->SettingsMenuItem()->text(), in(ltTraySettings));
    QCOMPARE(form.btn_history->toolTip(), in(ltHistoryTitle));
    // Every language has its own texts for every new key.
    for (int key = ltLogRepeatIgnored; key < kLocalizedTextCount; ++key) {
        QVERIFY2(!in(static_cast<TLocalizedText>(key)).isEmpty(), qPrintable(QString::number(key)));
    }
}

// The file the window exports is what Python's csv module (a spreadsheet's rules) reads back
// into the very cells, a formula-like text as inert text.
void HistoryTest::exportIsReadBackBySpreadsheetRules() {
    TFreshHome home;
    TRecordingSetup setup;
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);
    QVERIFY(form.ProcessReceivedScan(MakeScan("=HYPERLINK(\"http://x\",\"y\")")));
    QVERIFY(form.ProcessReceivedScan(MakeScan("a,b\r\nc", "TAB", "Ann's \"phone\"")));
    form.OpenHistoryWindow();
    THistoryWindow& window = *form.HistoryWindow();
    const QString path = home.File("export.csv");
    window.ChooseExportPath = [&path] { return path; };
    QTest::mouseClick(window.btn_export, Qt::LeftButton);
    QCOMPARE(ReadFile(path), QByteArray::fromStdString(HistoryCsvDocument(form.ScanHistory())));
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv,sys\n"
                                 "rows=list(csv.reader(open(sys.argv[1],encoding='utf-8-sig',newline='')))\n"
                                 "print(repr([r[1:5] for r in rows]))"),
                  path});
    QVERIFY(python.waitForFinished(60000));
    QCOMPARE(python.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
             QStringLiteral("[['Phone', 'Text', 'Action', 'Outcome'], "
                            "['Desk phone', '\\'=HYPERLINK(\"http://x\",\"y\")', 'ENTER', 'pasted'], "
                            "['Ann\\'s \"phone\"', 'a,b\\r\\nc', 'TAB', 'pasted']]"));
}

void HistoryTest::trayMenuOpensBothWindows() {
    TFreshHome home;
    TRecordingSetup setup;
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);
    TPlatformShell& shell = *form.PlatformShell();
    const QList<QAction*> actions = shell.StatusMenu()->actions();
    QCOMPARE(actions, (QList<QAction*>{shell.ShowMenuItem(), shell.HistoryMenuItem(),
                                       shell.SettingsMenuItem(), shell.ExitMenuItem()}));
    shell.HistoryMenuItem()->trigger();
    QVERIFY(form.HistoryWindow() != nullptr && form.HistoryWindow()->isVisible());
    shell.SettingsMenuItem()->trigger();
    QVERIFY(form.SettingsWindow() != nullptr && form.SettingsWindow()->isVisible());
    // Opened again: the same windows come forward, no second one.
    THistoryWindow* history = form.HistoryWindow();
    shell.HistoryMenuItem()->trigger();
    QCOMPARE(form.HistoryWindow(), history);
}

void HistoryTest::mainWindowButtonsOpenTheWindowsAndCoverNothing_data() {
    windowsSpeakTheCurrentLanguage_data();
}

// The documented controls keep their places (the window test's table holds them); the two new
// buttons sit in the header card, take the clicks at their place, and no text of the header
// reaches them in any language.
void HistoryTest::mainWindowButtonsOpenTheWindowsAndCoverNothing() {
    QFETCH(int, language);
    TFreshHome home;
    SetCurrentLanguage(static_cast<TAppLanguage>(language));
    std::string error;
    QVERIFY2(SaveLanguageSetting(error), error.c_str());
    TRecordingSetup setup;
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // ApplyLayout runs queued after start-up and raises the title texts.
    QCoreApplication::processEvents();
    QCOMPARE(form.card_header->geometry(), QRect(12, 4, 576, 60));
    QCOMPARE(form.lbl_title->geometry(), QRect(16, 6, 568, 36));
    QCOMPARE(form.lbl_subtitle->geometry(), QRect(16, 40, 568, 22));
    for (QToolButton* button : {form.btn_history, form.btn_settings}) {
        QVERIFY(button->isVisible());
        QVERIFY(form.card_header->geometry().contains(button->geometry()));
        QCOMPARE(form.childAt(button->geometry().center()), static_cast<QWidget*>(button));
        // No other card is touched.
        for (QWidget* card :
             std::initializer_list<QWidget*>{form.card_connection, form.card_qr, form.card_log}) {
            QVERIFY(!card->geometry().intersects(button->geometry()));
        }
        // The centred texts end left of the buttons.
        for (QLabel* label : {form.lbl_title, form.lbl_subtitle}) {
            const int textWidth = label->fontMetrics().horizontalAdvance(label->text());
            const int textRight = label->geometry().center().x() + textWidth / 2;
            QVERIFY2(textRight < button->x(), qPrintable(label->text()));
        }
    }
    QTest::mouseClick(form.btn_history, Qt::LeftButton);
    QVERIFY(form.HistoryWindow() != nullptr && form.HistoryWindow()->isVisible());
    QTest::mouseClick(form.btn_settings, Qt::LeftButton);
    QVERIFY(form.SettingsWindow() != nullptr && form.SettingsWindow()->isVisible());
}

QTEST_MAIN(HistoryTest)
#include "HistoryTest.moc"
