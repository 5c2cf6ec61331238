// The pairing window of the controller: a 120-second period in which the card shows a QR code with
// the server's identity, address, port and a one-time identifier and secret, the countdown, and
// the command that revokes every paired phone.
//
// The identifier, secret and expiry are shared with the pairing handshake on connection threads,
// under FPairingLock. Everything here that needs them outside the lock works on copies taken
// inside it, so the status text and the payload always describe one and the same window.
#include "uMain.h"

#include "uLocalization.h"
#include "uPairingStore.h"
#include "uQVCrypto.h"
#include "uSurface.h"

#include <QLabel>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>

#include <exception>
#include <string>

namespace qv {
namespace {

using std::chrono::system_clock;

// How long a window stays open.
constexpr std::chrono::milliseconds kPairingWindowLength{120000};
constexpr int kSlideMilliseconds = 250;
// Card positions of the status label and the two buttons, with and without the QR frame.
constexpr int kStatusXOpen = 212;
constexpr int kButtonXOpen = 248;
constexpr int kStatusXClosed = 116;
constexpr int kButtonXClosed = 152;

// Each sliding control owns one animation of its position, reused for every slide, so that
// "stop the running slide" finds it again.
const char* const kSlideName = "PositionX";

QPropertyAnimation* SlideOf(QWidget* control) {
    auto* slide =
        control->findChild<QPropertyAnimation*>(QLatin1String(kSlideName), Qt::FindDirectChildrenOnly);
    if (slide == nullptr) {
        slide = new QPropertyAnimation(control, "pos", control);
        slide->setObjectName(QLatin1String(kSlideName));
        slide->setDuration(kSlideMilliseconds);
        slide->setEasingCurve(QEasingCurve::Linear);
    }
    return slide;
}

void PlaceAtX(QWidget* control, int x, bool animate) {
    QPropertyAnimation* slide = SlideOf(control);
    slide->stop();
    const QPoint target(x, control->y());
    if (animate) {
        slide->setStartValue(control->pos());
        slide->setEndValue(target);
        slide->start();
    } else {
        control->move(target);
    }
}

// Whole seconds from now until `expiry`, any fraction dropped; 0 once it has passed.
long long SecondsLeft(system_clock::time_point expiry, system_clock::time_point now) {
    if (expiry <= now) {
        return 0;
    }
    return std::chrono::floor<std::chrono::seconds>(expiry - now).count();
}

} // namespace

void TForm1::btn_pair_deviceClick() {
    try {
        OpenPairingWindow();
    } catch (const std::exception& error) {
        // The system's random source failed: no window was opened, nothing else changed.
        AppendLog(error.what());
    }
}

void TForm1::OpenPairingWindow() {
    if (!IsListenerActive() || !FPairingLock) {
        return;
    }
    {
        // Both values are drawn before the window changes, so a failing random source leaves
        // the previous window (or none) intact rather than half replaced.
        std::string id = SecureRandomHex(16);
        std::string secret = SecureRandomHex(32);
        std::lock_guard<std::mutex> lock(*FPairingLock);
        FPairingId = std::move(id);
        FPairingSecret = std::move(secret);
        FPairingExpiresAt = system_clock::now() + kPairingWindowLength;
    }
    tmr_pairing->start();
    RenderPairingQRCode();
    UpdatePairingStatus();
}

void TForm1::ClosePairingWindow() {
    if (FPairingLock) {
        std::lock_guard<std::mutex> lock(*FPairingLock);
        FPairingId.clear();
        FPairingSecret.clear();
        FPairingExpiresAt = {};
    }
    tmr_pairing->stop();
    ClearQRCodeImage();
    UpdatePairingStatus();
}

void TForm1::tmr_pairingTimer() {
    bool lapsed = false;
    if (FPairingLock) {
        std::lock_guard<std::mutex> lock(*FPairingLock);
        lapsed = !FPairingId.empty() && system_clock::now() >= FPairingExpiresAt;
    }
    if (lapsed) {
        ClosePairingWindow();
    } else {
        UpdatePairingStatus();
    }
}

void TForm1::UpdatePairingStatus() {
    // The store's lock comes after FPairingLock in the lock order, so the count is read first.
    const int count = FPairingStore ? FPairingStore->DeviceCount() : 0;
    bool active = false;
    long long seconds = 0;
    if (FPairingLock) {
        system_clock::time_point expiry;
        bool hasId = false;
        {
            std::lock_guard<std::mutex> lock(*FPairingLock);
            expiry = FPairingExpiresAt;
            hasId = !FPairingId.empty();
        }
        const system_clock::time_point now = system_clock::now();
        active = hasId && expiry > now;
        seconds = SecondsLeft(expiry, now);
    }

    std::string status;
    if (active) {
        status = FormatText(LocalizedText(ltPairStatusActive), {std::to_string(seconds)});
    } else if (count > 0) {
        status = FormatText(LocalizedText(ltPairStatusCount), {std::to_string(count)});
    } else {
        status = LocalizedText(ltPairStatusNone);
    }
    lbl_pair_status->setText(QString::fromStdString(status));
    btn_pair_device->setEnabled(IsListenerActive());
    btn_forget_devices->setEnabled(count > 0);
    ApplyPairingLayout(active, active != FPairingLayoutActive);
}

void TForm1::ApplyPairingLayout(bool active, bool animate) {
    frame_qrcode->setVisible(active);
    const int statusX = active ? kStatusXOpen : kStatusXClosed;
    const int buttonX = active ? kButtonXOpen : kButtonXClosed;
    PlaceAtX(lbl_pair_status, statusX, animate);
    PlaceAtX(btn_pair_device, buttonX, animate);
    PlaceAtX(btn_forget_devices, buttonX, animate);
    FPairingLayoutActive = active;
}

std::string TForm1::PairingPayloadText() const {
    const std::string address = FIPAddress;
    const int port = FServerPort.load();
    std::string id;
    std::string secret;
    system_clock::time_point expiry;
    if (FPairingLock) {
        std::lock_guard<std::mutex> lock(*FPairingLock);
        id = FPairingId;
        secret = FPairingSecret;
        expiry = FPairingExpiresAt;
    }
    const bool complete = !address.empty() && port >= 1 && port <= 65535 && !id.empty() && !secret.empty() &&
                          system_clock::now() < expiry && FPairingStore != nullptr;
    if (!complete) {
        return {};
    }
    // The expiry goes out as Unix seconds: the clock's epoch is 1970-01-01 00:00:00 UTC, so the
    // value is the same in every time zone.
    const long long unixExpiry = std::chrono::floor<std::chrono::seconds>(expiry.time_since_epoch()).count();
    return "QV3PAIR|" + FPairingStore->ServerId() + "|" + address + "|" + std::to_string(port) + "|" + id + "|" +
           secret + "|" + std::to_string(unixExpiry);
}

void TForm1::RenderPairingQRCode() {
    const std::string payload = PairingPayloadText();
    if (payload.empty()) {
        ClearQRCodeImage();
        return;
    }
    DrawQRCode(payload);
}

void TForm1::btn_forget_devicesClick() {
    // Asynchronous: the answer arrives through `finished`; only Yes acts. Closing the box answers
    // like its No button.
    auto* box = new QMessageBox(QMessageBox::Question, windowTitle(),
                                QString::fromStdString(LocalizedText(ltPairConfirmForget)),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("dlg_forget_devices"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box](int) {
        if (box->standardButton(box->clickedButton()) != QMessageBox::Yes || FStopping) {
            return;
        }
        ClosePairingWindow();
        try {
            if (FPairingStore) {
                FPairingStore->ClearDevices();
            }
        } catch (const std::exception& error) {
            // The security settings file could not be written; the log says why.
            UpdatePairingStatus();
            AppendLog(error.what());
            return;
        }
        UpdatePairingStatus();
        AppendLog(LocalizedText(ltPairDevicesCleared));
    });
    box->open();
}

} // namespace qv
