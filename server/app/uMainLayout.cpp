// The fixed window size and the fonts of the current language.
#include "uMain.h"
#include "uScopedFlag.h"
#include "uWindowLook.h"

#include "uPlatformShell.h"
#include "uSurface.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>

namespace qv {

using namespace look;

QString TForm1::FontFamilyFor(TAppLanguage language) {
#if defined(__APPLE__)
    switch (language) {
    case alEnglish:
        return QStringLiteral("Helvetica Neue");
    case alJapanese:
        return QStringLiteral("Hiragino Sans");
    default:
        return QStringLiteral("PingFang TC");
    }
#else
    switch (language) {
    case alEnglish:
        return QStringLiteral("Noto Sans");
    case alJapanese:
        return QStringLiteral("Noto Sans CJK JP");
    default:
        return QStringLiteral("Noto Sans CJK TC");
    }
#endif
}

void TForm1::ApplyWindowSize() {
    if (FApplyingWindowSize || isMinimized()) {
        return;
    }
    TScopedFlag applying(FApplyingWindowSize);
    if (isMaximized() || isFullScreen()) {
        setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    }
    setFixedSize(600, FLogExpanded ? 634 : 480);
    frame_qrcode->move(20, frame_qrcode->y());
}

void TForm1::ApplyControlFont(const QString& family, QWidget* control, const QColor& colour, bool bold,
                              int size) {
    if (control == nullptr) {
        return;
    }
    // Set on the control itself, so that neither the style nor the parent's font can override them.
    QFont font = control->font();
    font.setFamily(family);
    font.setPixelSize(size);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    control->setFont(font);
    SetTextColour(control, colour);
}

void TForm1::ApplyFonts() {
    const QString family = FontFamilyFor(CurrentLanguage());
    const QColor white = QColor::fromRgba(kWhite);
    const bool statusLight =
        IsListenerActive() || FStatusText == ltStatusStartFailed || FStatusText == ltStatusNoPort;

    ApplyControlFont(family, lbl_title, QColor::fromRgba(kTitle), true, 26);
    ApplyControlFont(family, lbl_subtitle, QColor::fromRgba(kSubtitle), false, 15);
    ApplyControlFont(family, lbl_qr_title, QColor::fromRgba(kQrTitle), true, 18);
    ApplyControlFont(family, lbl_pair_status, QColor::fromRgba(kInk), false, 13);
    ApplyControlFont(family, btn_pair_device, white, true, 16);
    ApplyControlFont(family, lbl_pair_device_action, white, true, 16);
    ApplyControlFont(family, btn_forget_devices, white, true, 16);
    ApplyControlFont(family, lbl_forget_devices_action, white, true, 16);
    ApplyControlFont(family, lbl_language_selection, QColor::fromRgba(kInk), false, 15);
    ApplyControlFont(family, lbl_language_arrow, QColor::fromRgba(kInk), true, 12);
    ApplyControlFont(family, lbl_toggle_log_action, white, true, 16);
    ApplyControlFont(family, lbl_status, statusLight ? white : QColor::fromRgba(kStoppedColour), true, 16);
    ApplyControlFont(family, btn_toggle_log, white, true, 16);
    ApplyControlFont(family, btn_check_update, white, true, 12);
    ApplyControlFont(family, lbl_check_update_action, white, true, 12);
    ApplyControlFont(family, lbl_current_version, white, true, 12);
    ApplyControlFont(family, chk_startup, QColor::fromRgba(kInk), false, 16);
    ApplyControlFont(family, lbl_language, QColor::fromRgba(kInk), false, 15);
    ApplyControlFont(family, mmo, QColor::fromRgba(kLogInk), false, 15);
    // The system's combo box stands where its drawn face would be, so it takes the face's font.
    ApplyControlFont(family, cmb_language, QColor::fromRgba(kInk), false, 15);

    // Two lines of the instruction need more than the 38 units of its box in some languages.
    FitLabelToBox(lbl_qr_title, QRect(16, 6, 544, 38));

    surface_language_windows->hide();

    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, QColor::fromRgba(kNavy));
    setPalette(windowPalette);
    surface_window_background->SetFill(QColor::fromRgba(kNavy));
    surface_window_background->SetOpacity(1.0);
    surface_window_background->lower();

    card_header->SetFill(QColor::fromRgba(kNavy));
    card_header->raise();
    lbl_title->raise();
    lbl_subtitle->raise();
    // Above the title texts, whose boxes span the card: a click must reach the buttons.
    btn_history->raise();
    btn_settings->raise();
}

void TForm1::ApplyLayout() {
    ApplyFonts();
    ApplyWindowSize();
    if (FPlatformShell) {
        FPlatformShell->ConfigureFixedMainWindow();
    }
}

} // namespace qv
