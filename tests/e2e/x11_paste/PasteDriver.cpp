// Runs the X11 backend in a process of its own on the display it is started on (Qt's xcb platform,
// or whatever QT_QPA_PLATFORM says), driven over stdin; one reply line per command:
//   SCAN <hex> <action>  SetClipboardText then PasteAndSubmit:
//                        SCAN 1 <fetched 0|1> <fetch wait ms> <start ns> <end ns>
//                        SCAN 0 clipboard <hex of the error>
//                        SCAN 0 paste <hex of the error> <fetched 0|1> <fetch wait ms>
//   TYPE <hex> <action>  TypeAndSubmit: TYPE 1 <typed 0|1> <start ns> <end ns>
//                        TYPE 0 <hex of the error>
//   CHECK                CHECK 1 | CHECK 0 <hex of the hint>
//   HINT                 HINT <hex>
//   CLIP                 CLIP <hex of our own clipboard text>
//   HOLD                 HOLDING; then blocks the main thread until the next command has arrived
//                        and runs it at once: X events that came meanwhile are still unhandled
//   GO                   no reply: the line that lets a held paste go on (below)
//   ROUTE                ROUTE <hex of the start-up line that names the route> (--backend=default)
//   QUIT
// Options: --fetch-limit-ms=N (default: the backend's own); --typing-pause-ms=N (X11 only: how long
// typing lets a target that takes no ping catch up; default: the backend's own); --backend=default runs the
// backend the program chooses at run time (a Wayland route in a Wayland session, X11 otherwise) instead of
// X11;
// --hold-before-paste-keys (X11 only): every paste says HOLDING once its fetch is watched and then
// blocks the main thread until the next command has arrived, so that X events coming meanwhile
// (another client reading the clipboard) are handled only after the paste keys went out.
#include <QClipboard>
#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "uChildProcess.h"
#include "uLocalization.h"
#include "uProgramLines.h"
#include "uStdinLines.h"
#include "x11/uX11PlatformInput.h"

namespace {

using qv::test::NowNs;
using qv::test::Say;

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    qv::SetCurrentLanguage(qv::alEnglish);
    qv::test::TStdinLines* commands = nullptr;
    qv::TX11PlatformInput::TOptions options;
    std::optional<std::chrono::milliseconds> fetchLimit;
    bool chosenBackend = false;
    for (const QString& arg : app.arguments()) {
        if (arg.startsWith("--fetch-limit-ms=")) {
            fetchLimit = std::chrono::milliseconds(arg.section('=', 1).toInt());
            options.FetchLimit = *fetchLimit;
        } else if (arg == "--hold-before-paste-keys") {
            options.BeforePasteKeys = [&commands] {
                Say("HOLDING");
                commands->WaitForLine();
            };
        } else if (arg.startsWith("--typing-pause-ms=")) {
            options.TypingPause = std::chrono::milliseconds(arg.section('=', 1).toInt());
        } else if (arg == "--backend=default") {
            chosenBackend = true;
        }
    }
    std::unique_ptr<qv::TPlatformInput> backend;
    if (chosenBackend) {
        backend = fetchLimit ? qv::CreateDefaultPlatformInput(*fetchLimit) : qv::CreateDefaultPlatformInput();
    } else {
        backend = std::make_unique<qv::TX11PlatformInput>(options);
    }
    qv::TPlatformInput& input = *backend;

    qv::test::TStdinLines stdinLines([&](const std::string& line) {
        const auto words = qv::test::SplitWords(line);
        const std::string& command = words[0];
        std::string error;
        if (command == "SCAN" && words.size() == 3) {
            const long long start = NowNs();
            if (!input.SetClipboardText(qv::test::FromHex(words[1]), error)) {
                Say("SCAN 0 clipboard " + qv::test::ToHex(error));
            } else if (!input.PasteAndSubmit(words[2], error)) {
                const qv::TPasteOutcome outcome = input.LastPasteOutcome();
                Say("SCAN 0 paste " + qv::test::ToHex(error) + " " +
                    std::to_string(outcome.FetchConfirmed ? 1 : 0) + " " +
                    std::to_string(outcome.FetchWaitMs));
            } else {
                const qv::TPasteOutcome outcome = input.LastPasteOutcome();
                Say("SCAN 1 " + std::to_string(outcome.FetchConfirmed ? 1 : 0) + " " +
                    std::to_string(outcome.FetchWaitMs) + " " + std::to_string(start) + " " +
                    std::to_string(NowNs()));
            }
        } else if (command == "TYPE" && words.size() == 3) {
            const long long start = NowNs();
            if (input.TypeAndSubmit(qv::test::FromHex(words[1]), words[2], error)) {
                Say("TYPE 1 " + std::to_string(input.LastPasteOutcome().Typed ? 1 : 0) + " " +
                    std::to_string(start) + " " + std::to_string(NowNs()));
            } else {
                Say("TYPE 0 " + qv::test::ToHex(error));
            }
        } else if (command == "CHECK") {
            Say(input.CheckAccessibilityPermission(true, error) ? "CHECK 1"
                                                                : "CHECK 0 " + qv::test::ToHex(error));
        } else if (command == "HINT") {
            Say("HINT " + qv::test::ToHex(input.PlatformInputHint()));
        } else if (command == "CLIP") {
            Say("CLIP " + qv::test::ToHex(QGuiApplication::clipboard()->text().toStdString()));
        } else if (command == "HOLD") {
            Say("HOLDING");
            stdinLines.WaitForLine(); // the next command runs at once, before any X event
        } else if (command == "GO") {
            // Its arrival was what a held paste waited for.
        } else if (command == "ROUTE") {
            Say("ROUTE " + qv::test::ToHex(input.RouteLogLine()));
        } else if (command == "QUIT") {
            QCoreApplication::quit();
        } else {
            Say("UNKNOWN");
        }
    });
    commands = &stdinLines;
    Say("READY");
    return app.exec();
}
