// The components of the main window, their places, sizes and looks: what a form resource holds.
// Units are logical pixels; x and y are relative to the parent.
#include "uMain.h"
#include "uSurface.h"
#include "uWindowLook.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTimer>

namespace qv {
namespace {

using namespace look;

template <typename T> T* Named(T* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

TSurface* MakeSurface(QWidget* parent, const char* name, QRgb fill, QRgb stroke, qreal strokeWidth,
                      qreal radius) {
    auto* surface = Named(new TSurface(parent), name);
    surface->SetFill(QColor::fromRgba(fill));
    surface->SetStroke(QColor::fromRgba(stroke), strokeWidth);
    surface->SetRadius(radius);
    return surface;
}

// The light cards: their children (check box, combo box, log) take a light palette of their own.
void GiveLightPalette(QWidget* card, QRgb fill) {
    QPalette palette = card->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(fill));
    palette.setColor(QPalette::WindowText, QColor::fromRgba(kInk));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor::fromRgba(kCardFill));
    palette.setColor(QPalette::Text, QColor::fromRgba(kInk));
    palette.setColor(QPalette::Button, Qt::white);
    palette.setColor(QPalette::ButtonText, QColor::fromRgba(kInk));
    palette.setColor(QPalette::Highlight, QColor::fromRgba(kBlue));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Light, Qt::white);
    palette.setColor(QPalette::Midlight, QColor::fromRgba(kMidlight));
    palette.setColor(QPalette::Mid, QColor::fromRgba(kComboStroke));
    palette.setColor(QPalette::Dark, QColor::fromRgba(kComboStroke));
    palette.setColor(QPalette::Shadow, QColor::fromRgba(kShadow));
    palette.setColor(QPalette::PlaceholderText, QColor::fromRgba(kComboStroke));
    card->setPalette(palette);
}

// A button of the window: the button, its face filling it, and the label on the face that carries
// the visible text.
TFaceButton* MakeButton(QWidget* parent, const char* button, const char* face, const char* label,
                        QRect geometry, QRgb fill, QRgb stroke, TSurface*& faceOut, QLabel*& labelOut) {
    auto* b = Named(new TFaceButton(parent), button);
    b->setGeometry(geometry);
    auto* f = Named(new TButtonFace(b), face);
    f->SetFill(QColor::fromRgba(fill));
    f->SetStroke(QColor::fromRgba(stroke), 1.0);
    f->SetRadius(8);
    f->setGeometry(0, 0, geometry.width(), geometry.height());
    auto* l = Named(new QLabel(f), label);
    l->setAlignment(Qt::AlignCenter);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->setGeometry(0, 0, geometry.width(), geometry.height());
    faceOut = f;
    labelOut = l;
    return b;
}

QLabel* MakeLabel(QWidget* parent, const char* name, QRect geometry, Qt::Alignment alignment, bool wrap) {
    auto* label = Named(new QLabel(parent), name);
    label->setGeometry(geometry);
    label->setAlignment(alignment);
    label->setWordWrap(wrap);
    return label;
}

} // namespace

void TForm1::CreateComponents() {
    setWindowTitle(QStringLiteral("Quorvane Server"));
    setAutoFillBackground(true);
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, QColor::fromRgba(kNavy));
    windowPalette.setColor(QPalette::WindowText, Qt::white);
    setPalette(windowPalette);
    // Size limits; ApplyWindowSize fixes the size within them.
    setMinimumSize(kWindowWidth, kWindowMinHeight);
    setMaximumSize(kWindowWidth, kWindowMaxHeight);
    resize(kWindowWidth, kWindowMinHeight);

    tmr_update_check = Named(new QTimer(this), "tmr_update_check");
    tmr_update_check->setInterval(kUpdateCheckInterval);
    tmr_pairing = Named(new QTimer(this), "tmr_pairing");
    tmr_pairing->setInterval(1000);

    surface_window_background = MakeSurface(this, "surface_window_background", kNavy, 0, 0, 0);
    surface_window_background->SetIgnoresMouse(true);
    surface_window_background->setGeometry(rect());

    CreateHeaderCard();
    CreateConnectionCard();
    CreatePairingCard();
    CreateLogCard();
    CreateStatusBar();
    CreateWindowButtons();
    PlaceStatusBar();
}

// The header: the card, with the title texts on the window above it.
void TForm1::CreateHeaderCard() {
    card_header = MakeSurface(this, "card_header", kNavy, kBlue, 1, 10);
    card_header->setGeometry(12, 4, 576, 60);
    card_header->SetIgnoresMouse(true);
    lbl_title = MakeLabel(this, "lbl_title", QRect(16, 6, 568, 36), Qt::AlignCenter, false);
    lbl_title->setText(QStringLiteral("Quorvane Server"));
    lbl_subtitle = MakeLabel(this, "lbl_subtitle", QRect(16, 40, 568, 22), Qt::AlignCenter, false);
}

// The connection card: start at login and the language.
void TForm1::CreateConnectionCard() {
    card_connection = MakeSurface(this, "card_connection", kCardFill, kBlue, 2, 10);
    card_connection->setGeometry(12, 72, 576, 56);
    GiveLightPalette(card_connection, kCardFill);
    chk_startup = Named(new QCheckBox(card_connection), "chk_startup");
    chk_startup->setGeometry(16, 8, 296, 40);
    auto* indicatorStyle = new TLargeIndicatorStyle();
    indicatorStyle->setParent(chk_startup);
    chk_startup->setStyle(indicatorStyle);
    lbl_language = MakeLabel(card_connection, "lbl_language", QRect(316, 8, 72, 40),
                             Qt::AlignRight | Qt::AlignVCenter, false);
    cmb_language = Named(new QComboBox(card_connection), "cmb_language");
    cmb_language->setGeometry(396, 10, 164, 36);
    // The combo box's own drawn face; hidden here, where the system's combo box is shown.
    surface_language_windows =
        MakeSurface(cmb_language, "surface_language_windows", kWhite, kComboStroke, 1, 5);
    surface_language_windows->setGeometry(0, 0, 164, 36);
    surface_language_windows->SetIgnoresMouse(true);
    lbl_language_arrow = MakeLabel(surface_language_windows, "lbl_language_arrow", QRect(164 - 32, 0, 32, 36),
                                   Qt::AlignCenter, false);
    lbl_language_arrow->setText(QStringLiteral("\u25BE"));
    lbl_language_selection =
        MakeLabel(surface_language_windows, "lbl_language_selection", QRect(10, 0, 164 - 10 - 32, 36),
                  Qt::AlignLeft | Qt::AlignVCenter, false);
    surface_language_windows->hide();
    // Right-anchored controls: with a fixed window width their places never change.
}

// The pairing card: the status, the QR code's frame, Add Device and revoke all.
void TForm1::CreatePairingCard() {
    card_qr = MakeSurface(this, "card_qr", kCardFill, kBlue, 2, 10);
    card_qr->setGeometry(12, 136, 576, 236);
    GiveLightPalette(card_qr, kCardFill);
    lbl_qr_title = MakeLabel(card_qr, "lbl_qr_title", QRect(16, 6, 544, 38), Qt::AlignCenter, true);
    lbl_pair_status = MakeLabel(card_qr, "lbl_pair_status", QRect(116, 64, 344, 48), Qt::AlignCenter, true);
    frame_qrcode = MakeSurface(card_qr, "frame_qrcode", kWhite, kBlue, 4, 8);
    frame_qrcode->setGeometry(20, 50, 176, 176);
    img_qrcode = Named(new QLabel(frame_qrcode), "img_qrcode");
    img_qrcode->setGeometry(5, 5, 176 - 10, 176 - 10);
    img_qrcode->setAlignment(Qt::AlignCenter);
    frame_qrcode->hide();
    btn_pair_device =
        MakeButton(card_qr, "btn_pair_device", "surface_pair_device", "lbl_pair_device_action",
                   QRect(152, 126, 272, 38), kButtonFill, kBlue, surface_pair_device, lbl_pair_device_action);
    btn_forget_devices = MakeButton(card_qr, "btn_forget_devices", "surface_forget_devices",
                                    "lbl_forget_devices_action", QRect(152, 176, 272, 38), kDangerFill,
                                    kDangerFill, surface_forget_devices, lbl_forget_devices_action);
}

// The log card: the toggle, and the log below it while the card is open.
void TForm1::CreateLogCard() {
    card_log = MakeSurface(this, "card_log", kLogCardFill, kBlue, 2, 10);
    card_log->setGeometry(12, 380, 576, 62);
    GiveLightPalette(card_log, kLogCardFill);
    btn_toggle_log =
        MakeButton(card_log, "btn_toggle_log", "surface_toggle_log", "lbl_toggle_log_action",
                   QRect(10, 8, 556, 42), kButtonFill, kBlue, surface_toggle_log, lbl_toggle_log_action);
    lay_log_content = Named(new QWidget(card_log), "lay_log_content");
    lay_log_content->setGeometry(10, 56, 556, 148);
    mmo = Named(new QPlainTextEdit(lay_log_content), "mmo");
    mmo->setGeometry(0, 0, 556, 148);
    mmo->setReadOnly(true);
    mmo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mmo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The log is appended to hundreds of times; an undo history of it would only grow.
    mmo->document()->setUndoRedoEnabled(false);
    mmo->document()->setDocumentMargin(6);
    WatchLogView();
    lay_log_content->hide();
}

// The status bar, docked at the bottom: the status, and at its right end the version or the
// update button.
void TForm1::CreateStatusBar() {
    statbar = Named(new QWidget(this), "statbar");
    surface_status = MakeSurface(statbar, "surface_status", kNavy, kBlue, 1, 0);
    auto* dock = new TDockLayout(surface_status);
    lbl_current_version = Named(new QLabel(surface_status), "lbl_current_version");
    lbl_current_version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbl_current_version->setFixedWidth(132);
    btn_check_update =
        MakeButton(surface_status, "btn_check_update", "surface_check_update", "lbl_check_update_action",
                   QRect(0, 0, 132, 26), kButtonFill, kBlue, surface_check_update, lbl_check_update_action);
    btn_check_update->setFixedWidth(132);
    lbl_status = Named(new QLabel(surface_status), "lbl_status");
    lbl_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    dock->AddDocked(lbl_current_version, TDockLayout::TDock::Right, QMargins(0, 2, 14, 2));
    dock->AddDocked(btn_check_update, TDockLayout::TDock::Right, QMargins(0, 2, 4, 2));
    dock->AddDocked(lbl_status, TDockLayout::TDock::Client, QMargins(14, 0, 4, 0));
}

void TForm1::PlaceStatusBar() {
    statbar->setGeometry(0, height() - 30, width(), 30);
    surface_status->setGeometry(0, 0, width(), 30);
    surface_window_background->setGeometry(rect());
}

} // namespace qv
