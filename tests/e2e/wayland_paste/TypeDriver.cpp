// Runs the platform backend that the program chooses at run time (a Wayland route in a Wayland
// session), driven over stdin, so that typing and a paste after it go through one backend and one
// keyboard, as the server's scans do. One reply line per command:
//   TYPE <hex> <action>  TypeAndSubmit: TYPE 1 <typed 0|1> | TYPE 0 <hex of the error>
//   SCAN <hex> <action>  SetClipboardText then PasteAndSubmit: SCAN 1 | SCAN 0 <hex of the error>
//   QUIT
// Option: --fetch-limit-ms=N, the bound of a paste's wait for the target's fetch.
#include <QGuiApplication>

#include <chrono>
#include <memory>
#include <string>

#include "uChildProcess.h"
#include "uLocalization.h"
#include "uPlatformInput.h"
#include "uProgramLines.h"
#include "uStdinLines.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    qv::SetCurrentLanguage(qv::alEnglish);
    std::chrono::milliseconds fetchLimit{20000};
    for (const QString& arg : app.arguments()) {
        if (arg.startsWith("--fetch-limit-ms=")) {
            fetchLimit = std::chrono::milliseconds(arg.section('=', 1).toInt());
        }
    }
    std::unique_ptr<qv::TPlatformInput> input = qv::CreateDefaultPlatformInput(fetchLimit);
    using qv::test::FromHex;
    using qv::test::Say;
    using qv::test::ToHex;
    qv::test::TStdinLines lines([&](const std::string& line) {
        const auto words = qv::test::SplitWords(line);
        std::string error;
        if (words.size() == 3 && words[0] == "TYPE") {
            if (input->TypeAndSubmit(FromHex(words[1]), words[2], error)) {
                Say(std::string("TYPE 1 ") + (input->LastPasteOutcome().Typed ? "1" : "0"));
            } else {
                Say("TYPE 0 " + ToHex(error));
            }
        } else if (words.size() == 3 && words[0] == "SCAN") {
            if (input->SetClipboardText(FromHex(words[1]), error) && input->PasteAndSubmit(words[2], error)) {
                Say("SCAN 1");
            } else {
                Say("SCAN 0 " + ToHex(error));
            }
        } else if (!words.empty() && words[0] == "QUIT") {
            QCoreApplication::quit();
        } else {
            Say("UNKNOWN");
        }
    });
    Say("READY");
    return app.exec();
}
