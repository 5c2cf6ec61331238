#include "uSurface.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>

namespace qv {

void SetTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setColor(group, role, colour);
        }
    }
    widget->setPalette(palette);
}

int TLargeIndicatorStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                      const QWidget* widget) const {
    switch (metric) {
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
        return 18;
    case PM_CheckBoxLabelSpacing:
        return 8;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

void FitLabelToBox(QLabel* label, const QRect& box) {
    const int needed = label->wordWrap() ? label->heightForWidth(box.width()) : label->sizeHint().height();
    const int extra = qMax(0, needed - box.height());
    label->setGeometry(box.adjusted(0, -((extra + 1) / 2), 0, extra / 2));
}

TSurface::TSurface(QWidget* parent) : QWidget(parent) {}

void TSurface::SetFill(const QColor& fill) {
    FFill = fill;
    update();
}

void TSurface::SetStroke(const QColor& stroke, qreal width) {
    FStroke = stroke;
    FStrokeWidth = width;
    update();
}

void TSurface::SetRadius(qreal radius) {
    FRadius = radius;
    update();
}

void TSurface::SetOpacity(qreal opacity) {
    FOpacity = opacity;
    update();
}

void TSurface::SetIgnoresMouse(bool ignores) {
    setAttribute(Qt::WA_TransparentForMouseEvents, ignores);
}

void TSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(FOpacity);
    const bool stroked = FStroke.alpha() > 0 && FStrokeWidth > 0.0;
    const qreal inset = stroked ? FStrokeWidth / 2.0 : 0.0;
    const QRectF shape = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setPen(stroked ? QPen(FStroke, FStrokeWidth) : QPen(Qt::NoPen));
    painter.setBrush(PaintedFill());
    const qreal radius = qMax<qreal>(0.0, FRadius - inset);
    painter.drawRoundedRect(shape, radius, radius);
}

TButtonFace::TButtonFace(QAbstractButton* button) : TSurface(button), FButton(button) {
    SetIgnoresMouse(true);
}

QColor TButtonFace::PaintedFill() const {
    if (FButton->isDown()) {
        return Fill().darker(118);
    }
    if (FButton->underMouse() && FButton->isEnabled()) {
        return Fill().lighter(112);
    }
    return Fill();
}

void TButtonFace::paintEvent(QPaintEvent* event) {
    TSurface::paintEvent(event);
    if (FButton->hasFocus() && FButton->focusPolicy() != Qt::NoFocus) {
        // Keyboard focus: a light ring inside the stroke.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(255, 255, 255, 170), 1.5, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        const qreal inset = StrokeWidth() + 2.0;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), Radius() - 2.0,
                                Radius() - 2.0);
    }
}

TFaceButton::TFaceButton(QWidget* parent) : QPushButton(parent) {
    setAttribute(Qt::WA_Hover, true);
    setCursor(Qt::PointingHandCursor);
}

void TFaceButton::paintEvent(QPaintEvent*) {}

void TFaceButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        ApplyEnabledLook();
    }
}

void TFaceButton::ApplyEnabledLook() {
    const bool enabled = isEnabled();
    for (QObject* child : children()) {
        auto* face = qobject_cast<TSurface*>(child);
        if (face == nullptr) {
            continue;
        }
        if (enabled) {
            face->setGraphicsEffect(nullptr);
        } else {
            auto* fade = new QGraphicsOpacityEffect(face);
            fade->setOpacity(0.45);
            face->setGraphicsEffect(fade);
        }
    }
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

TDockLayout::TDockLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
}

TDockLayout::~TDockLayout() {
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void TDockLayout::AddDocked(QWidget* widget, TDock dock, const QMargins& margins) {
    addChildWidget(widget);
    FEntries.append(TEntry{new QWidgetItem(widget), dock, margins});
    invalidate();
}

void TDockLayout::addItem(QLayoutItem* item) {
    FEntries.append(TEntry{item, TDock::Client, QMargins()});
}

int TDockLayout::count() const {
    return static_cast<int>(FEntries.size());
}

QLayoutItem* TDockLayout::itemAt(int index) const {
    return index >= 0 && index < FEntries.size() ? FEntries.at(index).Item : nullptr;
}

QLayoutItem* TDockLayout::takeAt(int index) {
    if (index < 0 || index >= FEntries.size()) {
        return nullptr;
    }
    return FEntries.takeAt(index).Item;
}

QSize TDockLayout::sizeHint() const {
    return minimumSize();
}

QSize TDockLayout::minimumSize() const {
    return QSize(0, 0);
}

void TDockLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    int right = rect.x() + rect.width();
    for (const TEntry& entry : FEntries) {
        if (entry.Dock != TDock::Right || entry.Item->isEmpty()) {
            continue;
        }
        const int width =
            entry.Item->widget() != nullptr ? entry.Item->widget()->width() : entry.Item->sizeHint().width();
        const int x = right - entry.Margins.right() - width;
        entry.Item->setGeometry(QRect(x, rect.y() + entry.Margins.top(), width,
                                      rect.height() - entry.Margins.top() - entry.Margins.bottom()));
        right = x - entry.Margins.left();
    }
    const QRect rest(rect.x(), rect.y(), right - rect.x(), rect.height());
    for (const TEntry& entry : FEntries) {
        if (entry.Dock == TDock::Client && !entry.Item->isEmpty()) {
            entry.Item->setGeometry(rest.marginsRemoved(entry.Margins));
        }
    }
}

} // namespace qv
