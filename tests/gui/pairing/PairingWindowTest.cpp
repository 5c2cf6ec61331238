// The pairing card of the window: opening a pairing window, its countdown and expiry, the QR code
// a phone reads from the screen, the sliding layout, the button states and revoking every phone;
// and the listener's start and the local address as the window shows them. The listener is real
// (on a test port); the address lookup and the window's clock are the test's.
#include "AppTestSupport.h"
#include "HeldPorts.h"

#include "uLocalization.h"
#include "uPairingStore.h"
#include "uSocketSupport.h"
#include "uSurface.h"
#include "uSystemError.h"

#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::test {
namespace {

using std::chrono::steady_clock;
using std::chrono::system_clock;

// A form whose pairing window the test can read and age: it listens from a test port (or, when
// `listener` is false, finds every port from 65535 up taken, as a listener with no port does), the
// pairing code offers `address`, and the window's clock moves when the test says.
// What the form's address lookup finds: an address, or an error when `Address` is empty.
struct TAddressAnswer {
    std::string Address;
    std::string Error;
};

class TPairingForm : public TForm1 {
public:
    TPairingForm(TServerOptions options, std::shared_ptr<TMovableClock> clock,
                 std::shared_ptr<TAddressAnswer> address)
        : TForm1(std::move(options)), FClock(std::move(clock)), FAddress(std::move(address)) {}

    // What the next lookup of the local address finds.
    void SetAddressAnswer(TAddressAnswer answer) { *FAddress = std::move(answer); }

    TPairingSlotState Window() const { return Link()->PairingSlot().State(); }
    // Moves the clock so that the open window has `left` until it lapses (negative: lapsed since).
    void SetTimeLeft(std::chrono::nanoseconds left) {
        FClock->Shift(Window().ExpiresAt - FClock->Now() - left);
    }
    std::chrono::steady_clock::time_point Now() const { return FClock->Now(); }

private:
    std::shared_ptr<TMovableClock> FClock;
    std::shared_ptr<TAddressAnswer> FAddress;
};

std::unique_ptr<TPairingForm> MakeForm(const std::string& address = "127.0.0.1", bool listener = true) {
    TServerOptions options = FakeOptions();
    auto clock = std::make_shared<TMovableClock>();
    options.SteadyNow = clock->Clock();
    auto answer = std::make_shared<TAddressAnswer>(TAddressAnswer{address, {}});
    options.LocalAddressLookup = [answer](std::string& found, std::string& error) {
        found = answer->Address;
        error = answer->Error;
        return !found.empty();
    };
    // Held the way every test that needs the last port holds it, so that they can run side by side.
    qv::testing::THeldPort heldPort;
    if (!listener) {
        std::string error;
        heldPort = qv::testing::HoldPort(qv::testing::THold::hoSharedListening, 65535, &error);
        if (!heldPort.Held()) {
            qWarning("%s: the port is taken already, and the listener finds no port either way",
                     error.c_str());
        }
        options.TcpPort = 65535;
    }
    return std::make_unique<TPairingForm>(std::move(options), std::move(clock), std::move(answer));
}

// All but two descriptor numbers below a lowered soft limit taken: the listener's socket takes one
// and its wake pipe, which needs two, fails with EMFILE, a start that fails for a reason other than
// a taken port. Two stay free because the sanitizers' own memory checks open a pipe. Undone when
// dropped.
class TDescriptorsExhausted {
public:
    TDescriptorsExhausted() {
        getrlimit(RLIMIT_NOFILE, &FSaved);
        rlimit lowered = FSaved;
        lowered.rlim_cur = std::min<rlim_t>(FSaved.rlim_cur, 512);
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd = fcntl(0, F_DUPFD_CLOEXEC, 0); fd >= 0; fd = fcntl(0, F_DUPFD_CLOEXEC, 0)) {
            FHeld.push_back(fd);
        }
        for (int i = 0; i < 2 && !FHeld.empty(); ++i) {
            close(FHeld.back());
            FHeld.pop_back();
        }
    }
    ~TDescriptorsExhausted() {
        for (int fd : FHeld) {
            close(fd);
        }
        setrlimit(RLIMIT_NOFILE, &FSaved);
    }
    TDescriptorsExhausted(const TDescriptorsExhausted&) = delete;
    TDescriptorsExhausted& operator=(const TDescriptorsExhausted&) = delete;

private:
    rlimit FSaved{};
    std::vector<int> FHeld;
};

void AddDevices(TForm1& form, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        form.PairingStore()->AddOrReplaceDevice("device-" + n, "Phone " + n, std::string(64, 'a'));
    }
    form.UpdatePairingStatus();
}

long long UnixSeconds(std::chrono::system_clock::time_point at) {
    return std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count();
}

std::string ExpectedPayload(const TPairingForm& form) {
    const TPairingSlotState window = form.Window();
    return "QV3PAIR|" + form.PairingStore()->ServerId() + "|" + form.Link()->LocalAddress() + "|" +
           std::to_string(form.ServerPort()) + "|" + window.PairingId + "|" + window.PairingSecret.str() +
           "|" + std::to_string(window.UnixExpiresAt);
}

// What zbarimg reads from the image (empty when it finds nothing). `timeout` bounds the wait, so a
// hanging reader fails the test instead of stalling it. Only its QR decoder runs: with all of them
// on, the reader once reported a second, empty symbol in a random pairing code (a line of its own
// after the text), and the code shown is a QR code and nothing else.
std::string DecodeWithZbar(const QImage& image) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("code.png"));
    if (!image.save(path, "PNG")) {
        return {};
    }
    const std::string command =
        "timeout 60 zbarimg -Sdisable -Sqrcode.enable --quiet --raw '" + path.toStdString() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string out;
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    if (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

bool IsClearedImage(const QLabel* image) {
    const QImage shown = image->pixmap().toImage();
    return shown.size() == QSize(1, 1) && shown.pixel(0, 0) == 0xFFFFFFFFu;
}

std::string StatusText(const TForm1& form) {
    return form.lbl_pair_status->text().toStdString();
}

std::string ActiveStatus(int seconds) {
    return FormatText(LocalizedText(ltPairStatusActive), {std::to_string(seconds)});
}

std::string ClosedStatus(int devices) {
    return devices > 0 ? FormatText(LocalizedText(ltPairStatusCount), {std::to_string(devices)})
                       : LocalizedText(ltPairStatusNone);
}

// Other parts of the server log too (start-up, the update check); only this line is ours.
int ClearedLines(const TForm1& form) {
    const std::vector<std::string> messages = Messages(form);
    return static_cast<int>(
        std::count(messages.begin(), messages.end(), LocalizedText(ltPairDevicesCleared)));
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string joined;
    for (const std::string& line : lines) {
        joined += line + "\n";
    }
    return joined;
}

bool IsHex(const std::string& text, std::size_t length) {
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

class PairingWindowTest : public QObject {
    Q_OBJECT

private slots:
    void addDeviceOpensWindowAndSlidesCard();
    void qrCodeReadsBackAsPayload();
    void countdownShowsWholeSecondsLeft_data();
    void countdownShowsWholeSecondsLeft();
    void lapsedWindowClosesOnNextTick_data();
    void lapsedWindowClosesOnNextTick();
    void addDeviceAgainReplacesWindow();
    void languageChangeRewritesStatus();
    void revokeAllActsOnlyOnYes_data();
    void revokeAllActsOnlyOnYes();
    void buttonsFollowListenerAndDevices_data();
    void buttonsFollowListenerAndDevices();
    void missingPartOfPayloadClearsImage_data();
    void missingPartOfPayloadClearsImage();
    void listenerOutcomeSeenThroughTheWindow_data();
    void listenerOutcomeSeenThroughTheWindow();
    void localAddressLookedUpAgainOnShow();
};

void PairingWindowTest::addDeviceOpensWindowAndSlidesCard() {
    TFreshHome home;
    auto form = MakeForm();
    QCOMPARE(StatusText(*form), ClosedStatus(0));
    QVERIFY(!form->frame_qrcode->isVisible() && form->frame_qrcode->isHidden());
    QCOMPARE(form->lbl_pair_status->x(), 116);
    QCOMPARE(form->btn_pair_device->x(), 152);
    QCOMPARE(form->btn_forget_devices->x(), 152);

    const steady_clock::time_point before = form->Now();
    form->btn_pair_device->click();
    const steady_clock::time_point after = form->Now();

    QCOMPARE(StatusText(*form), ActiveStatus(119));
    QVERIFY(!form->frame_qrcode->isHidden());
    QVERIFY(form->tmr_pairing->isActive());
    QCOMPARE(form->tmr_pairing->interval(), 1000);
    // The controls slide from where they were rather than jump.
    QVERIFY(form->lbl_pair_status->x() < 212);
    QTRY_COMPARE_WITH_TIMEOUT(form->lbl_pair_status->x(), 212, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(form->btn_pair_device->x(), 248, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(form->btn_forget_devices->x(), 248, 2000);
    // Only x moves.
    QCOMPARE(form->lbl_pair_status->y(), 64);
    QCOMPARE(form->btn_pair_device->y(), 126);
    QCOMPARE(form->btn_forget_devices->y(), 176);

    const TPairingSlotState window = form->Window();
    QVERIFY2(IsHex(window.PairingId, 32), window.PairingId.c_str());
    QVERIFY2(IsHex(window.PairingSecret, 64), window.PairingSecret.str().c_str());
    QVERIFY(window.ExpiresAt >= before + std::chrono::seconds(120));
    QVERIFY(window.ExpiresAt <= after + std::chrono::seconds(120));

    // A refresh while the window stays open keeps the open layout.
    form->tmr_pairingTimer();
    QVERIFY(form->tmr_pairing->isActive());
    QCOMPARE(form->lbl_pair_status->x(), 212);
    QCOMPARE(form->btn_pair_device->x(), 248);
    QVERIFY(!form->frame_qrcode->isHidden());
}

void PairingWindowTest::qrCodeReadsBackAsPayload() {
    TFreshHome home;
    auto form = MakeForm();
    const long long before = UnixSeconds(system_clock::now() + std::chrono::seconds(120));
    form->btn_pair_device->click();
    const long long after = UnixSeconds(system_clock::now() + std::chrono::seconds(120));

    const QImage bitmap = form->img_qrcode->pixmap().toImage();
    // A 166-unit area and a version-8 symbol (57 modules with the quiet zone): 2-pixel cells.
    QCOMPARE(bitmap.size(), QSize(130, 130));

    const std::string decoded = DecodeWithZbar(bitmap);
    QCOMPARE(decoded, ExpectedPayload(*form));
    const QStringList fields = QString::fromStdString(decoded).split(QLatin1Char('|'));
    QCOMPARE(fields.size(), 7);
    QVERIFY(decoded.rfind("QV3PAIR|", 0) == 0);
    QCOMPARE(fields[2], QStringLiteral("127.0.0.1"));
    QCOMPARE(fields[3], QString::number(form->ServerPort()));
    bool number = false;
    const long long expiry = fields[6].toLongLong(&number);
    QVERIFY(number);
    QVERIFY2(expiry >= before && expiry <= after, qPrintable(fields[6]));

    // What the window shows: the bitmap fitted into the control, still readable.
    const QImage onScreen = form->img_qrcode->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(onScreen.size(), QSize(166, 166));
    QCOMPARE(DecodeWithZbar(onScreen), decoded);
    // Scaled up to the control (the 98-pixel symbol spans about 125 pixels), by nearest neighbour:
    // only pure black and pure white inside the symbol, no blurred module edges.
    QRect symbol;
    for (int y = 0; y < onScreen.height(); ++y) {
        for (int x = 0; x < onScreen.width(); ++x) {
            if (onScreen.pixel(x, y) == 0xFF000000u) {
                symbol |= QRect(x, y, 1, 1);
            }
        }
    }
    QVERIFY2(symbol.width() >= 120 && symbol.height() >= 120,
             qPrintable(QStringLiteral("%1 x %2").arg(symbol.width()).arg(symbol.height())));
    int blended = 0;
    for (int y = symbol.top(); y <= symbol.bottom(); ++y) {
        for (int x = symbol.left(); x <= symbol.right(); ++x) {
            const QRgb pixel = onScreen.pixel(x, y);
            blended += (pixel != 0xFF000000u && pixel != 0xFFFFFFFFu) ? 1 : 0;
        }
    }
    QCOMPARE(blended, 0);
}

void PairingWindowTest::countdownShowsWholeSecondsLeft_data() {
    QTest::addColumn<int>("millisecondsLeft");
    QTest::addColumn<int>("shown");
    QTest::newRow("almost full") << 119900 << 119;
    QTest::newRow("mid-second") << 5600 << 5;
    QTest::newRow("last second") << 700 << 0;
}

void PairingWindowTest::countdownShowsWholeSecondsLeft() {
    QFETCH(int, millisecondsLeft);
    QFETCH(int, shown);
    TFreshHome home;
    auto form = MakeForm();
    form->btn_pair_device->click();
    form->SetTimeLeft(std::chrono::milliseconds(millisecondsLeft));
    form->tmr_pairingTimer();
    QCOMPARE(StatusText(*form), ActiveStatus(shown));
    QVERIFY(form->tmr_pairing->isActive());
    QVERIFY(form->Window().HasWindow());
}

void PairingWindowTest::lapsedWindowClosesOnNextTick_data() {
    QTest::addColumn<int>("devices");
    QTest::newRow("no phones") << 0;
    QTest::newRow("two phones") << 2;
}

void PairingWindowTest::lapsedWindowClosesOnNextTick() {
    QFETCH(int, devices);
    TFreshHome home;
    auto form = MakeForm();
    AddDevices(*form, devices);
    form->btn_pair_device->click();
    QTRY_COMPARE_WITH_TIMEOUT(form->lbl_pair_status->x(), 212, 2000);

    // Lapsed: the id is still there, the expiry has passed. The status already says so.
    form->SetTimeLeft(-std::chrono::milliseconds(1));
    form->UpdatePairingStatus();
    QCOMPARE(StatusText(*form), ClosedStatus(devices));
    QVERIFY(form->Window().HasWindow());

    form->tmr_pairingTimer();
    const TPairingSlotState window = form->Window();
    QVERIFY(window.PairingId.empty());
    QVERIFY(window.PairingSecret.empty());
    QVERIFY(window.ExpiresAt == steady_clock::time_point{});
    QVERIFY(!form->tmr_pairing->isActive());
    QVERIFY(IsClearedImage(form->img_qrcode));
    QVERIFY(form->frame_qrcode->isHidden());
    QCOMPARE(StatusText(*form), ClosedStatus(devices));
    QTRY_COMPARE_WITH_TIMEOUT(form->lbl_pair_status->x(), 116, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(form->btn_pair_device->x(), 152, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(form->btn_forget_devices->x(), 152, 2000);

    // A tick with no window only refreshes the status.
    form->tmr_pairing->start();
    form->tmr_pairingTimer();
    QVERIFY(form->tmr_pairing->isActive());
    QCOMPARE(StatusText(*form), ClosedStatus(devices));
}

void PairingWindowTest::addDeviceAgainReplacesWindow() {
    TFreshHome home;
    auto form = MakeForm();
    form->btn_pair_device->click();
    const TPairingSlotState first = form->Window();
    const std::string firstCode = DecodeWithZbar(form->img_qrcode->pixmap().toImage());
    // Pretend most of the window has passed: the second press starts the full countdown again.
    form->SetTimeLeft(std::chrono::seconds(30));

    form->btn_pair_device->click();
    const TPairingSlotState second = form->Window();
    QVERIFY(second.PairingId != first.PairingId);
    QVERIFY(second.PairingSecret != first.PairingSecret);
    QCOMPARE(StatusText(*form), ActiveStatus(119));
    const std::string secondCode = DecodeWithZbar(form->img_qrcode->pixmap().toImage());
    QCOMPARE(secondCode, ExpectedPayload(*form));
    QVERIFY(secondCode != firstCode);
    QVERIFY(secondCode.find(first.PairingId) == std::string::npos);
}

void PairingWindowTest::languageChangeRewritesStatus() {
    TFreshHome home;
    auto form = MakeForm();
    form->btn_pair_device->click();
    const std::string before = StatusText(*form);
    SetCurrentLanguage(alEnglish);
    form->ApplyLanguageTexts();
    QCOMPARE(StatusText(*form), ActiveStatus(119));
    QVERIFY(StatusText(*form) != before);
    // The window itself is untouched: same code, still open, still in the open layout.
    QVERIFY(form->tmr_pairing->isActive());
    QVERIFY(!form->frame_qrcode->isHidden());
    QCOMPARE(DecodeWithZbar(form->img_qrcode->pixmap().toImage()), ExpectedPayload(*form));
}

void PairingWindowTest::revokeAllActsOnlyOnYes_data() {
    QTest::addColumn<int>("answer"); // a QMessageBox::StandardButton, or 0: the box is closed
    QTest::addColumn<bool>("revokes");
    QTest::newRow("yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("no") << int(QMessageBox::No) << false;
    QTest::newRow("box closed") << 0 << false;
}

void PairingWindowTest::revokeAllActsOnlyOnYes() {
    QFETCH(int, answer);
    QFETCH(bool, revokes);
    TFreshHome home;
    auto form = MakeForm();
    AddDevices(*form, 2);
    QVERIFY(form->btn_forget_devices->isEnabled());
    form->btn_pair_device->click();
    const TPairingSlotState before = form->Window();

    form->btn_forget_devices->click();
    auto* box = form->findChild<QMessageBox*>(QStringLiteral("dlg_forget_devices"));
    QVERIFY(box != nullptr);
    QVERIFY(box->isVisible());
    QCOMPARE(box->icon(), QMessageBox::Question);
    QCOMPARE(box->text().toStdString(), LocalizedText(ltPairConfirmForget));
    QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    // Nothing happens before the answer.
    QCOMPARE(form->PairingStore()->DeviceCount(), 2);

    if (answer == 0) {
        box->close();
    } else {
        box->button(static_cast<QMessageBox::StandardButton>(answer))->click();
    }
    QTRY_VERIFY_WITH_TIMEOUT(form->findChild<QMessageBox*>(QStringLiteral("dlg_forget_devices")) == nullptr,
                             5000);

    if (revokes) {
        QCOMPARE(form->PairingStore()->DeviceCount(), 0);
        QVERIFY(!form->Window().HasWindow());
        QVERIFY(!form->tmr_pairing->isActive());
        QVERIFY(IsClearedImage(form->img_qrcode));
        QCOMPARE(StatusText(*form), ClosedStatus(0));
        QVERIFY(!form->btn_forget_devices->isEnabled());
        QCOMPARE(ClearedLines(*form), 1);
        // The removal reached the file: a store loaded afresh finds no phone.
        TPairingStore reloaded;
        QCOMPARE(reloaded.DeviceCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(form->lbl_pair_status->x(), 116, 2000);
    } else {
        QCOMPARE(form->PairingStore()->DeviceCount(), 2);
        QCOMPARE(form->Window().PairingId, before.PairingId);
        QCOMPARE(form->Window().PairingSecret, before.PairingSecret);
        QVERIFY(form->tmr_pairing->isActive());
        QVERIFY(!IsClearedImage(form->img_qrcode));
        QCOMPARE(ClearedLines(*form), 0);
        QVERIFY(form->btn_forget_devices->isEnabled());
    }
}

void PairingWindowTest::buttonsFollowListenerAndDevices_data() {
    QTest::addColumn<bool>("listener");
    QTest::addColumn<int>("devices");
    QTest::newRow("listener up, no phones") << true << 0;
    QTest::newRow("listener up, one phone") << true << 1;
    QTest::newRow("listener down, no phones") << false << 0;
    QTest::newRow("listener down, one phone") << false << 1;
}

void PairingWindowTest::buttonsFollowListenerAndDevices() {
    QFETCH(bool, listener);
    QFETCH(int, devices);
    TFreshHome home;
    auto form = MakeForm("127.0.0.1", listener);
    QCOMPARE(form->IsListenerActive(), listener);
    AddDevices(*form, devices);
    QCOMPARE(form->btn_pair_device->isEnabled(), listener);
    QCOMPARE(form->btn_forget_devices->isEnabled(), devices > 0);

    // Add Device acts only while the listener runs, even when called directly.
    form->btn_pair_deviceClick();
    QCOMPARE(form->Window().HasWindow(), listener);
    QCOMPARE(form->tmr_pairing->isActive(), listener);
    QCOMPARE(StatusText(*form), listener ? ActiveStatus(119) : ClosedStatus(devices));
    QCOMPARE(form->frame_qrcode->isHidden(), !listener);
}

void PairingWindowTest::missingPartOfPayloadClearsImage_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("listener");
    QTest::addColumn<int>("window"); // 0 closed, 1 open, 2 lapsed
    QTest::newRow("everything there") << "192.168.1.20" << true << 1;
    QTest::newRow("no port") << "127.0.0.1" << false << 1;
    QTest::newRow("window closed") << "127.0.0.1" << true << 0;
    QTest::newRow("window lapsed") << "127.0.0.1" << true << 2;
}

// The card draws exactly the payload the link gives, and nothing when the link gives none.
void PairingWindowTest::missingPartOfPayloadClearsImage() {
    QFETCH(QString, address);
    QFETCH(bool, listener);
    QFETCH(int, window);
    TFreshHome home;
    auto form = MakeForm(address.toStdString(), listener);
    form->OpenPairingWindow();
    if (listener) {
        QVERIFY(!IsClearedImage(form->img_qrcode));
    }
    if (window == 0) {
        form->Link()->ClosePairingWindow();
    } else if (window == 2) {
        form->SetTimeLeft(-std::chrono::seconds(1));
    }
    form->RenderPairingQRCode();

    if (window == 1 && listener) {
        QCOMPARE(DecodeWithZbar(form->img_qrcode->pixmap().toImage()), ExpectedPayload(*form));
    } else {
        QVERIFY(IsClearedImage(form->img_qrcode));
    }
}

void PairingWindowTest::listenerOutcomeSeenThroughTheWindow_data() {
    QTest::addColumn<QString>("outcome");
    QTest::newRow("running") << "running";
    QTest::newRow("no port") << "no port";
    QTest::newRow("start failed") << "start failed";
}

// What a user sees of each listener start: the status line, the log's last line, the QR code,
// discovery and Add Device.
void PairingWindowTest::listenerOutcomeSeenThroughTheWindow() {
    QFETCH(QString, outcome);
    TFreshHome home;
    auto form = MakeForm("127.0.0.1", outcome != QStringLiteral("no port"));
    if (outcome == QStringLiteral("start failed")) {
        form->OpenPairingWindow();
        QVERIFY(!IsClearedImage(form->img_qrcode));
        form->StopServer();
        TDescriptorsExhausted exhausted;
        form->StartServer();
    }
    const std::string lastLine = Messages(*form).back();

    if (outcome == QStringLiteral("running")) {
        QCOMPARE(form->StatusText(), ltStatusRunning);
        QVERIFY(form->ServerPort() > 0);
        QCOMPARE(lastLine,
                 FormatText(LocalizedText(ltLogServerStarted), {std::to_string(form->ServerPort())}));
        QVERIFY(form->Link()->IsDiscoveryActive());
        QVERIFY(form->btn_pair_device->isEnabled());
        form->btn_pair_deviceClick();
        QCOMPARE(DecodeWithZbar(form->img_qrcode->pixmap().toImage()), ExpectedPayload(*form));
        return;
    }
    if (outcome == QStringLiteral("no port")) {
        QCOMPARE(form->StatusText(), ltStatusNoPort);
        // A port the test holds is "in use"; the detail names the reason.
        QCOMPARE(lastLine, FormatText(LocalizedText(ltLogNoPortDetail), {SystemErrorText(EADDRINUSE)}));
    } else {
        QCOMPARE(form->StatusText(), ltStatusStartFailed);
        // Out of descriptors: no further port is tried.
        QCOMPARE(lastLine, FormatText(LocalizedText(ltLogServerStartFailed), {SystemErrorText(EMFILE)}));
    }
    QVERIFY(!form->IsListenerActive());
    QCOMPARE(form->ServerPort(), 0);
    QVERIFY(!form->Link()->IsDiscoveryActive());
    QVERIFY(IsClearedImage(form->img_qrcode));
    QVERIFY(!form->btn_pair_device->isEnabled());
    form->btn_pair_deviceClick();
    QVERIFY(!form->Window().HasWindow());
    QVERIFY(IsClearedImage(form->img_qrcode));
    QVERIFY(form->frame_qrcode->isHidden());
}

// Each time the window is shown the address is looked up again: a change is logged and reaches an
// open pairing code, a change of letter case is none, and a failed lookup falls back to 127.0.0.1.
void PairingWindowTest::localAddressLookedUpAgainOnShow() {
    TFreshHome home;
    auto form = MakeForm("192.168.1.20");
    SettleUpdateCheck(*form);
    form->OpenPairingWindow();
    struct TRow {
        TAddressAnswer Answer;
        std::vector<std::string> Log;
        std::string Offered;
    };
    const TRow rows[] = {
        {{"192.168.1.20", ""}, {}, "192.168.1.20"},
        {{"fe80::a", ""}, {FormatText(LocalizedText(ltLogIPUpdated), {"fe80::a"})}, "fe80::a"},
        {{"FE80::A", ""}, {}, "fe80::a"},
        {{"", "no network"},
         {FormatText(LocalizedText(ltLogIPDetectionFailed), {"no network"}),
          FormatText(LocalizedText(ltLogIPUpdated), {"127.0.0.1"})},
         "127.0.0.1"},
        {{"", "no network"},
         {FormatText(LocalizedText(ltLogIPDetectionFailed), {"no network"})},
         "127.0.0.1"},
    };
    for (const TRow& row : rows) {
        form->hide();
        form->SetAddressAnswer(row.Answer);
        const std::size_t from = Messages(*form).size();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const std::vector<std::string> messages = Messages(*form);
        const std::vector<std::string> added(messages.begin() + static_cast<std::ptrdiff_t>(from),
                                             messages.end());
        QCOMPARE(QString::fromStdString(JoinLines(added)), QString::fromStdString(JoinLines(row.Log)));
        const QStringList fields =
            QString::fromStdString(DecodeWithZbar(form->img_qrcode->pixmap().toImage()))
                .split(QLatin1Char('|'));
        QCOMPARE(fields.size(), 7);
        QCOMPARE(fields[2].toStdString(), row.Offered);
    }
}

} // namespace qv::test

QTEST_MAIN(qv::test::PairingWindowTest)
#include "PairingWindowTest.moc"
