// Where everything on the conversation, start-up and shutdown screens
// stands: the windows, the places the driver writes at and the colours it
// writes in. Rows and columns are 1-based, row first; colours are numbers of
// the 16-colour text palette. Code and tests take the numbers from here and
// from nowhere else.
#ifndef QUORVIN_DRIVER_LAYOUT_H_
#define QUORVIN_DRIVER_LAYOUT_H_

#include "screen/primitives.h"
#include "screen/windows.h"

namespace quorvin {

// WIN entries.
constexpr int kInputEntry = 1;
constexpr int kOutputEntry = 2;
constexpr int kMessageEntry = 3;  // the start-up and shutdown screens'
constexpr int kHelpEntry = 4;     // F1's help, over both windows

// The conversation screen's windows, filled at start and never closed.
constexpr WinLook kInputWindow = {{3, 70, 3, 5}, 7, 4, "Input"};
constexpr WinLook kOutputWindow = {{1, 75, 7, 10}, 7, 1, "Output"};

// The reply, inside the Output window; it is not clipped to it.
constexpr ScreenPos kReplyAt = {8, 2};
constexpr ColorPair kReplyColors = {7, 1};
// The typed line's echo, inside the Input window.
constexpr ScreenPos kEchoAt = {4, 6};
constexpr ColorPair kEchoColors = {7, 4};
// Where PROCESS shows a pattern that #E taught, in the colours the window
// redraw left (the Output window's).
constexpr ScreenPos kPatternAt = {15, 1};

// The status line on row 1, outside every window. The version label goes
// in the reply's colours, the mood and its label in kStatusColors; the
// label's blanks never reach the version.
constexpr ScreenPos kMoodAt = {1, 1};
constexpr ScreenPos kLabelAt = {1, 6};
constexpr ScreenPos kVersionAt = {1, 60};
constexpr ColorPair kStatusColors = {7, 4};
// Where a failed write is said: between the mood label, whose trailing
// blanks end by column 20, and the version label, so that it shows on a
// 24-row terminal too and disturbs no window.
constexpr ScreenPos kNoticeAt = {1, 22};
constexpr int kNoticeWidth = 38;
constexpr ColorPair kNoticeColors = {15, 4};
// The rest of the notice's place is the desktop again, as the window fill
// leaves it.
constexpr ColorPair kNoticeFillColors = kDesktopColors;
constexpr uint8_t kNoticeFill = kDarkShade;

// The help: over everything but the status line, which stays in sight;
// its erase (rows 2 to 25, columns 1 to 78) stays off row 25, column 80.
constexpr WinLook kHelpWindow = {{1, 77, 2, 22}, 0, 7, "Help"};
constexpr ScreenPos kHelpTextAt = {3, 3};

// The message window of the start-up and shutdown screens.
constexpr WinLook kInitWindow = {{30, 50, 8, 12}, 7, 1, "Init Screen"};
constexpr WinLook kShutdownWindow = {{30, 60, 8, 12}, 7, 1, "Shutdown"};
constexpr ScreenPos kMessageVersionAt = {9, 32};
constexpr ScreenPos kBlinkAt = {11, 32};
constexpr ColorPair kBlinkShown = {15, 1};
constexpr ColorPair kBlinkHidden = {1, 1};  // blue on blue: invisible
// Set as the start-up window is closed.
constexpr ColorPair kAfterInitColors = {7, 1};

// The closing banner, from row 1 of a cleared screen.
constexpr ColorPair kBannerColors = {7, 0};

}  // namespace quorvin

#endif  // QUORVIN_DRIVER_LAYOUT_H_
