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
//   CHECK         CheckAccessibilityPermission (prompt): CHECK 1 | CHECK 0 <hex of the hint>
//   QUIT
// Options: --fetch-limit-ms=N, --read-limit-ms=N (default: the backend's own); --backend=default runs
// the backend the program chooses at run time (the portal route on GNOME) instead of X11, with the
// fetch limit only.
#include <QGuiApplication>

#include <chrono>
#include <memory>
#include <string>

#include "uChildProcess.h"
#include "uClipboardDriverReplies.h"
#include "uLocalization.h"
#include "uPasteMethod.h"
#include "uProgramLines.h"
#include "uStdinLines.h"
#include "x11/uX11PlatformInput.h"

namespace {

using qv::test::FromHex;
using qv::test::Say;
using qv::test::ToHex;

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    qv::SetCurrentLanguage(qv::alEnglish);
    qv::TX11PlatformInput::TOptions options;
    if (const auto limit = qv::test::MillisecondsOption(app.arguments(), "--fetch-limit-ms")) {
        options.FetchLimit = *limit;
    }
    if (const auto limit = qv::test::MillisecondsOption(app.arguments(), "--read-limit-ms")) {
        options.ReadLimit = *limit;
    }
    const bool chosenBackend = app.arguments().contains("--backend=default");
    const std::unique_ptr<qv::TPlatformInput> backend =
        chosenBackend ? qv::CreateDefaultPlatformInput(options.FetchLimit)
                      : std::unique_ptr<qv::TPlatformInput>(std::make_unique<qv::TX11PlatformInput>(options));
    qv::TPlatformInput& input = *backend;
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
            Say(qv::test::RestoreReply(input, kept));
        } else if (command == "CHECK") {
            Say(input.CheckAccessibilityPermission(true, error) ? "CHECK 1" : "CHECK 0 " + ToHex(error));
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
