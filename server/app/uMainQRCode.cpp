// Drawing the pairing payload into img_qrcode, and clearing it. The control holds the bitmap as
// painted (whole-pixel modules); on screen it is scaled into the control's area with its
// proportions kept, by nearest neighbour, so that module edges stay sharp for a phone's camera.
#include "uMain.h"

#include "uQRCodeImage.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace qv {
namespace {

// Paints the label's pixmap fitted into the label instead of at its own size.
class TFastFitPainter : public QObject {
public:
    explicit TFastFitPainter(QLabel* label) : QObject(label), FLabel(label) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != FLabel || event->type() != QEvent::Paint) {
            return false;
        }
        const QPixmap bitmap = FLabel->pixmap();
        if (bitmap.isNull()) {
            return false;
        }
        const QPixmap fitted =
            bitmap.scaled(FLabel->contentsRect().size(), Qt::KeepAspectRatio, Qt::FastTransformation);
        QRect target(QPoint(0, 0), fitted.size());
        target.moveCenter(FLabel->contentsRect().center());
        QPainter painter(FLabel);
        painter.drawPixmap(target, fitted);
        return true;
    }

private:
    QLabel* FLabel;
};

const char* const kFitPainterName = "qrcode_fit_painter";

void ShowBitmap(QLabel* image, const QImage& bitmap) {
    if (image->findChild<QObject*>(QLatin1String(kFitPainterName), Qt::FindDirectChildrenOnly) == nullptr) {
        auto* painter = new TFastFitPainter(image);
        painter->setObjectName(QLatin1String(kFitPainterName));
        image->installEventFilter(painter);
    }
    image->setPixmap(QPixmap::fromImage(bitmap));
}

} // namespace

void TForm1::DrawQRCode(const std::string& payload) {
    QImage bitmap;
    std::string error;
    if (!RenderQRCodeImage(payload, img_qrcode->size(), bitmap, error)) {
        // Never leave an earlier window's code on screen: it no longer pairs anything.
        ClearQRCodeImage();
        return;
    }
    ShowBitmap(img_qrcode, bitmap);
}

void TForm1::ClearQRCodeImage() {
    ShowBitmap(img_qrcode, ClearedQRCodeImage());
}

} // namespace qv
