// The Linux uninstaller's question and outcome boxes, answered the way a user would.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>

#include "uUninstallerDialogs.h"

namespace qv {

namespace {

// Acts on the modal box as soon as its event loop runs; records what the box showed.
struct TSeenBox {
    QString Text;
    QString Informative;
    QString WindowTitle;
    // NoIcon is not expected by any test here, so a record that was never filled cannot pass the
    // icon check.
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QStringList Buttons;
};

// Must be called before the code that opens the box, since that call blocks until the box closes.
// The zero timer waits in the queue and fires inside the box's own event loop. The record is held
// by reference and has to outlive the box, while the action is copied.
void WhenBoxShows(TSeenBox& seen, std::function<void(QMessageBox&)> act) {
    QTimer::singleShot(0, [&seen, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            QFAIL("no message box is shown");
        }
        seen.Text = box->text();
        seen.Informative = box->informativeText();
        seen.WindowTitle = box->windowTitle();
        seen.Icon = box->icon();
        for (QAbstractButton* button : box->buttons()) {
            seen.Buttons << button->text();
        }
        // Comes last because the action normally closes the box; everything to be compared has
        // been read by then.
        act(*box);
    });
}

// Finds the button by its exact visible text, so a wrong or untranslated label fails the test just
// as a missing button does.
void Click(QMessageBox& box, const std::string& label) {
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == QString::fromStdString(label)) {
            button->click();
            return;
        }
    }
    box.reject(); // closes the box, so the failure does not leave the test waiting on it
    QFAIL("no such button");
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// Each test arms WhenBoxShows, makes the blocking call, and compares the record and the result
// only after the call has returned.
class UninstallerDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void question_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("answer"); // which button, or "escape"
        QTest::addColumn<int>("expected");   // -1: no mode
        // Three languages with three answers give nine rows; the language number in the row name
        // keeps the names distinct.
        for (int language : {int(ulEnglish), int(ulTraditionalChinese), int(ulJapanese)}) {
            const QByteArray suffix = QByteArray::number(language);
            QTest::newRow("keep " + suffix) << language << "keep" << int(umKeepSettings);
            QTest::newRow("everything " + suffix) << language << "everything" << int(umRemoveEverything);
            QTest::newRow("cancel " + suffix) << language << "cancel" << -1;
        }
        // Escape involves no label, so one language is enough; it must give the same result as the
        // cancel button.
        QTest::newRow("escape") << int(ulEnglish) << "escape" << -1;
    }

    void question() {
        QFETCH(int, language);
        QFETCH(QString, answer);
        QFETCH(int, expected);
        const TUninstallTexts& texts = UninstallTexts(static_cast<TUninstallLanguage>(language));
        TSeenBox seen;
        WhenBoxShows(seen, [&](QMessageBox& box) {
            if (answer == "escape") {
                QTest::keyClick(&box, Qt::Key_Escape);
            } else if (answer == "keep") {
                Click(box, texts.KeepSettingsButton);
            } else if (answer == "everything") {
                Click(box, texts.RemoveEverythingButton);
            } else {
                Click(box, texts.CancelButton);
            }
        });
        // Runs the box's event loop, in which the prepared answer is given, and returns once the
        // box has closed.
        const std::optional<TUninstallMode> mode = AskUninstallMode(texts);

        // An empty result is mapped to -1 so that one integer column can describe both a chosen
        // mode and no choice.
        QCOMPARE(mode ? int(*mode) : -1, expected);
        QCOMPARE(seen.Text, Q(texts.Title));
        QCOMPARE(seen.WindowTitle, Q(texts.Title));
        QCOMPARE(seen.Informative, Q(texts.Explanation));
        QCOMPARE(seen.Icon, QMessageBox::Warning);
        // The count together with the three lookups fixes the set of buttons but not their order,
        // which QMessageBox arranges by platform style.
        QCOMPARE(seen.Buttons.size(), 3);
        QVERIFY(seen.Buttons.contains(Q(texts.KeepSettingsButton)));
        QVERIFY(seen.Buttons.contains(Q(texts.RemoveEverythingButton)));
        QVERIFY(seen.Buttons.contains(Q(texts.CancelButton)));
    }

    // The enum values travel as int, so neither enum type has to be registered with Qt's meta-type
    // system for the data table.
    void message_data() {
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("icon");
        QTest::newRow("warning") << int(asWarning) << int(QMessageBox::Warning);
        QTest::newRow("informational") << int(asInformational) << int(QMessageBox::Information);
        QTest::newRow("critical") << int(asCritical) << int(QMessageBox::Critical);
    }

    void message() {
        QFETCH(int, style);
        QFETCH(int, icon);
        const TUninstallTexts& texts = UninstallTexts(ulJapanese);
        // A line break and a path in the text show that a message of several lines reaches the box
        // unchanged.
        const std::string message = texts.FailurePrefix + "\n/usr/bin/x: Permission denied";
        TSeenBox seen;
        WhenBoxShows(seen, [&](QMessageBox& box) { Click(box, texts.DoneButton); });
        ShowMessage(texts.Title, message, texts.DoneButton, static_cast<TAlertStyle>(style));

        QCOMPARE(int(seen.Icon), icon);
        QCOMPARE(seen.Text, Q(texts.Title));
        QCOMPARE(seen.Informative, Q(message));
        // Comparing the whole list also proves that the box offers no second button.
        QCOMPARE(seen.Buttons, QStringList{Q(texts.DoneButton)});
    }
};

} // namespace qv

// QTEST_MAIN creates the application object that message boxes need. The .moc include below it
// brings in the meta-object code, which a Q_OBJECT class defined in a source file requires.
QTEST_MAIN(qv::UninstallerDialogsTest)
#include "UninstallerDialogsTest.moc"
