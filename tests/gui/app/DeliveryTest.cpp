// A scan delivered by the delivery settings, as the window hosts it with the recording backend:
// the log line of the application and the keys, the history's application and outcome, the user's
// clipboard put back, paste again and copy from the history, a scan that arrives while a paste
// again waits, and the settings window's delivery part.
#include "AppTestSupport.h"
#include "PhoneSupport.h"

#include "uHistoryWindow.h"
#include "uRecordingPlatformInput.h"
#include "uSettingsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::test;

namespace {

using TCallKind = TRecordingPlatformInput::TCallKind;
using TPaste = TRecordingPlatformInput::TPaste;

struct TRecordingSetup {
    TServerOptions Options = FakeOptions();
    std::shared_ptr<TRecordingPlatformInput> Input = std::make_shared<TRecordingPlatformInput>();
    TRecordingSetup() { Options.PlatformInput = Input; }
};

void WriteLanguageFile(const TFreshHome& home, const QByteArray& text) {
    QFile file(home.File(".quorvane_server.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TScan MakeScan(std::string text, std::string action = "ENTER") {
    TScan scan;
    scan.Text = TSecretText(std::move(text));
    scan.Action = std::move(action);
    scan.DeviceName = "Desk phone";
    scan.PeerAddress = "127.0.0.1";
    return scan;
}

// The messages logged from the index on.
QStringList MessagesFrom(const TForm1& form, std::size_t from) {
    QStringList messages;
    const std::vector<std::string> all = Messages(form);
    for (std::size_t i = from; i < all.size(); ++i) {
        messages.append(QString::fromStdString(all[i]));
    }
    return messages;
}

TClipboardContents UsersClipboard() {
    TClipboardContents contents;
    contents.Formats = {{"image/png", "\x89PNG-picture"}, {"text/plain", "the user's"}};
    return contents;
}

const char* const kReceived = "Authenticated device Desk phone [127.0.0.1], received Paste + Enter.";

} // namespace

Q_DECLARE_METATYPE(TScanOutcome)

class DeliveryTest : public QObject {
    Q_OBJECT

private slots:
    void scanLogNamesTheApplicationAndTheKeys_data();
    void scanLogNamesTheApplicationAndTheKeys();
    void clipboardPutBackAsTheLogSays_data();
    void clipboardPutBackAsTheLogSays();
    void pasteAgainIsDeliveredAsAScan();
    void copyIsConcealedAsTheSettingSays_data();
    void copyIsConcealedAsTheSettingSays();
    void scanDuringAPasteAgainWaitsForIt();
    void badDeliveryValuesAreLoggedOnce();
    void settingsWindowEditsTheDeliverySettings();
    void settingsWindowSpeaksTheCurrentLanguage_data();
    void settingsWindowSpeaksTheCurrentLanguage();
};

void DeliveryTest::scanLogNamesTheApplicationAndTheKeys_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("focused");
    QTest::addColumn<bool>("notTaken");
    QTest::addColumn<bool>("typingFails");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<TScanOutcome>("outcome");
    QTest::addColumn<bool>("typed");
    const QByteArray english = "[General]\nLanguage=en\n";
    QTest::newRow("unknown application")
        << english << QString() << false << false
        << QStringList{kReceived, "Target application: unknown, keys: Ctrl+V.", "Executed Paste + Enter."}
        << TScanOutcome::soPasted << false;
    QTest::newRow("terminal") << english << "kitty" << false << false
                              << QStringList{kReceived, "Target application: kitty, keys: Ctrl+Shift+V.",
                                             "Executed Paste + Enter."}
                              << TScanOutcome::soPasted << false;
    QTest::newRow("typed by rule") << english + "[Application org.remmina.Remmina]\nPasteKeys=type\n"
                                   << "org.remmina.Remmina" << false << false
                                   << QStringList{kReceived,
                                                  "Target application: org.remmina.Remmina, keys: typed.",
                                                  "Executed Paste + Enter."}
                                   << TScanOutcome::soTyped << true;
    QTest::newRow("typing fails") << english + "[Delivery]\nPasteKeys=type\n"
                                  << "gedit" << false << true
                                  << QStringList{kReceived, "Target application: gedit, keys: typed.",
                                                 "Typing the text failed: no keymap"}
                                  << TScanOutcome::soFailed << false;
    QTest::newRow("not taken by xterm")
        << english << "xterm" << true << false
        << QStringList{kReceived, "Target application: xterm, keys: Shift+Insert.",
                       "Paste command failed: The focused application did not take the pasted text within "
                       "500 ms, "
                       "so no Return or Tab was sent. The text is still on the clipboard to paste by hand."}
        << TScanOutcome::soNotTaken << false;
    // The name is the application's own choice: shown, so that it cannot forge a line.
    QTest::newRow("odd name, Japanese")
        << QByteArray("[General]\nLanguage=ja\n") << "evil\nname" << false << false
        << QStringList{"認証済みデバイス Desk phone [127.0.0.1] から 貼り付け + Enter を受信しました。",
                       "対象アプリ：evil\\nname、キー：Ctrl+V。", "貼り付け + Enter を実行しました。"}
        << TScanOutcome::soPasted << false;
}

void DeliveryTest::scanLogNamesTheApplicationAndTheKeys() {
    QFETCH(QByteArray, file);
    QFETCH(QString, focused);
    QFETCH(bool, notTaken);
    QFETCH(bool, typingFails);
    QFETCH(QStringList, log);
    QFETCH(TScanOutcome, outcome);
    QFETCH(bool, typed);
    TFreshHome home;
    WriteLanguageFile(home, file);
    TRecordingSetup setup;
    setup.Input->SetFocusedApplicationId(focused.toStdString());
    setup.Input->SetFetchNotConfirmed(notTaken);
    if (typingFails) {
        setup.Input->FailTyping("no keymap");
    }
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);
    const std::size_t before = Messages(form).size();
    const bool delivered = outcome == TScanOutcome::soPasted || outcome == TScanOutcome::soTyped;
    QCOMPARE(form.ProcessReceivedScan(MakeScan("4006381333931")), delivered);
    QCOMPARE(MessagesFrom(form, before), log);

    const THistoryEntry& entry = form.ScanHistory().Entries().front();
    QCOMPARE(entry.Outcome, outcome);
    QCOMPARE(QString::fromStdString(entry.Application), focused);
    QCOMPARE(setup.Input->Pastes().size(), std::size_t(delivered ? 1 : 0));
    if (delivered) {
        QCOMPARE(setup.Input->Pastes()[0].Typed, typed);
        QCOMPARE(setup.Input->Pastes()[0].Text, std::string("4006381333931"));
    }
    // The history window shows the same.
    form.OpenHistoryWindow();
    THistoryWindow& window = *form.HistoryWindow();
    QCOMPARE(window.tbl_history->item(0, 5)->text(), focused);
    const TLocalizedText word = outcome == TScanOutcome::soTyped      ? ltOutcomeTyped
                                : outcome == TScanOutcome::soNotTaken ? ltOutcomeNotTaken
                                : outcome == TScanOutcome::soFailed   ? ltOutcomeFailed
                                                                      : ltOutcomePasted;
    QCOMPARE(window.tbl_history->item(0, 4)->text(), QString::fromStdString(LocalizedText(word)));
}

void DeliveryTest::clipboardPutBackAsTheLogSays_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("clipboardAfter");
    const QString target = QStringLiteral("Target application: unknown, keys: Ctrl+V.");
    const QString executed = QStringLiteral("Executed Paste + Enter.");
    QTest::newRow("restored") << "works" << QStringList{kReceived, target, executed} << "the user's";
    QTest::newRow("changed meanwhile")
        << "changed"
        << QStringList{kReceived, target, executed,
                       "The clipboard changed after the scan; it is left as the other program set it."}
        << "copied meanwhile";
    QTest::newRow("cannot be read")
        << "unreadable"
        << QStringList{kReceived,
                       "The clipboard could not be read, so it is not put back after this scan: no owner",
                       target, executed}
        << "4711";
    QTest::newRow("cannot be put back") << "unrestorable"
                                        << QStringList{kReceived, target, executed,
                                                       "The clipboard's earlier contents could not be put "
                                                       "back; the scan stays on it: owner gone"}
                                        << "4711";
}

void DeliveryTest::clipboardPutBackAsTheLogSays() {
    QFETCH(QString, answer);
    QFETCH(QStringList, log);
    QFETCH(QString, clipboardAfter);
    TFreshHome home;
    WriteLanguageFile(home, "[General]\nLanguage=en\n[Delivery]\nRestoreClipboard=true\n");
    TRecordingSetup setup;
    TRecordingPlatformInput& input = *setup.Input;
    input.SetForeignClipboard(UsersClipboard());
    if (answer == "changed") {
        input.SetAfterPasteHook([&input] {
            TClipboardContents other;
            other.Formats = {{"text/plain", "copied meanwhile"}};
            input.SetForeignClipboard(other);
        });
    } else if (answer == "unreadable") {
        input.FailReadClipboard("no owner");
    } else if (answer == "unrestorable") {
        input.FailRestoreClipboard("owner gone");
    }
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);
    QVERIFY(form.ScanSettings().Delivery.RestoreClipboard);
    const std::size_t before = Messages(form).size();
    // Put back or not, the scan was delivered.
    QVERIFY(form.ProcessReceivedScan(MakeScan("4711")));
    QCOMPARE(MessagesFrom(form, before), log);
    QCOMPARE(QString::fromStdString(input.ClipboardText()), clipboardAfter);
    QCOMPARE(input.Pastes(), (std::vector<TPaste>{{"4711", TSubmitKey::skReturn}}));
    QCOMPARE(form.ScanHistory().Entries().front().Outcome, TScanOutcome::soPasted);
}

// Paste again asks for the focused application anew and uses its keys, its marks and the
// clipboard's restore, as a scan does.
void DeliveryTest::pasteAgainIsDeliveredAsAScan() {
    TFreshHome home;
    WriteLanguageFile(home, "[General]\nLanguage=en\n[Delivery]\nRestoreClipboard=true\n"
                            "[Application org.remmina.Remmina]\nPasteKeys=type\n");
    TRecordingSetup setup;
    TRecordingPlatformInput& input = *setup.Input;
    input.SetFocusedApplicationId("gedit");
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);
    QVERIFY(form.ProcessReceivedScan(MakeScan("lot 4711", "TAB")));
    const std::uint64_t id = form.ScanHistory().Entries().front().Id;

    input.SetForeignClipboard(UsersClipboard());
    input.SetFocusedApplicationId("xterm");
    input.Clear();
    std::size_t before = Messages(form).size();
    QVERIFY(form.PasteHistoryEntry(id));
    std::vector<TCallKind> kinds;
    for (const auto& call : input.Calls()) {
        kinds.push_back(call.Kind);
    }
    QCOMPARE(kinds, (std::vector<TCallKind>{TCallKind::ckFocusedApplicationId, TCallKind::ckReadClipboard,
                                            TCallKind::ckSetClipboardTextMarked,
                                            TCallKind::ckPasteWithShortcut, TCallKind::ckRestoreClipboard}));
    QVERIFY(input.Calls()[2].Marks.AlsoPrimary);
    QVERIFY(input.Calls()[2].Marks.Concealed);
    QCOMPARE(input.Pastes(),
             (std::vector<TPaste>{{"lot 4711", TSubmitKey::skTab, TPasteShortcut::psShiftInsert, false}}));
    QCOMPARE(input.ClipboardText(), std::string("the user's"));
    QCOMPARE(MessagesFrom(form, before), (QStringList{"Target application: xterm, keys: Shift+Insert.",
                                                      "Pasted again from the history (Paste + Tab)."}));
    QCOMPARE(form.LastApplicationId(), std::string("xterm"));

    // Into the remote desktop: typed, by its rule; the clipboard untouched.
    input.SetFocusedApplicationId("org.remmina.Remmina");
    input.Clear();
    before = Messages(form).size();
    QVERIFY(form.PasteHistoryEntry(id));
    QCOMPARE(input.Pastes(),
             (std::vector<TPaste>{{"lot 4711", TSubmitKey::skTab, TPasteShortcut::psCtrlV, true}}));
    QCOMPARE(input.Calls().size(), std::size_t(2)); // the focus and the typing
    QCOMPARE(MessagesFrom(form, before), (QStringList{"Target application: org.remmina.Remmina, keys: typed.",
                                                      "Pasted again from the history (Paste + Tab)."}));
    // Pasting again is not a scan.
    QCOMPARE(form.ScanHistory().Entries().size(), std::size_t(1));
}

void DeliveryTest::copyIsConcealedAsTheSettingSays_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("concealed");
    QTest::newRow("default") << QByteArray() << true;
    QTest::newRow("hidden") << QByteArray("[Delivery]\nHideFromClipboardManagers=true\n") << true;
    QTest::newRow("shown") << QByteArray("[Delivery]\nHideFromClipboardManagers=false\n") << false;
}

void DeliveryTest::copyIsConcealedAsTheSettingSays() {
    QFETCH(QByteArray, file);
    QFETCH(bool, concealed);
    TFreshHome home;
    WriteLanguageFile(home, file);
    TRecordingSetup setup;
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);
    QVERIFY(form.ProcessReceivedScan(MakeScan("copied")));
    QCOMPARE(setup.Input->Calls()[1].Kind, TCallKind::ckSetClipboardTextMarked);
    QCOMPARE(setup.Input->Calls()[1].Marks.Concealed, concealed);
    setup.Input->Clear();
    QVERIFY(form.CopyHistoryEntry(form.ScanHistory().Entries().front().Id));
    const auto calls = setup.Input->Calls();
    QCOMPARE(calls.size(), std::size_t(1));
    QCOMPARE(calls[0].Kind, TCallKind::ckSetClipboardTextMarked);
    QCOMPARE(calls[0].Text, std::string("copied"));
    QCOMPARE(calls[0].Marks.Concealed, concealed);
    QVERIFY(!calls[0].Marks.AlsoPrimary);
}

// The backend may wait for its target in a nested event loop. A phone's scan handed over then
// must not run inside it (both would share the clipboard): it is held until the paste again ends,
// then delivered, and the phone answered.
void DeliveryTest::scanDuringAPasteAgainWaitsForIt() {
    TFreshHome home;
    TRecordingSetup setup;
    TRecordingPlatformInput& input = *setup.Input;
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);
    const TPhoneState phone = PairedPhone(form);
    QVERIFY(form.ProcessReceivedScan(MakeScan("from the history", "NONE")));
    const std::uint64_t id = form.ScanHistory().Entries().front().Id;
    input.Clear();

    std::optional<std::future<TPhoneOutcome>> scan;
    bool held = false;
    std::size_t callsDuringWait = 0;
    input.SetPasteHook([&] {
        if (scan) {
            return; // the phone's own paste, later
        }
        const std::size_t callsBefore = input.Calls().size();
        scan = ScanFromPhone(phone, 1, "new scan");
        // The nested wait of a backend: events are served until the scan's step has come in.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!held && input.Calls().size() == callsBefore && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            held = form.HeldStepCount() > 0;
        }
        callsDuringWait = input.Calls().size() - callsBefore;
    });
    QVERIFY(form.PasteHistoryEntry(id));
    QVERIFY(scan.has_value());
    QVERIFY(held);
    QCOMPARE(callsDuringWait, std::size_t(0));
    QTRY_VERIFY_WITH_TIMEOUT(scan->wait_for(std::chrono::milliseconds(0)) == std::future_status::ready,
                             20000);
    const TPhoneOutcome outcome = scan->get();
    QVERIFY2(outcome.Code == pxSuccess, outcome.Message.c_str());
    QCOMPARE(input.Pastes(), (std::vector<TPaste>{{"from the history", TSubmitKey::skNone},
                                                  {"new scan", TSubmitKey::skReturn}}));
    QCOMPARE(form.HeldStepCount(), std::size_t(0));
    QCOMPARE(form.ScanHistory().Entries().size(), std::size_t(2));
}

void DeliveryTest::badDeliveryValuesAreLoggedOnce() {
    TFreshHome home;
    WriteLanguageFile(home, "[General]\nLanguage=en\n[Delivery]\nPasteKeys=ctrl+alt+v\nRestoreClipboard=yes\n"
                            "[Application xterm]\nPasteKeys=middle\n");
    TRecordingSetup setup;
    setup.Input->SetFocusedApplicationId("xterm");
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);
    QCOMPARE(form.ScanSettings(), TScanSettings{});
    const std::vector<std::string> messages = Messages(form);
    for (const char* line :
         {"The value of [Delivery] PasteKeys, \"ctrl+alt+v\", is not valid; the default auto is used.",
          "The value of [Delivery] RestoreClipboard, \"yes\", is not valid; the default false is used.",
          "The value of [Application xterm] PasteKeys, \"middle\", is not valid; the default auto is "
          "used."}) {
        QCOMPARE(std::count(messages.begin(), messages.end(), std::string(line)), std::ptrdiff_t(1));
    }
    // xterm then gets what auto gives it.
    QVERIFY(form.ProcessReceivedScan(MakeScan("x")));
    QCOMPARE(setup.Input->Pastes().back().Shortcut, TPasteShortcut::psShiftInsert);
}

void DeliveryTest::settingsWindowEditsTheDeliverySettings() {
    TFreshHome home;
    WriteLanguageFile(
        home, "[General]\nLanguage=en\n\n[Delivery]\nPasteKeys=ctrl+shift+v\nRestoreClipboard=true\n\n"
              "[Application xterm]\nPasteKeys=type\n\n");
    TRecordingSetup setup;
    setup.Input->SetFocusedApplicationId("org.remmina.Remmina");
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);
    QVERIFY(form.ProcessReceivedScan(MakeScan("first")));
    QCOMPARE(setup.Input->Pastes().back().Shortcut, TPasteShortcut::psCtrlShiftV);

    form.OpenSettingsWindow();
    TSettingsWindow& window = *form.SettingsWindow();
    QCOMPARE(window.cmb_paste_keys->count(), 5);
    QCOMPARE(window.cmb_paste_keys->currentData().toInt(), int(TPasteKeys::pkCtrlShiftV));
    QVERIFY(window.chk_restore_clipboard->isChecked());
    QVERIFY(window.chk_hide_from_managers->isChecked());
    QCOMPARE(window.tbl_rules->rowCount(), 1);
    QCOMPARE(window.tbl_rules->item(0, 0)->text(), QStringLiteral("xterm"));
    QCOMPARE(window.tbl_rules->item(0, 1)->text(), QStringLiteral("Type the text as keys"));
    // The application that took the last scan is offered for a new rule.
    QCOMPARE(window.edt_rule_id->text(), QStringLiteral("org.remmina.Remmina"));
    QVERIFY(window.btn_rule_add->isEnabled());
    QVERIFY(!window.btn_rule_remove->isEnabled());

    window.cmb_rule_keys->setCurrentIndex(window.cmb_rule_keys->findData(int(TPasteKeys::pkType)));
    QTest::mouseClick(window.btn_rule_add, Qt::LeftButton);
    QCOMPARE(window.tbl_rules->rowCount(), 2);
    QVERIFY(window.edt_rule_id->text().isEmpty());
    QVERIFY(!window.btn_rule_add->isEnabled());
    // An id already listed, in another case: its keys change, no second row.
    QTest::keyClicks(window.edt_rule_id, QStringLiteral(" XTerm "));
    window.cmb_rule_keys->setCurrentIndex(window.cmb_rule_keys->findData(int(TPasteKeys::pkShiftInsert)));
    QTest::keyClick(window.edt_rule_id, Qt::Key_Return);
    QCOMPARE(window.tbl_rules->rowCount(), 2);
    QCOMPARE(window.tbl_rules->item(0, 1)->text(), QStringLiteral("Shift+Insert"));
    // Double-clicked, a rule comes into the fields to be changed.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPoint cell = window.tbl_rules->visualRect(window.tbl_rules->model()->index(1, 0)).center();
    // An item view takes a double-click only after the press of a first click on the same place.
    QTest::mouseClick(window.tbl_rules->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(window.tbl_rules->viewport(), Qt::LeftButton, {}, cell);
    QCOMPARE(window.edt_rule_id->text(), QStringLiteral("org.remmina.Remmina"));
    QCOMPARE(window.cmb_rule_keys->currentData().toInt(), int(TPasteKeys::pkType));
    window.edt_rule_id->clear();
    // A third, then removed again.
    QTest::keyClicks(window.edt_rule_id, QStringLiteral("kitty"));
    QTest::mouseClick(window.btn_rule_add, Qt::LeftButton);
    QCOMPARE(window.tbl_rules->rowCount(), 3);
    QVERIFY(window.btn_rule_remove->isEnabled());
    QTest::mouseClick(window.btn_rule_remove, Qt::LeftButton);
    QCOMPARE(window.tbl_rules->rowCount(), 2);

    window.cmb_paste_keys->setCurrentIndex(window.cmb_paste_keys->findData(int(TPasteKeys::pkAuto)));
    window.chk_restore_clipboard->setChecked(false);
    window.chk_hide_from_managers->setChecked(false);
    QTest::mouseClick(window.btn_save, Qt::LeftButton);
    QVERIFY(!window.isVisible());
    const TDeliverySettings expected{
        TPasteKeys::pkAuto,
        {{"xterm", TPasteKeys::pkShiftInsert}, {"org.remmina.Remmina", TPasteKeys::pkType}},
        false,
        false};
    QCOMPARE(form.ScanSettings().Delivery, expected);
    QCOMPARE(ReadFile(home.File(".quorvane_server.ini")),
             QByteArray("[General]\nLanguage=en\n\n[Delivery]\nPasteKeys=auto\nRestoreClipboard=false\n"
                        "IgnoreRepeatSeconds=0\nHideFromClipboardManagers=false\n\n"
                        "[Application xterm]\nPasteKeys=shift+insert\n\n[History]\nKeep=memory\n\n"
                        "[Application org.remmina.Remmina]\nPasteKeys=type\n\n"));

    // From the next scan on: typed into the remote desktop, and not concealed.
    setup.Input->Clear();
    QVERIFY(form.ProcessReceivedScan(MakeScan("second")));
    QCOMPARE(setup.Input->Pastes(),
             (std::vector<TPaste>{{"second", TSubmitKey::skReturn, TPasteShortcut::psCtrlV, true}}));
    setup.Input->SetFocusedApplicationId("gedit");
    QVERIFY(form.ProcessReceivedScan(MakeScan("third")));
    QVERIFY(!setup.Input->Calls()[3].Marks.Concealed);

    // Opened again: what was saved, and the id of the last application already has its rule.
    setup.Input->SetFocusedApplicationId("org.remmina.Remmina");
    QVERIFY(form.ProcessReceivedScan(MakeScan("fourth")));
    form.OpenSettingsWindow();
    QCOMPARE(window.tbl_rules->rowCount(), 2);
    QVERIFY(!window.chk_hide_from_managers->isChecked());
    QVERIFY(window.edt_rule_id->text().isEmpty());
}

void DeliveryTest::settingsWindowSpeaksTheCurrentLanguage_data() {
    AddLanguageRows();
}

void DeliveryTest::settingsWindowSpeaksTheCurrentLanguage() {
    QFETCH(int, language);
    const auto in = [language](TLocalizedText key) { return TextIn(key, language); };
    TFreshHome home;
    WriteLanguageFile(home, "[Application kitty]\nPasteKeys=auto\n");
    TRecordingSetup setup;
    TForm1 form(setup.Options);
    SettleUpdateCheck(form);
    form.OpenSettingsWindow();
    form.cmb_language->setCurrentIndex(language);
    TSettingsWindow& window = *form.SettingsWindow();
    QCOMPARE(window.lbl_paste_keys->text(), in(ltSettingsPasteKeys));
    QCOMPARE(window.cmb_paste_keys->itemText(0),
             QString::fromStdString(
                 FormatText(LocalizedTextIn(ltSettingsPasteKeysAuto, TAppLanguage(language)), {"Ctrl+V"})));
    QCOMPARE(window.cmb_paste_keys->itemText(2), QStringLiteral("Ctrl+Shift+V"));
    QCOMPARE(window.cmb_paste_keys->itemText(4), in(ltSettingsPasteKeysType));
    QCOMPARE(window.lbl_type_note->text(), in(ltSettingsTypeNote));
    QCOMPARE(window.chk_restore_clipboard->text(), in(ltSettingsRestoreClipboard));
    QCOMPARE(window.chk_hide_from_managers->text(), in(ltSettingsHideFromManagers));
    QCOMPARE(window.tbl_rules->horizontalHeaderItem(0)->text(), in(ltSettingsRuleApplication));
    QCOMPARE(window.tbl_rules->item(0, 1)->text(), window.cmb_paste_keys->itemText(0));
    QCOMPARE(window.btn_rule_add->text(), in(ltSettingsRuleAdd));
    QCOMPARE(window.edt_rule_id->placeholderText(), in(ltSettingsRuleIdPlaceholder));
}

QTEST_MAIN(DeliveryTest)
#include "DeliveryTest.moc"
