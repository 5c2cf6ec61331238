// The portal route's two pieces composed as the Wayland backend composes them, in a process of its
// own inside the test's GNOME session, driven over stdin; it writes one line per state change of the
// permission and one reply per command:
//   ASK                  RequestPermission; replies ASKED, then STATE <name> lines as it goes
//   SCAN <hex> <action> [<marks> [<keys>]]
//                        Offer, Ready, ArmFetchWatch, the paste keys, WaitForFetch, Return or Tab:
//                        SCAN 1 <fetches before the paste> | SCAN 0 clipboard|ready|keys|fetch <hex of the
//                        reason>; marks: "concealed" (the manager hint), "primary" (on PRIMARY too),
//                        "-" (none); keys: "ctrl+v" (the default) or "shift+insert"
//   FOCUSED              the focused application's id as the route tells it: FOCUSED <hex>|-
//   READ                 the clipboard's contents now, kept for RESTORE: READ 1 <mime>=<hex>,... |
//                        READ 0 <hex of the error>
//   RESTORE              puts the contents of the last READ back: RESTORE restored|changed|failed
//   PASTE                Control_L+v as a user's paste by hand, nothing offered or awaited: PASTE 1 | PASTE 0
//   KEY <hex keysym>     a press and a release of one key: KEY 1 | KEY 0
//   QUIT
// Options: --fetch-limit-ms=N (default 500), --settle-ms=N (the sender's own default otherwise).
#include <QCoreApplication>
#include <QDBusConnection>

#include <chrono>
#include <cstdint>
#include <string>

#include "uChildProcess.h"
#include "uLocalization.h"
#include "uPasteKeys.h"
#include "uPortalKeySender.h"
#include "uProgramLines.h"
#include "uStdinLines.h"
#include "uX11ClipboardOwner.h"

namespace {

using qv::test::Say;

// xkbcommon's keysyms of the strokes (XKB_KEY_Control_L, XKB_KEY_v, XKB_KEY_Return, XKB_KEY_Tab,
// XKB_KEY_Shift_L, XKB_KEY_Insert).
constexpr std::uint32_t kKeyControlL = 0xffe3;
constexpr std::uint32_t kKeyV = 0x0076;
constexpr std::uint32_t kKeyReturn = 0xff0d;
constexpr std::uint32_t kKeyTab = 0xff09;
constexpr std::uint32_t kKeyShiftL = 0xffe1;
constexpr std::uint32_t kKeyInsert = 0xff63;

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qv::SetCurrentLanguage(qv::alEnglish);
    std::chrono::milliseconds fetchLimit{500};
    qv::TPortalKeySender::TOptions senderOptions;
    for (const QString& arg : app.arguments()) {
        if (arg.startsWith("--fetch-limit-ms=")) {
            fetchLimit = std::chrono::milliseconds(arg.section('=', 1).toInt());
        } else if (arg.startsWith("--settle-ms=")) {
            senderOptions.Settle = std::chrono::milliseconds(arg.section('=', 1).toInt());
        }
    }
    qv::TMemoryTokenStore tokens;
    qv::TPortalKeySender keys(QDBusConnection::sessionBus(), tokens, senderOptions);
    qv::TX11ClipboardOwner clipboard;
    qv::TClipboardContents earlier; // what READ found, for RESTORE
    QObject::connect(&keys, &qv::TPortalKeySender::StateChanged,
                     [&keys] { Say(std::string("STATE ") + qv::PortalStateName(keys.State())); });

    qv::test::TStdinLines stdinLines([&](const std::string& line) {
        const auto words = qv::test::SplitWords(line);
        const std::string& command = words.empty() ? line : words[0];
        if (command == "ASK") {
            Say("ASKED");
            keys.RequestPermission();
        } else if (command == "READ") {
            std::string error;
            if (!clipboard.ReadClipboard(earlier, error)) {
                Say("READ 0 " + qv::test::ToHex(error));
                return;
            }
            std::string formats;
            for (const qv::TClipboardFormat& format : earlier.Formats) {
                formats +=
                    (formats.empty() ? "" : ",") + format.MimeType + "=" + qv::test::ToHex(format.Data);
            }
            Say("READ 1 " + (formats.empty() ? std::string("-") : formats));
        } else if (command == "RESTORE") {
            std::string error;
            const qv::TClipboardRestore result = clipboard.RestoreClipboard(earlier, error);
            Say(std::string("RESTORE ") + (result == qv::TClipboardRestore::crRestored  ? "restored"
                                           : result == qv::TClipboardRestore::crChanged ? "changed"
                                                                                        : "failed"));
        } else if (command == "FOCUSED") {
            const std::string id = clipboard.ActiveWindowClass();
            Say("FOCUSED " + (id.empty() ? std::string("-") : qv::test::ToHex(id)));
        } else if (command == "SCAN" && words.size() >= 3 && words.size() <= 5) {
            std::string error;
            const long long start = qv::test::NowNs();
            qv::TClipboardMarks marks;
            marks.Concealed = words.size() >= 4 && words[3] == "concealed";
            marks.AlsoPrimary = words.size() >= 4 && words[3] == "primary";
            const bool shiftInsert = words.size() == 5 && words[4] == "shift+insert";
            if (!clipboard.OfferMarked(qv::test::FromHex(words[1]), marks, error)) {
                Say("SCAN 0 clipboard " + qv::test::ToHex(error));
                return;
            }
            const int before = clipboard.FetchesSinceOffer();
            const long long offered = qv::test::NowNs();
            if (!keys.Ready(error)) {
                Say("SCAN 0 ready " + qv::test::ToHex(error));
                return;
            }
            clipboard.ArmFetchWatch();
            const long long ready = qv::test::NowNs();
            long long keysSent = 0;
            long long fetchedAt = 0;
            bool fetched = true;
            const std::uint32_t modifier = shiftInsert ? kKeyShiftL : kKeyControlL;
            const std::uint32_t key = shiftInsert ? kKeyInsert : kKeyV;
            const auto post = [&keys, modifier, key](qv::TKeyStroke stroke, bool down) {
                switch (stroke) {
                case qv::TKeyStroke::ksPaste:
                    return down ? keys.SendKeysym(modifier, true) && keys.SendKeysym(key, true)
                                : keys.SendKeysym(key, false) && keys.SendKeysym(modifier, false);
                case qv::TKeyStroke::ksReturn:
                    return keys.SendKeysym(kKeyReturn, down);
                case qv::TKeyStroke::ksTab:
                    return keys.SendKeysym(kKeyTab, down);
                }
                return false;
            };
            const bool sent = qv::SendPasteKeys(qv::SubmitKeyForAction(words[2]), post, [&] {
                keysSent = qv::test::NowNs();
                fetched = clipboard.WaitForFetch(fetchLimit);
                fetchedAt = qv::test::NowNs();
                return fetched;
            });
            if (!fetched) {
                Say("SCAN 0 fetch " +
                    qv::test::ToHex(qv::FormatText(qv::LocalizedText(qv::ltErrorTargetDidNotFetch),
                                                   {std::to_string(fetchLimit.count())})));
            } else if (!sent) {
                Say("SCAN 0 keys " + qv::test::ToHex(std::string("a key did not go out")));
            } else {
                const auto us = [](long long from, long long to) {
                    return std::to_string((to - from) / 1000);
                };
                Say("SCAN 1 " + std::to_string(before) + " " + us(start, offered) + " " + us(offered, ready) +
                    " " + us(keysSent, fetchedAt) + " " + us(start, qv::test::NowNs()));
            }
        } else if (command == "PASTE") {
            const bool sent = keys.SendKeysym(kKeyControlL, true) && keys.SendKeysym(kKeyV, true) &&
                              keys.SendKeysym(kKeyV, false) && keys.SendKeysym(kKeyControlL, false);
            Say(sent ? "PASTE 1" : "PASTE 0");
        } else if (command == "KEY" && words.size() == 2) {
            const auto keysym = static_cast<std::uint32_t>(std::stoul(words[1], nullptr, 16));
            Say(std::string("KEY ") +
                (keys.SendKeysym(keysym, true) && keys.SendKeysym(keysym, false) ? "1" : "0"));
        } else if (command == "QUIT") {
            QCoreApplication::quit();
        } else {
            Say("UNKNOWN " + line);
        }
    });
    Say("READY");
    return app.exec();
}
