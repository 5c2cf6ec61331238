// The drawing pieces of the main window: a rounded rectangle with fill and stroke (the cards, the
// faces of the buttons, the status bar), a button whose look is its face child, and a layout that
// docks children to the right edge and lets one fill the rest.
#pragma once

#include <QColor>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <QMargins>
#include <QProxyStyle>
#include <QPushButton>
#include <QWidget>

namespace qv {

// The colour of a control's text in every state (labels, buttons, check box, memo).
void SetTextColour(QWidget* widget, const QColor& colour);

class TSurface : public QWidget {
    Q_OBJECT

public:
    explicit TSurface(QWidget* parent);

    void SetFill(const QColor& fill);
    QColor Fill() const { return FFill; }
    // A transparent colour or a width of 0 draws no stroke. The stroke lies inside the bounds.
    void SetStroke(const QColor& stroke, qreal width = 1.0);
    QColor Stroke() const { return FStroke; }
    qreal StrokeWidth() const { return FStrokeWidth; }
    void SetRadius(qreal radius);
    qreal Radius() const { return FRadius; }
    void SetOpacity(qreal opacity);
    qreal Opacity() const { return FOpacity; }
    // Mouse events pass through to what lies below.
    void SetIgnoresMouse(bool ignores);

protected:
    void paintEvent(QPaintEvent* event) override;
    // The fill actually painted: a face shows its button's pressed and hover states.
    virtual QColor PaintedFill() const { return FFill; }

private:
    QColor FFill = Qt::transparent;
    QColor FStroke = Qt::transparent;
    qreal FStrokeWidth = 1.0;
    qreal FRadius = 0.0;
    qreal FOpacity = 1.0;
};

// The platform's style with check box indicators sized for the window's 16-pixel text.
class TLargeIndicatorStyle : public QProxyStyle {
    Q_OBJECT

public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};

// A word-wrapped label whose text needs more height than its box grows above and below it by the
// same amount, so that its lines stay centred on the box instead of being cut off.
void FitLabelToBox(QLabel* label, const QRect& box);

// The face of a TFaceButton: it follows the button's hover, pressed and focus states.
class TButtonFace : public TSurface {
    Q_OBJECT

public:
    explicit TButtonFace(QAbstractButton* button);

protected:
    void paintEvent(QPaintEvent* event) override;
    QColor PaintedFill() const override;

private:
    QAbstractButton* FButton;
};

// A push button that draws nothing itself: a face fills it and a label on the face carries the
// visible text (the button keeps its own text too, for accessibility). Disabled, the face fades.
class TFaceButton : public QPushButton {
    Q_OBJECT

public:
    explicit TFaceButton(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ApplyEnabledLook();
};

// Children docked to the right edge in the order added (hidden ones take no room), then one
// child filling what is left; each with its own margins.
class TDockLayout : public QLayout {
    Q_OBJECT

public:
    enum class TDock { Right, Client };

    explicit TDockLayout(QWidget* parent);
    ~TDockLayout() override;

    void AddDocked(QWidget* widget, TDock dock, const QMargins& margins);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct TEntry {
        QLayoutItem* Item;
        TDock Dock;
        QMargins Margins;
    };
    QList<TEntry> FEntries;
};

} // namespace qv
