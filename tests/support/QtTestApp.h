// One QApplication for the whole test program (widgets need it); tests call
// EnsureQApplication() before they create any widget.
#pragma once

#include <QColor>
#include <QPalette>
#include <functional>

#include "EventLoopWait.h"

class QApplication;
class QWidget;
// Makes the process's QApplication on first call (kept to the end of the
// process). Tests run headless under the offscreen platform.
QApplication &EnsureQApplication();

// Another spelling of WaitUntil, used by the download tests.
inline bool ProcessEventsUntil(const std::function<bool()> &cond, int timeoutMs) {
    return WaitUntil(cond, timeoutMs);
}

// The desktop's "darker" colour scheme, as a platform theme hands it to
// every application: white text on near-black windows and dark-grey boxes,
// grey disabled text, a mid-blue link. Set for the whole application while
// the object lives; widgets made meanwhile take it.
class TDarkDesktop {
public:
    TDarkDesktop();
    ~TDarkDesktop();
    TDarkDesktop(const TDarkDesktop &) = delete;
    TDarkDesktop &operator=(const TDarkDesktop &) = delete;

private:
    QPalette FOld;
};

// How far apart two colours read, as the ratio of their relative luminance
// (1 to 21): below 3 a text is hard to read on its background.
double ContrastRatio(const QColor &A, const QColor &B);

// What a widget paints, from a picture of it: its background (the colour
// most of it has) and its ink (the colour that stands out most from that).
struct TPaintedColours {
    QColor Background, Ink;
};
TPaintedColours PaintedColours(QWidget *Widget);
