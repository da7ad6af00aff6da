#include "DialogSeam.h"

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace {
TModalHook gModalHook;
QPointer<QScreen> gProgramScreen;
// The frame of the last window the desktop framed; before any, a guess
// on the generous side, so a window is rather a little inside the corner
// than under a panel.
QMargins gKnownMargins(kWindowFrameAllowance / 2, kTitleBarAllowance - kWindowFrameAllowance / 2,
                       kWindowFrameAllowance / 2, kWindowFrameAllowance / 2);

bool Frameless(const QWidget &Window) { return Window.windowFlags().testFlag(Qt::FramelessWindowHint); }
bool FrameKnown(const QWidget &Window) { return Window.frameGeometry() != Window.geometry(); }

// No smaller than its contents need (when it says), no larger than it is.
void ShrinkTo(QWidget &Window, QSize Room) {
    const QSize least = Window.minimumSizeHint();
    const QSize to = Room.expandedTo(least.isValid() ? least : QSize(0, 0)).boundedTo(Window.size());
    if (to == Window.size()) return;
    // A window of a fixed size keeps one, the smaller.
    if (Window.minimumWidth() == Window.maximumWidth()) Window.setFixedWidth(to.width());
    else if (Window.minimumWidth() > to.width()) Window.setMinimumWidth(to.width());
    if (Window.minimumHeight() == Window.maximumHeight()) Window.setFixedHeight(to.height());
    else if (Window.minimumHeight() > to.height()) Window.setMinimumHeight(to.height());
    Window.resize(to);
}

void Place(QWidget &Window, QPoint Corner, TFrameCorner Which);

// Places a window once more as soon as the desktop has framed it, by the
// frame it then has; the frame is known at the first move or resize after
// the framing, long before the user could have moved it.
class TFramePlacer : public QObject {
public:
    TFramePlacer(QWidget &Window, QPoint Corner, TFrameCorner Which)
        : QObject(&Window), Corner(Corner), Which(Which) {
        Window.installEventFilter(this);
    }
    QPoint Corner;
    TFrameCorner Which;

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override {
        if (Watched != parent() || (Event->type() != QEvent::Move && Event->type() != QEvent::Resize))
            return false;
        auto &window = *static_cast<QWidget *>(Watched);
        if (!FrameKnown(window)) return false;
        window.removeEventFilter(this);
        deleteLater();
        Place(window, Corner, Which);
        return false;
    }
};

void Place(QWidget &Window, QPoint Corner, TFrameCorner Which) {
    const QRect area = WorkAreaAt(Which == TFrameCorner::BottomRight ? Corner - QPoint(1, 1) : Corner);
    const QMargins margins = FrameMargins(Window);
    QRect frame = PlaceFrame(Window.size().grownBy(margins), area, Corner, Which);
    const QSize room = frame.size().shrunkBy(margins);
    if (room.width() < Window.width() || room.height() < Window.height()) {
        ShrinkTo(Window, room);
        frame = PlaceFrame(Window.size().grownBy(margins), area, Corner, Which);
    }
    // A top-level window's position is its frame's.
    if (Window.pos() != frame.topLeft()) Window.move(frame.topLeft());
}

}  // namespace

void SetModalHook(TModalHook hook) { gModalHook = std::move(hook); }

int ShowModal(QDialog &dialog) {
    if (!gModalHook) return dialog.exec();
    // A copy: the hook may install another one for a nested dialog.
    TModalHook hook = gModalHook;
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    hook(dialog);
    if (dialog.isVisible()) dialog.close();
    return dialog.result();
}

QRect PlaceFrame(QSize Frame, const QRect &Area, QPoint Corner, TFrameCorner Which) {
    if (Area.isEmpty())
        return Which == TFrameCorner::TopLeft ? QRect(Corner, Frame)
                                              : QRect(Corner - QPoint(Frame.width(), Frame.height()), Frame);
    const QSize size = Frame.boundedTo(Area.size());
    QPoint at = Which == TFrameCorner::TopLeft ? Corner : Corner - QPoint(size.width(), size.height());
    at.setX(std::clamp(at.x(), Area.left(), Area.right() + 1 - size.width()));
    at.setY(std::clamp(at.y(), Area.top(), Area.bottom() + 1 - size.height()));
    return QRect(at, size);
}

QScreen *ProgramScreen() { return gProgramScreen ? gProgramScreen.data() : QGuiApplication::primaryScreen(); }

void SetProgramScreen(QScreen *Screen) { gProgramScreen = Screen; }

QRect ProgramWorkArea() {
    QScreen *s = ProgramScreen();
    return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

QPoint ProgramCorner() { return ProgramWorkArea().bottomRight() + QPoint(1, 1); }

QRect WorkAreaAt(QPoint Point) {
    if (QScreen *s = QGuiApplication::screenAt(Point)) return s->availableGeometry();
    return ProgramWorkArea();
}

QMargins FrameMargins(const QWidget &Window) {
    if (Frameless(Window)) return {};
    if (!FrameKnown(Window)) return gKnownMargins;
    const QRect f = Window.frameGeometry(), g = Window.geometry();
    gKnownMargins = QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
    return gKnownMargins;
}


void PlaceWindow(QWidget &Window, QPoint Corner, TFrameCorner Which) {
    // Laid out with its texts, so a larger font or a long name places it by
    // the size it will have on the screen.
    Window.ensurePolished();
    if (QLayout *layout = Window.layout()) layout->activate();
    Place(Window, Corner, Which);
    if (Frameless(Window) || FrameKnown(Window)) return;
    for (QObject *child : Window.children())
        if (auto *placer = dynamic_cast<TFramePlacer *>(child)) {
            placer->Corner = Corner;
            placer->Which = Which;
            return;
        }
    new TFramePlacer(Window, Corner, Which);
}
