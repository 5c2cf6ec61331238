// Runs the X11 backend's paste keys, clipboard marks, focused application and clipboard restore in a
// process of its own on the display it is started on, driven over stdin; one reply line each:
//   PASTE <hex> <keys> <action> <primary 0|1> <concealed 0|1>
//                 SetClipboardTextMarked, then PasteWithShortcut with the keys: "ctrl+v",
//                 "ctrl+shift+v", "shift+insert" (the PRIMARY mark as asked for, whatever the
//                 setting would choose), or "auto" (the method resolved for the focused application,
//                 its PRIMARY mark included):
//                 PASTE 1 <fetched 0|1> <fetch wait ms> <hex of the application id> <hex of the keys' word>
//                 PASTE 0 clipboard <hex of the error>
//                 PASTE 0 paste <hex of the error> <fetched 0|1> <fetch wait ms>
//   APPID         APPID <hex of FocusedApplicationId>
//   READ          ReadClipboard, kept for RESTORE: READ 1 [<hex of a format>=<hex of its data> ...]
//                 or READ 0 <hex of the error>
//   RESTORE       RestoreClipboard of what READ kept: RESTORE restored|changed|failed <hex of the error>
//   HOLD          HOLDING; then blocks the main thread until the next command has arrived and runs it
//                 at once: X events that came meanwhile (another client copied) are still unhandled
//   QUIT
// Options: --fetch-limit-ms=N, --read-limit-ms=N (default: the backend's own).
#include <QGuiApplication>

#include <chrono>
#include <string>

#include "uChildProcess.h"
#include "uLocalization.h"
#include "uPasteMethod.h"
#include "uProgramLines.h"
#include "uStdinLines.h"
#include "x11/uX11PlatformInput.h"

namespace {

using qv::test::FromHex;
using qv::test::Say;
using qv::test::ToHex;

std::string RestoreWord(qv::TClipboardRestore restore) {
    switch (restore) {
    case qv::TClipboardRestore::crRestored:
        return "restored";
    case qv::TClipboardRestore::crChanged:
        return "changed";
    case qv::TClipboardRestore::crFailed:
        break;
    }
    return "failed";
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    qv::SetCurrentLanguage(qv::alEnglish);
    qv::TX11PlatformInput::TOptions options;
    for (const QString& arg : app.arguments()) {
        if (arg.startsWith("--fetch-limit-ms=")) {
            options.FetchLimit = std::chrono::milliseconds(arg.section('=', 1).toInt());
        } else if (arg.startsWith("--read-limit-ms=")) {
            options.ReadLimit = std::chrono::milliseconds(arg.section('=', 1).toInt());
        }
    }
    qv::TX11PlatformInput input(options);
    qv::TClipboardContents kept;

    qv::test::TStdinLines stdinLines([&](const std::string& line) {
        const auto words = qv::test::SplitWords(line);
        const std::string& command = words[0];
        std::string error;
        if (command == "PASTE" && words.size() == 6) {
            const std::string applicationId = input.FocusedApplicationId();
            const auto keys = qv::ParsePasteKeysWord(words[2]);
            if (!keys) {
                Say("UNKNOWN");
                return;
            }
            qv::TPasteMethod method = qv::ResolvePasteMethod(*keys, applicationId, false);
            if (method.Type) {
                Say("UNKNOWN"); // typing is not driven here
                return;
            }
            qv::TClipboardMarks marks;
            marks.AlsoPrimary = *keys == qv::TPasteKeys::pkAuto ? method.AlsoPrimary : words[4] == "1";
            marks.Concealed = words[5] == "1";
            if (!input.SetClipboardTextMarked(FromHex(words[1]), marks, error)) {
                Say("PASTE 0 clipboard " + ToHex(error));
            } else if (!input.PasteWithShortcut(method.Shortcut, words[3], error)) {
                const qv::TPasteOutcome outcome = input.LastPasteOutcome();
                Say("PASTE 0 paste " + ToHex(error) + " " + std::to_string(outcome.FetchConfirmed ? 1 : 0) +
                    " " + std::to_string(outcome.FetchWaitMs));
            } else {
                const qv::TPasteOutcome outcome = input.LastPasteOutcome();
                Say("PASTE 1 " + std::to_string(outcome.FetchConfirmed ? 1 : 0) + " " +
                    std::to_string(outcome.FetchWaitMs) + " " + ToHex(applicationId) + " " +
                    ToHex(qv::PasteMethodWord(method, false)));
            }
        } else if (command == "APPID") {
            Say("APPID " + ToHex(input.FocusedApplicationId()));
        } else if (command == "READ") {
            if (!input.ReadClipboard(kept, error)) {
                Say("READ 0 " + ToHex(error));
                return;
            }
            std::string reply = "READ 1";
            for (const qv::TClipboardFormat& format : kept.Formats) {
                reply += " " + ToHex(format.MimeType) + "=" + ToHex(format.Data);
            }
            Say(reply);
        } else if (command == "RESTORE") {
            const qv::TClipboardRestore restore = input.RestoreClipboard(kept, error);
            Say("RESTORE " + RestoreWord(restore) + " " + ToHex(error));
        } else if (command == "HOLD") {
            Say("HOLDING");
            stdinLines.WaitForLine();
        } else if (command == "QUIT") {
            QCoreApplication::quit();
        } else {
            Say("UNKNOWN");
        }
    });
    Say("READY");
    return app.exec();
}
