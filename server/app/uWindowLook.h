// The window's look and timing in one place: its palette, the log card's two heights, the window's
// size limits and the update check's interval. The layout code and the drawings read them here, so
// that a colour or a size is changed once.
#pragma once

#include <QRgb>

#include <chrono>

namespace qv::look {

// Palette (ARGB).
inline constexpr QRgb kNavy = 0xFF071A3D; // the window, the header card and the status line
inline constexpr QRgb kWhite = 0xFFFFFFFF;
inline constexpr QRgb kTitle = 0xFF58E7F0;         // the title on the header
inline constexpr QRgb kSubtitle = 0xFFB9E9F3;      // the subtitle and the header's icons
inline constexpr QRgb kQrTitle = 0xFF087D84;       // the pairing card's heading
inline constexpr QRgb kInk = 0xFF0A4775;           // text on the light cards
inline constexpr QRgb kLogInk = 0xFF123E5C;        // the log's lines
inline constexpr QRgb kStoppedColour = 0xFF72FFF2; // the status line while nothing listens
inline constexpr QRgb kBlue = 0xFF168BFF;          // selection
inline constexpr QRgb kCardFill = 0xFFF1F8FF;
inline constexpr QRgb kLogCardFill = 0xFFEDF5FF;
inline constexpr QRgb kButtonFill = 0xFF0C5DB5;
inline constexpr QRgb kDangerFill = 0xFFF04C32;
inline constexpr QRgb kComboStroke = 0xFF9FB5C5;
inline constexpr QRgb kMidlight = 0xFFDCE8F2;
inline constexpr QRgb kShadow = 0xFF6F8799;

// The log card: open with its lines, or closed to the button that opens it.
inline constexpr int kLogCardOpenHeight = 216;
inline constexpr int kLogCardClosedHeight = 62;

// The window's width is fixed; its height grows with the open log card.
inline constexpr int kWindowWidth = 600;
inline constexpr int kWindowMinHeight = 480;
inline constexpr int kWindowMaxHeight = 700;

// How often the update manifest is read again while the server runs.
inline constexpr std::chrono::milliseconds kUpdateCheckInterval = std::chrono::hours(1);

} // namespace qv::look
