// The application a scan is pasted into, for the end-to-end tests and the benchmark: a window with
// two text fields on the X display it is started on. It reports on stdout, one line each:
//   READY                         the window has the keyboard focus, field 1 focused
//   FOCUS <field>                 the focus moved to field 1 or 2 (0: elsewhere)
//   TEXT <field> <hex> <ns>       a field's text changed (hex of UTF-8; ns: steady clock)
//   SUBMIT <field> <hex> <ns>     Return was pressed in a field, with its text at that moment
//   KEY <field> <key> <mods>      a key press reached a field (Qt key code, Qt modifiers, hex)
// Commands on stdin: CLEAR (empty both fields, focus field 1, answers CLEARED), READONLY <0|1>
// (field 1; answers READONLY), COPY <hex> (puts a text of its own on the clipboard; COPIED),
// READCLIP <hex> (reads the clipboard through the X server until it holds that text, within a bound;
// CLIP <hex of what it read last>), STALL <ms> (answers STALLING, then handles no event for that
// long, as a busy program: what comes meanwhile waits in its queue), QUIT.
// With --clear-on-submit, field 1 is emptied after each SUBMIT, like a point-of-sale form. With
// --no-window it shows nothing and only answers the commands: another client of the clipboard,
// such as a clipboard manager that copies each new clipboard text.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "uChildProcess.h"
#include "uProgramLines.h"
#include "uStdinLines.h"

namespace {

using qv::test::NowNs;
using qv::test::Say;

std::string Hex(const QString& text) {
    return qv::test::ToHex(text.toStdString());
}

class TKeyReporter : public QObject {
public:
    TKeyReporter(QLineEdit* field, int number) : QObject(field), FNumber(number) {
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            char line[96];
            std::snprintf(line, sizeof line, "KEY %d %x %x", FNumber, static_cast<unsigned>(key->key()),
                          static_cast<unsigned>(key->modifiers().toInt()));
            Say(line);
        }
        return false;
    }

private:
    int FNumber;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool clearOnSubmit = app.arguments().contains("--clear-on-submit");
    const bool noWindow = app.arguments().contains("--no-window");

    QWidget window;
    window.setWindowTitle("Paste target");
    auto* layout = new QVBoxLayout(&window);
    auto* field1 = new QLineEdit(&window);
    auto* field2 = new QLineEdit(&window);
    layout->addWidget(field1);
    layout->addWidget(field2);
    new TKeyReporter(field1, 1);
    new TKeyReporter(field2, 2);

    const auto number = [&](QWidget* widget) { return widget == field1 ? 1 : widget == field2 ? 2 : 0; };
    for (QLineEdit* field : {field1, field2}) {
        QObject::connect(field, &QLineEdit::textChanged, [=](const QString& text) {
            Say("TEXT " + std::to_string(number(field)) + " " + Hex(text) + " " + std::to_string(NowNs()));
        });
        QObject::connect(field, &QLineEdit::returnPressed, [=] {
            Say("SUBMIT " + std::to_string(number(field)) + " " + Hex(field->text()) + " " +
                std::to_string(NowNs()));
            if (clearOnSubmit) {
                field->blockSignals(true);
                field->clear();
                field->blockSignals(false);
            }
        });
    }
    bool ready = false;
    QObject::connect(&app, &QApplication::focusChanged, [&](QWidget*, QWidget* now) {
        if (ready) {
            Say("FOCUS " + std::to_string(number(now)));
        }
    });

    // Without a window manager, Qt gives the window the X input focus itself when asked to.
    if (!noWindow) {
        window.show();
        window.activateWindow();
        field1->setFocus();
    }
    QTimer readyCheck;
    QObject::connect(&readyCheck, &QTimer::timeout, [&] {
        if (noWindow || (window.isActiveWindow() && field1->hasFocus())) {
            readyCheck.stop();
            ready = true;
            Say("READY");
        } else {
            window.activateWindow();
        }
    });
    readyCheck.start(20);

    qv::test::TStdinLines stdinLines([&](const std::string& line) {
        const auto words = qv::test::SplitWords(line);
        const std::string& command = words[0];
        if (command == "CLEAR") {
            field1->blockSignals(true);
            field2->blockSignals(true);
            field1->clear();
            field2->clear();
            field1->blockSignals(false);
            field2->blockSignals(false);
            field1->setFocus();
            Say("CLEARED");
        } else if (command == "READONLY" && words.size() == 2) {
            field1->setReadOnly(words[1] == "1");
            Say("READONLY");
        } else if (command == "COPY" && words.size() == 2) {
            QGuiApplication::clipboard()->setText(QString::fromStdString(qv::test::FromHex(words[1])));
            Say("COPIED");
        } else if (command == "READCLIP" && words.size() == 2) {
            // Qt asks the clipboard's owner with the last server time this program has seen, and a
            // Qt owner refuses a request older than its own claim. So until the notice that the
            // clipboard changed hands has reached this program, a read can come back empty (a
            // user's paste carries the newer time of its key press, and is never refused so).
            const QString expected = QString::fromStdString(qv::test::FromHex(words[1]));
            QString text = QGuiApplication::clipboard()->text();
            QElapsedTimer waited;
            waited.start();
            while (text != expected && waited.elapsed() < 5000) {
                QEventLoop pause;
                QTimer::singleShot(20, &pause, &QEventLoop::quit);
                pause.exec();
                text = QGuiApplication::clipboard()->text();
            }
            Say("CLIP " + Hex(text));
        } else if (command == "STALL" && words.size() == 2) {
            Say("STALLING");
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(words[1])));
        } else if (command == "QUIT") {
            QCoreApplication::quit();
        }
    });
    return app.exec();
}
