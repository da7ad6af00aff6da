// What the main window shows: one new message at a time, stepped by the
// browsing timer or the user, slid in and out at the right edge of the work
// area, dragged by the skin's red mask pixels, and driven by keys.
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "Desktop.h"
#include "dialogs/DialogSeam.h"
#include "FrmMain.h"
#include "settings/Kel_Reg.h"
#include "settings/ProgramPaths.h"
#include "Shell.h"
#include "SkinPictures.h"
#include "unFrmHint.h"
#include "unScr.h"

namespace {

QString Q(const std::string &s) { return QString::fromStdString(s); }

// The address inside the last "<...>" of a sender text, or "".
std::string AngleAddress(const std::string &Text) {
    size_t open = Text.rfind('<');
    if (open == std::string::npos)
        return {};
    size_t close = Text.find('>', open);
    if (close == std::string::npos)
        return {};
    return Trim(Text.substr(open + 1, close - open - 1));
}

// Tells the main window when a window of the program opens or closes; it
// looks at them all once the event has been handled (a hidden one is then
// no longer visible).
class TWindowWatch : public QObject {
public:
    // Parented to the main window, the filter is deleted with it, so M is valid for as long as the
    // filter can run.
    explicit TWindowWatch(TFrmMain *Main) : QObject(Main), M(Main) {}

protected:
    // Only top-level QDialog windows count, as in ProgramWindowOpen; the singleShot with M as
    // context runs only while M exists, and returning false passes every event on to its target
    // unchanged.
    bool eventFilter(QObject *Watched, QEvent *Event) override {
        const QEvent::Type type = Event->type();
        if ((type == QEvent::Show || type == QEvent::Hide) && qobject_cast<QDialog *>(Watched) &&
            static_cast<QWidget *>(Watched)->isWindow())
            QTimer::singleShot(0, M, [m = M] { m->Guard("YieldToWindows", [m] { m->YieldToWindows(); }); });
        return false;
    }

private:
    TFrmMain *M;
};

}  // namespace

// True while a modal widget is active or any top-level QDialog is visible and not minimized;
// ShowMessageStep and YieldToWindows use it to decide whether the window steps aside.
bool ProgramWindowOpen() {
    // A modal one blocks the input of every other window, minimized or not.
    if (QApplication::activeModalWidget())
        return true;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog *>(w) && w->isVisible() && !w->isMinimized())
            return true;
    return false;
}

// ---- set-up -----------------------------------------------------------------

void TFrmMain::SetUpDisplay() {
    // Installed on the application, the watch sees the Show and Hide events of every object, not
    // just this form's.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(new TWindowWatch(this));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Labels and skin buttons pass their mouse events to this form's eventFilter, which routes
    // them to the button handlers or treats them as presses on the form.
    for (QLabel *l : SkinLabels()) {
        // Senders and subjects come from mail servers: never markup.
        l->setTextFormat(Qt::PlainText);
        l->setMouseTracking(true);
        l->installEventFilter(this);
    }
    for (TSkinButton *b : SkinButtons()) {
        b->setMouseTracking(true);
        b->installEventFilter(this);
    }
}

// Caches the program corner's y; Timer3 uses it as the line at which sliding up from below stops,
// and the key handlers use it to place the window.
int TFrmMain::UpdateWorkAreaBottom() {
    State.WorkAreaBottom = ProgramCorner().y();
    return State.WorkAreaBottom;
}

// Parks the window just past the edge it will slide in from: one pixel under the screen's bottom
// when ShowOnDown, else height + 5 above its top, the same edges Timer4 measures "gone" against.
void TFrmMain::MoveOffScreen() {
    const QRect screen = ScreenRect();
    move(SlideLeft(), State.Options.ShowOnDown ? screen.bottom() + 1 : screen.top() - 5 - height());
}

// ---- browsing ---------------------------------------------------------------

int TFrmMain::NextAccountWithMail(int From) {
    // Searches forward from From + 1, then wraps from 0 up to From itself; with counts [0,2,0,1]
    // and From 3, the first loop finds nothing and the second returns 1. If no account has mail
    // the result is 0, and From -1 starts the search at 0.
    const TAccountArray &a = State.Accounts;
    for (int i = From + 1; i < a.Count(); ++i)
        if (a[i].NewCount > 0)
            return i;
    for (int i = 0; i <= From && i < a.Count(); ++i)
        if (a[i].NewCount > 0)
            return i;
    return From >= 0 && From < a.Count() && a[From].NewCount > 0 ? From : 0;
}

int TFrmMain::PrevAccountWithMail(int From) {
    // Searches backward from From - 1, capped at the last account, then wraps from the end down to
    // From; with counts [0,2,0,1] and From 1, index 0 has none and the wrap returns 3.
    const TAccountArray &a = State.Accounts;
    for (int i = std::min(From, a.Count()) - 1; i >= 0; --i)
        if (a[i].NewCount > 0)
            return i;
    for (int i = a.Count() - 1; i >= From && i >= 0; --i)
        if (a[i].NewCount > 0)
            return i;
    return From >= 0 && From < a.Count() && a[From].NewCount > 0 ? From : 0;
}

// Mode 1 steps forward, Mode 0 back, both wrapping within 1..NewCount; any other mode only clamps
// Shown into that range. With NewCount 3 and Shown 3, Mode 1 gives 4, which wraps to 1.
void TFrmMain::ShowMessageStep(int Mode) {
    TAccountArray &a = State.Accounts;
    if (a.ShownIndex < 0 || a.ShownIndex >= a.Count())
        return;
    // An account whose mail is gone hands the display to the next one with mail; if none has any,
    // index 0 is taken and its zero count skips the display branch below.
    if (a[a.ShownIndex].NewCount <= 0)
        a.ShownIndex = NextAccountWithMail(a.ShownIndex);
    Tiedot &t = a[a.ShownIndex];
    if (Mode == 1) {
        if (++t.Shown > t.NewCount)
            t.Shown = 1;
    } else if (Mode == 0) {
        if (--t.Shown < 1)
            t.Shown = t.NewCount;
    } else {
        if (t.Shown < 1)
            t.Shown = 1;
        if (t.Shown > t.NewCount)
            t.Shown = t.NewCount;
    }

    if (a.TotalNew > 0 && t.NewCount > 0) {
        try {
            LabelAccount->setText(Q(t.Name.empty() ? t.Host : t.Name));
            // The lists may be shorter than the count says; that is an error
            // shown as "...", never a read past their end.
            LabelFrom->setText(Q(t.Senders[t.Shown - 1]));
            LabelSubject->setText(Q(t.Subjects[t.Shown - 1]));
            LabelDate->setText(Q(t.Dates[t.Shown - 1]));
            LabelPosti->setText(Q(State.Texts.YouGot + " " + IntToStr(t.NewCount) + " " + State.Texts.NewMails));
            LabelNumero->setText(Q(IntToStr(t.Shown) + " / " + IntToStr(t.NewCount)));
        } catch (const Exception &) {
            for (QLabel *l : {LabelAccount, LabelFrom, LabelSubject, LabelDate, LabelPosti, LabelNumero})
                l->setText("...");
        }
        if (!State.WindowShown && !FShowAsked && ProgramWindowOpen()) {
            // It would stand over the window the user works in, at the same
            // corner: it comes once that window has closed.
            FYielded = true;
        } else if (!State.WindowShown) {
            // On a first showing the window is parked at the edge before it is shown; then the
            // browsing timer (Timer2) and the slide-in (Timer3) start.
            UpdateWorkAreaBottom();
            MoveOffScreen();
            Timer2->SetEnabled(true);
            Timer3->SetEnabled(true);
            TrayIcon1->ShowMainForm();
            TrayIcon1->HideTaskbarButton();
            State.WindowShown = true;
        }
        // A message being shown also stops a running screen saver.
        if (Desktop().ScreenSaverActive())
            StopScreenSaver();
    } else if (a.TotalNew <= 0) {
        // No new mail anywhere: a window that was up runs the ProgFile2 program if one is set,
        // browsing and sliding in stop, and Timer4 slides it out.
        if (State.WindowShown) {
            std::string prog = ReadOption("ProgFile2", "");
            if (!prog.empty())
                Desktop().StartProgram(prog);
        }
        Timer2->SetEnabled(false);
        Timer3->SetEnabled(false);
        Timer4->SetEnabled(true);
        State.WindowShown = false;
    }
}

// Runs only while ShowMessage is on (the default); BrOldToNew on steps forward (Mode 1), off steps
// back (Mode 0).
void TFrmMain::Timer2Timer() {
    if (StrToBoolean(ReadOption("ShowMessage", "True")))
        ShowMessageStep(StrToBoolean(ReadOption("BrOldToNew", "True")) ? 1 : 0);
    // The new-mail sound ends at the first browsing tick.
    if (Player.Playing())
        Player.Close();
}

// ---- sliding ----------------------------------------------------------------

void TFrmMain::YieldToWindows() {
    if (ProgramWindowOpen()) {
        // Shown (or on its way in), and not on its way out at the user's
        // word: it slides out, and comes back when the windows are gone.
        if (State.WindowShown && !Timer4->Enabled()) {
            FYielded = true;
            Timer2->SetEnabled(false);
            Timer3->SetEnabled(false);
            Timer4->SetEnabled(true);
        }
        return;
    }
    // Only a yield recorded here or in ShowMessageStep brings the window back; closing it with
    // Nappi clears the flag.
    if (!FYielded)
        return;
    FYielded = false;
    // Nothing is shown again once all new mail is gone.
    if (State.Accounts.TotalNew <= 0)
        return;
    if (State.WindowShown) {
        // Still on its way out: back in.
        Timer4->SetEnabled(false);
        Timer3->SetEnabled(true);
        Timer2->SetEnabled(true);
    } else {
        // Fully hidden, it comes back through the clamping mode, which keeps each account's
        // current message; FYielded is already cleared so the step can show it.
        ShowMessageStep(2);
    }
}

void TFrmMain::Timer3Timer() {
    // A slide-out under way wins: this tick still moves the window, then Timer3 stops.
    if (Timer4->Enabled())
        Timer3->SetEnabled(false);
    int left = SlideLeft();
    int top = y();
    // Moves up 5 px a tick until top falls below WorkAreaBottom - height - 3; with WorkAreaBottom
    // 1040, height 200 and a start at 1080, the first top under 837 is 835, where it stops.
    if (State.Options.ShowOnDown) {
        top -= 5;
        if (top < State.WorkAreaBottom - height() - 3)
            Timer3->SetEnabled(false);
    } else {
        // From the top it moves down 5 px a tick until top is more than 3 px below the work area's
        // top.
        top += 5;
        if (top > ProgramWorkArea().top() + 3)
            Timer3->SetEnabled(false);
    }
    move(left, top);
}

void TFrmMain::Timer4Timer() {
    // A tick while the slide-in still runs moves the window once more and then stops Timer4.
    if (Timer3->Enabled())
        Timer4->SetEnabled(false);
    int left = SlideLeft();
    int top = y();
    bool gone;
    const QRect screen = ScreenRect();
    if (State.Options.ShowOnDown) {
        top += 5;
        // With the screen's bottom at 1079, a top of 1078 becomes 1083, past 1080, so the form is
        // hidden and WindowShown cleared.
        gone = top > screen.bottom() + 1;
    } else {
        top -= 5;
        gone = top < screen.top() - 5 - height();
    }
    move(left, top);
    if (gone) {
        Timer4->SetEnabled(false);
        TrayIcon1->HideMainForm();
        State.WindowShown = false;
    }
}

// ---- buttons and the sender link ------------------------------------------------

void TFrmMain::NappiClick(TSkinButton *Sender) {
    if (Sender == Nappi) {
        // Closed by the user: it does not come back when a window closes.
        FYielded = false;
        Timer2->SetEnabled(false);
        Timer3->SetEnabled(false);
        Timer4->SetEnabled(true);
        return;
    }
    // The browsing timer is off during a step the user asked for and is set back to the state it
    // had before.
    bool browsing = Timer2->Enabled();
    Timer2->SetEnabled(false);
    if (Sender == NappiBack) {
        ShowMessageStep(0);
    } else if (Sender == NappiForward) {
        ShowMessageStep(1);
    } else if (Sender == accont_forward || Sender == accont_back) {
        // The account buttons change ShownIndex first; the clamping step then shows that account's
        // own current message.
        int &shown = State.Accounts.ShownIndex;
        shown = Sender == accont_forward ? NextAccountWithMail(shown) : PrevAccountWithMail(shown);
        ShowMessageStep(2);
    }
    Timer2->SetEnabled(browsing);
}

// Picture 3 is shown while pressed and picture 1 after release; hovering shows picture 2.
void TFrmMain::NappiMouseDown(TSkinButton *Sender) { Sender->ShowPicture(3); }

void TFrmMain::NappiMouseUp(TSkinButton *Sender) { Sender->ShowPicture(1); }

void TFrmMain::NappiMouseMove(TSkinButton *Sender) {
    // A button held down keeps its pressed picture while the cursor moves on it.
    if (Sender != FPressedButton && Sender->Tag != 2)
        Sender->ShowPicture(2);
    for (TSkinButton *b : SkinButtons())
        if (b != Sender && b->Tag != 1)
            b->ShowPicture(1);
}

// Every button that is not held down and whose Tag is not 1 goes back to picture 1; LabelFrom is
// underlined only while the cursor is on it and UseReplyTo is on, and the flag keeps the font from
// being set again on every move.
void TFrmMain::Image1MouseMove(QObject *Sender) {
    for (TSkinButton *b : SkinButtons())
        if (b->Tag != 1 && b != FPressedButton)
            b->ShowPicture(1);
    if (Sender == LabelFrom) {
        if (!FLabelFromUnderlined && StrToBoolean(ReadOption("UseReplyTo", "False"))) {
            QFont f = FLabelFromFont;
            f.setUnderline(true);
            LabelFrom->setFont(f);
            FLabelFromUnderlined = true;
        }
    } else if (FLabelFromUnderlined) {
        // Back to the skin's font for the label, not the form's.
        LabelFrom->setFont(FLabelFromFont);
        FLabelFromUnderlined = false;
    }
}

void TFrmMain::CMMouseLeave() {
    // leaveEvent also comes when the cursor moves onto a child label or button; only a cursor
    // outside the form's rectangle resets the hover state.
    if (!rect().contains(mapFromGlobal(QCursor::pos())))
        Image1MouseMove(this);
}

void TFrmMain::LabelFromClick() {
    if (!StrToBoolean(ReadOption("UseReplyTo", "False")))
        return;
    const TAccountArray &a = State.Accounts;
    if (a.ShownIndex < 0 || a.ShownIndex >= a.Count())
        return;
    const Tiedot &t = a[a.ShownIndex];
    std::string address;
    // The stored address of the shown message comes first; the label's angle-bracket text is the
    // fallback.
    if (t.Shown >= 1 && t.Shown <= t.Addresses.Count())
        address = Trim(t.Addresses[t.Shown - 1]);
    if (address.empty())
        address = AngleAddress(LabelFrom->text().toStdString());
    // A bare name is no address to write to.
    if (address.empty() || !Contains(address, "@"))
        return;
    QByteArray encoded = QUrl::toPercentEncoding(Q(address), "@");
    ShellOpen("mailto:" + encoded.toStdString());
}

// The pressed picture stays up for about 11 rounds of event processing, each followed by a 1 ms
// sleep, so it is painted before the button returns to picture 1; with Nappi the click starts the
// slide-out.
void TFrmMain::PressButton(TSkinButton *Button) {
    Button->ShowPicture(3);
    NappiClick(Button);
    for (int i = 0; i < 11; ++i) {
        ProcessMessages();
        QThread::msleep(1);
    }
    Button->ShowPicture(1);
}

// ---- painting, hit test and keys -----------------------------------------------

void TFrmMain::FormPaint(QPainter &Canvas) {
    // A skin image smaller than the window leaves part of it uncovered, which is filled with the
    // palette's window colour first.
    if (Image1.width() < width() || Image1.height() < height())
        Canvas.fillRect(rect(), palette().window());
    if (!Image1.isNull())
        Canvas.drawImage(0, 0, Image1);
}

void TFrmMain::FormHide() { Player.Close(); }

int TFrmMain::HitTest(int X, int Y) const {
    // Pixels of ImageBack's mask classed red count as caption, so pressing there drags the window;
    // everything else is client area.
    return MaskClassAt(ImageBack, X, Y) == mcRed ? HTCAPTION : HTCLIENT;
}

void TFrmMain::FormKeyDown(int Key, Qt::KeyboardModifiers Shift) {
    const bool ctrl = Shift & Qt::ControlModifier;
    // Up and Down do nothing while the window slides out; Escape and the other keys still work.
    const bool slidingOut = Timer4->Enabled();
    switch (Key) {
    case Qt::Key_Escape:
        PressButton(Nappi);
        break;
    case Qt::Key_Down:
        if (slidingOut)
            break;
        // At the bottom already, Down closes the window; otherwise the window jumps 5 px above the
        // work area's bottom and ShowOnDown is switched, so later slides use that edge. Up mirrors
        // this.
        if (State.Options.ShowOnDown) {
            PressButton(Nappi);
        } else {
            move(x(), UpdateWorkAreaBottom() - height() - 5);
            State.Options.ShowOnDown = true;
        }
        break;
    case Qt::Key_Up:
        if (slidingOut)
            break;
        if (State.Options.ShowOnDown) {
            move(x(), ProgramWorkArea().top() + 5);
            State.Options.ShowOnDown = false;
        } else {
            PressButton(Nappi);
        }
        break;
    case Qt::Key_Right:
        // Ctrl with the arrows switches account; without it they step through messages.
        PressButton(ctrl ? accont_forward : NappiForward);
        break;
    case Qt::Key_Left:
        PressButton(ctrl ? accont_back : NappiBack);
        break;
    case Qt::Key_U:
        if (!ctrl)
            break;
        // Ctrl+U reloads the skin in use (or the configured one if none is loaded yet), applies
        // its region again and, if shown, puts the window back at its resting place, since the
        // size may have changed.
        LoadSkin(LoadedSkin.empty() ? State.Options.Skin : LoadedSkin, true);
        ApplySkinRegion();
        if (State.WindowShown)
            move(SlideLeft(),
                 State.Options.ShowOnDown ? UpdateWorkAreaBottom() - height() - 5 : ProgramWorkArea().top() + 5);
        break;
    case Qt::Key_Space:
        Player.Close();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Timer1Timer();
        break;
    case Qt::Key_S:
        ShowOwnScreenSaver();
        break;
    case Qt::Key_B:
        ShowMailHint("tESt", 10000);
        break;
    default:
        break;
    }
}

// ---- events of the window ----------------------------------------------------------

void TFrmMain::paintEvent(QPaintEvent *) {
    QPainter p(this);
    Guard("FormPaint", [&] { FormPaint(p); });
}

void TFrmMain::hideEvent(QHideEvent *) { Guard("FormHide", [this] { FormHide(); }); }

void TFrmMain::moveEvent(QMoveEvent *) {
    // Parked off the screen's edge, or on its way in or out, it may stand
    // over another screen that is not the program's.
    if (!isVisible() || !State.WindowShown || Timer3->Enabled() || Timer4->Enabled())
        return;
    // After the user has moved the shown window, the screen under its centre becomes the program's
    // screen.
    if (QScreen *s = QGuiApplication::screenAt(geometry().center()))
        SetProgramScreen(s);
}

void TFrmMain::keyPressEvent(QKeyEvent *event) {
    Guard("FormKeyDown", [&] { FormKeyDown(event->key(), event->modifiers()); });
}

void TFrmMain::mousePressEvent(QMouseEvent *event) {
    Guard("FormMouseDown", [&] {
        QPoint p = event->position().toPoint();
        // The right button opens the menu anywhere on the form; a left press on red mask pixels
        // starts a drag.
        if (event->button() == Qt::RightButton) {
            PopupMenu2->popup(event->globalPosition().toPoint());
        } else if (event->button() == Qt::LeftButton && HitTest(p.x(), p.y()) == HTCAPTION) {
            // The window manager moves it where it can; elsewhere it follows
            // the cursor by itself.
            if (!(windowHandle() && windowHandle()->startSystemMove())) {
                FDragging = true;
                FDragOffset = event->globalPosition().toPoint() - pos();
            }
        }
    });
}

void TFrmMain::mouseMoveEvent(QMouseEvent *event) {
    Guard("Image1MouseMove", [&] {
        // The manual drag keeps the offset taken at the press, so the grabbed point stays under
        // the cursor.
        if (FDragging && (event->buttons() & Qt::LeftButton))
            move(event->globalPosition().toPoint() - FDragOffset);
        else
            Image1MouseMove(this);
    });
}

void TFrmMain::mouseReleaseEvent(QMouseEvent *) { FDragging = false; }

void TFrmMain::leaveEvent(QEvent *) { Guard("CMMouseLeave", [this] { CMMouseLeave(); }); }

bool TFrmMain::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    // Only mouse and Enter events are looked at; all others take the default path.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseMove && type != QEvent::Enter && type != QEvent::MouseButtonDblClick)
        return QWidget::eventFilter(watched, event);
    bool handled = false;
    Guard("NappiMouse", [&] {
        // An Enter event is not a QMouseEvent, so mouse is null; it is handled like a move, and
        // the button branches need mouse.
        auto *mouse = dynamic_cast<QMouseEvent *>(event);
        for (TSkinButton *b : SkinButtons()) {
            if (watched != b)
                continue;
            handled = true;
            if (type == QEvent::Enter || type == QEvent::MouseMove) {
                NappiMouseMove(b);
            } else if (mouse && mouse->button() == Qt::RightButton) {
                if (type == QEvent::MouseButtonPress)
                    PopupMenu2->popup(mouse->globalPosition().toPoint());
            } else if (mouse && mouse->button() == Qt::LeftButton) {
                // A double click counts as a press, so a fast second click still gets its press
                // and release.
                if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
                    FPressedButton = b;
                    NappiMouseDown(b);
                } else {
                    // A release is a click only on the button that took the press and inside it;
                    // dragging off a button before releasing cancels the click.
                    bool click = FPressedButton == b && b->rect().contains(mouse->position().toPoint());
                    FPressedButton = nullptr;
                    NappiMouseUp(b);
                    if (click)
                        NappiClick(b);
                }
            }
            return;
        }
        auto *label = qobject_cast<QLabel *>(watched);
        // Only labels placed directly on the form take part; positions are mapped into form
        // coordinates for the hit test.
        if (!label || label->parentWidget() != this || !mouse)
            return;
        // Labels lie on the skin: presses and moves on them count as on the form.
        QPoint formPos = label->mapTo(this, mouse->position().toPoint());
        handled = true;
        if (type == QEvent::MouseMove) {
            if (FDragging && (mouse->buttons() & Qt::LeftButton))
                move(mouse->globalPosition().toPoint() - FDragOffset);
            else
                Image1MouseMove(label);
        } else if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            FLinkPressed = false;
            if (mouse->button() == Qt::RightButton) {
                PopupMenu2->popup(mouse->globalPosition().toPoint());
            } else if (mouse->button() == Qt::LeftButton && HitTest(formPos.x(), formPos.y()) == HTCAPTION) {
                if (!(windowHandle() && windowHandle()->startSystemMove())) {
                    FDragging = true;
                    FDragOffset = mouse->globalPosition().toPoint() - pos();
                }
            } else if (mouse->button() == Qt::LeftButton) {
                // A left press on LabelFrom outside the red mask arms the link; a release fires it
                // only when it is on that label and inside its rectangle.
                FLinkPressed = label == LabelFrom;
            }
        } else if (type == QEvent::MouseButtonRelease) {
            FDragging = false;
            bool click = FLinkPressed && label == LabelFrom && mouse->button() == Qt::LeftButton &&
                         label->rect().contains(mouse->position().toPoint());
            FLinkPressed = false;
            if (click)
                LabelFromClick();
        }
    });
    // Returning true keeps a handled event from reaching the label or button itself.
    return handled || QWidget::eventFilter(watched, event);
}
