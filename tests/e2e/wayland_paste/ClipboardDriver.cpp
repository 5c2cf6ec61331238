// The backend the program chooses at run time (a Wayland route in a Wayland session), in a process
// of its own, driven over stdin with the calls of a scan beyond the plain paste; one reply line per
// command:
//   CLIP <hex> <primary 0|1> <concealed 0|1>
//                  SetClipboardTextMarked: CLIP 1 | CLIP 0 <hex of the error>
//   PASTE <shortcut> <action>
//                  PasteWithShortcut (ctrl+v, ctrl+shift+v or shift+insert):
//                  PASTE 1 <fetched 0|1> | PASTE 0 <fetched 0|1> <not taken 0|1> <hex of the error>
//   APP            APP <hex of FocusedApplicationId>
//   READ           ReadClipboard, kept for RESTORE: READ 1 <hex of the types, one per line> |
//                  READ 0 <hex of the error>
//   RESTORE        RestoreClipboard of what READ kept: RESTORE restored|changed|failed <hex of the error>
//   ROUTE          ROUTE <hex of the start-up line that names the route>
//   QUIT
// Option: --fetch-limit-ms=N.
#include <QGuiApplication>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "uChildProcess.h"
#include "uClipboardDriverReplies.h"
#include "uLocalization.h"
#include "uPlatformInput.h"
#include "uProgramLines.h"
#include "uStdinLines.h"

namespace {

using qv::test::FromHex;
using qv::test::Say;
using qv::test::ToHex;

std::optional<qv::TPasteShortcut> ShortcutNamed(const std::string& word) {
    const std::optional<qv::TPasteKeys> keys = qv::ParsePasteKeysWord(word);
    if (!keys) {
        return std::nullopt;
    }
    switch (*keys) {
    case qv::TPasteKeys::pkCtrlV:
        return qv::TPasteShortcut::psCtrlV;
    case qv::TPasteKeys::pkCtrlShiftV:
        return qv::TPasteShortcut::psCtrlShiftV;
    case qv::TPasteKeys::pkShiftInsert:
        return qv::TPasteShortcut::psShiftInsert;
    case qv::TPasteKeys::pkAuto:
    case qv::TPasteKeys::pkType:
        break;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    qv::SetCurrentLanguage(qv::alEnglish);
    const std::optional<std::chrono::milliseconds> fetchLimit =
        qv::test::MillisecondsOption(app.arguments(), "--fetch-limit-ms");
    std::unique_ptr<qv::TPlatformInput> backend =
        fetchLimit ? qv::CreateDefaultPlatformInput(*fetchLimit) : qv::CreateDefaultPlatformInput();
    qv::TPlatformInput& input = *backend;
    qv::TClipboardContents kept;

    qv::test::TStdinLines stdinLines([&](const std::string& line) {
        const auto words = qv::test::SplitWords(line);
        const std::string& command = words[0];
        std::string error;
        if (command == "CLIP" && words.size() == 4) {
            const qv::TClipboardMarks marks{words[2] == "1", words[3] == "1"};
            Say(input.SetClipboardTextMarked(FromHex(words[1]), marks, error) ? "CLIP 1"
                                                                              : "CLIP 0 " + ToHex(error));
        } else if (command == "PASTE" && words.size() == 3) {
            const std::optional<qv::TPasteShortcut> shortcut = ShortcutNamed(words[1]);
            if (!shortcut) {
                Say("UNKNOWN");
                return;
            }
            const bool ok = input.PasteWithShortcut(*shortcut, words[2], error);
            const qv::TPasteOutcome outcome = input.LastPasteOutcome();
            const std::string fetched = outcome.FetchConfirmed ? "1" : "0";
            Say(ok ? "PASTE 1 " + fetched
                   : "PASTE 0 " + fetched + " " + (qv::PasteNotTaken(outcome) ? "1" : "0") + " " +
                         ToHex(error));
        } else if (command == "APP") {
            Say("APP " + ToHex(input.FocusedApplicationId()));
        } else if (command == "READ") {
            if (input.ReadClipboard(kept, error)) {
                std::string types;
                for (const qv::TClipboardFormat& format : kept.Formats) {
                    types += format.MimeType + "\n";
                }
                Say("READ 1 " + ToHex(types));
            } else {
                Say("READ 0 " + ToHex(error));
            }
        } else if (command == "RESTORE") {
            Say(qv::test::RestoreReply(input, kept));
        } else if (command == "ROUTE") {
            Say("ROUTE " + ToHex(input.RouteLogLine()));
        } else if (command == "QUIT") {
            QCoreApplication::quit();
        } else {
            Say("UNKNOWN");
        }
    });
    Say("READY");
    return app.exec();
}
