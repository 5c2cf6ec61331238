// The pairing card of the window: Add Device opens the link's pairing window for 120 seconds, and
// the card shows the QR code of its payload and the countdown, slides its controls aside for the
// code, and offers the command that revokes every paired phone.
//
// The window's identifier, secret and expiry belong to the link (TPairingSlot); the card works on
// one copy of them per step, so its status text and its QR code always describe one and the same
// window.
#include "uMain.h"

#include "uLocalization.h"
#include "uPairingStore.h"
#include "uSurface.h"
#include "uText.h"

#include <QLabel>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>

#include <exception>
#include <string>

namespace qv {
namespace {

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

} // namespace

void TForm1::btn_pair_deviceClick() {
    try {
        OpenPairingWindow();
    } catch (const std::exception& error) {
        // The system's random source failed: no window was opened, nothing else changed.
        AppendLog(ShownText(error.what()));
    }
}

void TForm1::OpenPairingWindow() {
    if (!FLink || !FLink->OpenPairingWindow()) {
        return;
    }
    tmr_pairing->start();
    RenderPairingQRCode();
    UpdatePairingStatus();
}

void TForm1::ClosePairingWindow() {
    if (FLink) {
        FLink->ClosePairingWindow();
    }
    tmr_pairing->stop();
    ClearQRCodeImage();
    UpdatePairingStatus();
}

void TForm1::tmr_pairingTimer() {
    bool lapsed = false;
    if (FLink) {
        const TPairingSlotState window = FLink->PairingSlot().State();
        lapsed = window.HasWindow() && !window.IsOpenAt(FLink->PairingSlot().Now());
    }
    if (lapsed) {
        ClosePairingWindow();
    } else {
        UpdatePairingStatus();
    }
}

void TForm1::UpdatePairingStatus() {
    const int count = FPairingStore ? FPairingStore->DeviceCount() : 0;
    bool active = false;
    long long seconds = 0;
    if (FLink) {
        const TPairingSlotState window = FLink->PairingSlot().State();
        const auto now = FLink->PairingSlot().Now();
        active = window.IsOpenAt(now);
        seconds = window.SecondsLeftAt(now);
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

void TForm1::RenderPairingQRCode() {
    // The payload carries the pairing secret; the drawn code is all that should keep it.
    const TSecretText payload = FLink ? FLink->PairingPayloadText() : std::string();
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
        if (box->standardButton(box->clickedButton()) != QMessageBox::Yes || Stopping()) {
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
            AppendLog(ShownText(error.what()));
            return;
        }
        UpdatePairingStatus();
        AppendLog(LocalizedText(ltPairDevicesCleared));
    });
    box->open();
}

} // namespace qv
