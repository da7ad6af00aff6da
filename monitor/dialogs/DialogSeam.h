// Every modal dialog of the monitor is shown through ShowModal. Without a
// hook it runs the dialog's own event loop (exec). Tests install a hook that
// stands in for the user: it receives the dialog, already shown but with no
// event loop of its own, may read its texts, click its buttons or close it;
// a dialog still open after the hook is closed as by its close box. The
// dialog's result is what ShowModal returns.
//
// Every window the program places itself goes through PlaceWindow, which
// keeps it whole on the work area of its screen.
#pragma once

#include <functional>

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QDialog;
class QScreen;
class QWidget;

using TModalHook = std::function<void(QDialog &)>;
void SetModalHook(TModalHook hook);  // empty: back to exec()
int ShowModal(QDialog &dialog);

// Which corner of a window's frame the point given stands for.
enum class TFrameCorner { BottomRight, TopLeft };

// Where a frame of the outer size Frame (borders and title bar counted)
// goes on a screen's work area Area: with its bottom-right corner at Corner
// (the point just past its last pixel), or its top-left there; moved up or
// left, or down or right, as far as it takes to lie whole on the area, and
// made smaller where it is larger than the area. An empty area (no screen)
// places it as asked.
QRect PlaceFrame(QSize Frame, const QRect &Area, QPoint Corner,
                 TFrameCorner Which = TFrameCorner::BottomRight);

// The program's windows open on the program's screen: the primary one until
// the user puts the main window on another (SetProgramScreen), and again
// when that one is gone. Where the main window is parked off its edge, or
// passes over on its way in or out, counts for nothing. PlaceWindow takes
// the screen of the point it is given.
QScreen *ProgramScreen();
void SetProgramScreen(QScreen *Screen);
// The work area of that screen (the screen less its panels), in desktop
// coordinates: a second monitor's does not start at x 0.
QRect ProgramWorkArea();
// The corner the program's windows are placed by: just past the bottom-right
// pixel of that work area.
QPoint ProgramCorner();
// The work area of the screen a point stands on, the program's when none.
QRect WorkAreaAt(QPoint Point);

// Until the desktop has framed a window (just after show on X11) its frame
// is not known: the borders and title bar of the last window framed are
// reckoned in, or these before any was.
constexpr int kWindowFrameAllowance = 8, kTitleBarAllowance = 32;
QMargins FrameMargins(const QWidget &Window);
// Places a top-level window by its frame: laid out first, so it is placed
// by its real size; made smaller when larger than the work area of the
// screen Corner stands on, and moved by PlaceFrame. A window whose frame
// is not known yet is placed once more, by its real frame, when the desktop
// has framed it.
void PlaceWindow(QWidget &Window, QPoint Corner, TFrameCorner Which = TFrameCorner::BottomRight);
