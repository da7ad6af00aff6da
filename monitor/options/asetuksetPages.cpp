// The Options dialog's controls: the frame, the thirteen pages and the
// language keys of their captions. Texts here are the design-time English
// ones; ApplyOptionsLanguage replaces them from the language file.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Graphics.h"
#include "updates/ProductWeb.h"
#include "settings/TarnwickVersion.h"
#include "asetukset.h"
#include "dialogs/unitMessages.h"

namespace {

// Plain text for the version history page, turned into a QString with fromUtf8 when Memo1 is
// filled; no caption entry is made for it, so the language file never replaces this text.
const char *kVersionHistory =
    "Tarnwick 0.8.2.5\n"
    "- Runs on Linux desktops (Qt 6): the tray icon, the skinned window and\n"
    "  every dialog.\n"
    "- Secure connections use the system's OpenSSL library; nothing is\n"
    "  downloaded for them.\n"
    "- The log file is rich text (RTF) that any word processor opens.\n"
    "- Settings, language files, skins and rules of earlier releases are read\n"
    "  as they are; names and passwords keep their bytes.\n";

// The label is handed its parent, so Qt deletes it along with that parent. Plain-text format makes
// a caption or value holding angle brackets or ampersands show exactly as typed instead of being
// parsed as markup.
QLabel *NewLabel(QWidget *parent, const char *name, const char *text) {
    auto *l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Built like NewLabel, with plain text so the shown string is never read as HTML, then given link
// styling and the pointing-hand cursor so it looks clickable.
TClickLabel *NewLink(QWidget *parent, const char *name, const char *text) {
    auto *l = new TClickLabel(QString::fromUtf8(text), parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    StyleAsLink(l);
    l->setCursor(Qt::PointingHandCursor);
    return l;
}

QCheckBox *NewCheck(QWidget *parent, const char *name, const char *text) {
    auto *c = new QCheckBox(QString::fromUtf8(text), parent);
    c->setObjectName(name);
    return c;
}

// In a QDialog every QPushButton is auto-default unless told otherwise, so pressing Enter would
// fire whichever button has focus, such as "Delete account"; turning autoDefault off keeps Enter
// from doing that.
QPushButton *NewButton(QWidget *parent, const char *name, const char *text) {
    auto *b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

// QSpinBox clamps both typed and stepped values into lo..hi, so each range passed below is also
// the limit of what the page can return; the width floor holds however tightly a row's layout
// squeezes it.
QSpinBox *NewSpin(QWidget *parent, const char *name, int lo, int hi) {
    auto *s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setRange(lo, hi);
    s->setMinimumWidth(64);
    return s;
}

// Only the parent and object name are set; any starting text, width or echo mode is applied by the
// caller.
TRawEdit *NewEdit(QWidget *parent, const char *name) {
    auto *e = new TRawEdit(parent);
    e->setObjectName(name);
    return e;
}

// The title passed here is the design-time text; Caption(QGroupBox*) registers the title, not a
// text property, for translation.
QGroupBox *NewGroup(QWidget *parent, const char *name, const char *title) {
    auto *g = new QGroupBox(QString::fromUtf8(title), parent);
    g->setObjectName(name);
    return g;
}

// A row of widgets, left to right, with the rest of the line empty.
QHBoxLayout *Row(std::initializer_list<QWidget *> widgets) {
    // The trailing stretch takes all spare width, so the widgets keep their size hints and sit at
    // the left. For example, Row({BitBtn1}) keeps that button at its natural width instead of
    // spanning the page.
    auto *h = new QHBoxLayout;
    for (QWidget *w : widgets) h->addWidget(w);
    h->addStretch(1);
    return h;
}

}  // namespace

// QStackedWidget numbers pages in the order addWidget is called, not by Index, so Pages[Index] and
// the stack position agree only while pages are made in Index order, as the sections 0 to 12 below
// are. PageControl1 must already exist, and the stack takes ownership of the page.
QWidget *TFormAsetukset::NewPage(int Index, const char *Name) {
    auto *page = new QWidget;
    page->setObjectName(Name);
    Pages[Index] = page;
    PageControl1->addWidget(page);
    return page;
}

// The entry captures the raw widget pointer, which stays valid because the label is a child of
// this dialog. The getter reads the text at call time, so it returns whatever was last set,
// design-time English or a translation.
void TFormAsetukset::Caption(QLabel *Label, const char *Key) {
    FCaptions.push_back({"Options", Key, [Label] { return Label->text().toStdString(); },
                         [Label](const std::string &t) { Label->setText(QString::fromStdString(t)); }});
}

// Check boxes and push buttons both convert to QAbstractButton, so this one overload serves both
// kinds.
void TFormAsetukset::Caption(QAbstractButton *Button, const char *Key) {
    FCaptions.push_back({"Options", Key, [Button] { return Button->text().toStdString(); },
                         [Button](const std::string &t) { Button->setText(QString::fromStdString(t)); }});
}

// A group box shows its caption as a title, so the getter and setter use title() and setTitle()
// rather than text.
void TFormAsetukset::Caption(QGroupBox *Group, const char *Key) {
    FCaptions.push_back({"Options", Key, [Group] { return Group->title().toStdString(); },
                         [Group](const std::string &t) { Group->setTitle(QString::fromStdString(t)); }});
}

// Only column 0 is read and written, which is enough because the tree has a single column.
void TFormAsetukset::Caption(QTreeWidgetItem *Node, const char *Key) {
    FCaptions.push_back({"Options", Key, [Node] { return Node->text(0).toStdString(); },
                         [Node](const std::string &t) { Node->setText(0, QString::fromStdString(t)); }});
}

void TFormAsetukset::CreatePages() {
    // The object name given here is the one the widget tree and any lookups by name use for the
    // dialog itself.
    setObjectName("FormAsetukset");
    setWindowTitle("Tarnwick / Options");
    // Only a title, system menu and close button are asked for; no minimise or maximise hint is
    // included.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);

    // ---- the frame ------------------------------------------------------------------
    TreeView1 = new QTreeWidget(this);
    TreeView1->setObjectName("TreeView1");
    TreeView1->setHeaderHidden(true);
    TreeView1->setColumnCount(1);
    // Node captions come from the language file, so double clicks or key presses must not open an
    // editor on them.
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One selected node at a time matches the stack, which shows exactly one page.
    TreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
    // 200 is the starting width; FitTreeWidth later resets it to something between 200 and 260.
    TreeView1->setFixedWidth(200);
    // Root decoration draws the expand arrows for the nodes that have children, Message Options
    // and Log.
    TreeView1->setRootIsDecorated(true);

    // The accounts root is kept apart in FRoot and, unlike the nodes made by top and child, is not
    // put into FFixedNodes.
    FRoot = new QTreeWidgetItem(TreeView1, QStringList("Account(s)"));
    Caption(FRoot, "Account(s)");
    // With a null key no caption entry is made, but the node is still recorded in FFixedNodes, so
    // that list always holds every node this helper creates.
    auto top = [this](const char *text, const char *key) {
        auto *n = new QTreeWidgetItem(TreeView1, QStringList(QString::fromUtf8(text)));
        if (key) Caption(n, key);
        FFixedNodes.push_back(n);
        return n;
    };
    // The same as top, except the item is made under the given parent, so it goes one indentation
    // level deeper.
    auto child = [this](QTreeWidgetItem *parent, const char *text, const char *key) {
        auto *n = new QTreeWidgetItem(parent, QStringList(QString::fromUtf8(text)));
        if (key) Caption(n, key);
        FFixedNodes.push_back(n);
        return n;
    };
    QTreeWidgetItem *messOpt = top("Message Options", "Message options");
    child(messOpt, "Message / Other Options", nullptr);  // both texts, set by ApplyOptionsLanguage
    top("Other Options", "OtherOptions");
    top("Languages", "Languages");
    top("Skins", "Skins");
    top("About", "About");
    // The log node is kept so its Options child can be hung under it.
    QTreeWidgetItem *log = top("Log", "Log");
    child(log, "Options", "Options");
    top("New", "WhatsNew");
    top("Message Reader", "MessReader");
    top("Black List", "Rules");
    // expandAll only affects items that already exist, so it comes after the last node is added;
    // this way every page's node shows without a click.
    TreeView1->expandAll();

    // An account's name may be of any length: shortened, not widening the dialog.
    Label23 = new TElidedLabel("   Account(s)", this);
    Label23->setObjectName("Label23");
    // Plain text keeps an account name containing markup characters from being rendered as rich
    // text.
    Label23->setTextFormat(Qt::PlainText);
    QFont bold = Label23->font();
    bold.setBold(true);
    Label23->setFont(bold);
    // The panel frame and the 26-pixel floor give the heading the same height whether it holds a
    // long name or none.
    Label23->setFrameShape(QFrame::StyledPanel);
    Label23->setMinimumHeight(26);

    // This must be created before the first NewPage call, which adds each page to it.
    PageControl1 = new QStackedWidget(this);
    PageControl1->setObjectName("PageControl1");

    btOk = NewButton(this, "btOk", "OK");
    Caption(btOk, "Ok");
    // Both buttons share a 90-pixel minimum, so their width does not depend on the caption text
    // alone.
    btOk->setMinimumWidth(90);
    btCancel = NewButton(this, "btCancel", "Cancel");
    Caption(btCancel, "Cancel");
    btCancel->setMinimumWidth(90);

    auto *right = new QVBoxLayout;
    right->addWidget(Label23);
    // Stretch factor 1 gives the page stack all the spare height, leaving the heading and the
    // button row at their natural heights.
    right->addWidget(PageControl1, 1);
    auto *buttons = new QHBoxLayout;
    // The leading stretch pushes OK and Cancel to the right edge.
    buttons->addStretch(1);
    buttons->addWidget(btOk);
    buttons->addWidget(btCancel);
    right->addLayout(buttons);
    // Passing this installs the layout as the dialog's own, and the layouts added into it become
    // its children.
    auto *frame = new QHBoxLayout(this);
    frame->addWidget(TreeView1);
    // The tree has a fixed width, so all extra width on a resize goes to the right-hand column.
    frame->addLayout(right, 1);

    // ---- 0: account list -------------------------------------------------------------
    {
        // The page is stored both in TabSheet7 and in the local p that the widgets below use as
        // their parent.
        QWidget *p = TabSheet7 = NewPage(pgAccountList, "TabSheet7");
        LabelAccounts = NewLabel(p, "LabelAccounts", "Account(s)");
        Caption(LabelAccounts, "Account(s)");
        lbAccounts = new TCheckListBox(p);
        lbAccounts->setObjectName("lbAccounts");
        lbAccounts->setDragEnabled(true);
        lbAccounts->setAcceptDrops(true);
        lbAccounts->setDropIndicatorShown(true);
        // DragDrop mode with MoveAction as the default makes a dragged account move to its new
        // place instead of being copied.
        lbAccounts->setDragDropMode(QAbstractItemView::DragDrop);
        lbAccounts->setDefaultDropAction(Qt::MoveAction);
        Button2 = NewButton(p, "Button2", "Add account...");
        Caption(Button2, "AddAccount");
        Button4 = NewButton(p, "Button4", "Rename account");
        Caption(Button4, "RenameAccount");
        Button3 = NewButton(p, "Button3", "Delete account");
        Caption(Button3, "DeleteAccount");
        Label50 = NewLink(p, "Label50", "Check All");
        Caption(Label50, "CheckAll");
        Label51 = NewLink(p, "Label51", "Uncheck All");
        Caption(Label51, "UncheckAll");
        auto *side = new QVBoxLayout;
        side->addWidget(Button2);
        side->addWidget(Button4);
        side->addWidget(Button3);
        side->addSpacing(12);
        side->addWidget(Label50);
        side->addWidget(Label51);
        // The stretch keeps the buttons and links at the top of the side column however tall the
        // list grows.
        side->addStretch(1);
        auto *h = new QHBoxLayout;
        h->addWidget(lbAccounts, 1);
        h->addLayout(side);
        auto *v = new QVBoxLayout(p);
        v->addWidget(LabelAccounts);
        v->addLayout(h, 1);
    }

    // ---- 1: account --------------------------------------------------------------------
    {
        QWidget *p = TabSheet1 = NewPage(pgAccount, "TabSheet1");
        GroupAccount = NewGroup(p, "GroupAccount", "Account");
        Caption(GroupAccount, "Account");
        LabelPresets = NewLabel(GroupAccount, "LabelPresets", "Provider presets");
        Caption(LabelPresets, "SelectOpt");
        ComboBox1 = new QComboBox(GroupAccount);
        ComboBox1->setObjectName("ComboBox1");
        // Editable with NoInsert lets text not in the list be typed, but pressing Enter never adds
        // that text as a new item.
        ComboBox1->setEditable(true);
        ComboBox1->setInsertPolicy(QComboBox::NoInsert);
        LabelKind = NewLabel(GroupAccount, "LabelKind", "Connection");
        Caption(LabelKind, "ConnKind");
        ComboBox2 = new QComboBox(GroupAccount);
        ComboBox2->setObjectName("ComboBox2");
        // The items' indices 0, 1 and 2 follow this order: POP3, IMAP4, HTTP.
        ComboBox2->addItems({"POP3", "IMAP4", "HTTP"});
        LabelHost = NewLabel(GroupAccount, "LabelHost", "Host");
        Caption(LabelHost, "Host");
        TxtHost = NewEdit(GroupAccount, "TxtHost");
        LabelPort = NewLabel(GroupAccount, "LabelPort", "Port Number");
        Caption(LabelPort, "PortNumber");
        TxtPort = NewEdit(GroupAccount, "TxtPort");
        // 110 is the standard POP3 port, matching the first connection kind in ComboBox2.
        TxtPort->setText("110");
        TxtPort->setMaximumWidth(90);
        LabelUser = NewLabel(GroupAccount, "LabelUser", "User name");
        Caption(LabelUser, "UserName");
        TxtUser = NewEdit(GroupAccount, "TxtUser");
        LabelPassword = NewLabel(GroupAccount, "LabelPassword", "Password");
        Caption(LabelPassword, "Password");
        TxtPassword = NewEdit(GroupAccount, "TxtPassword");
        // Password echo mode hides the typed characters on screen; text() still returns them as
        // typed.
        TxtPassword->setEchoMode(QLineEdit::Password);
        CheckBox2 = NewCheck(GroupAccount, "CheckBox2", "Secure Connection (SSL)");
        Caption(CheckBox2, "SSL");
        LabelInbox = NewLabel(GroupAccount, "LabelInbox", "Mailbox");
        Caption(LabelInbox, "Inbox");
        txtInbox = NewEdit(GroupAccount, "txtInbox");
        // This form layout is also kept in FAccountForm, unlike the other form layouts built here.
        auto *form = FAccountForm = new QFormLayout(GroupAccount);
        // AllNonFixedFieldsGrow lets the edits take the group's full width, while TxtPort stays
        // capped by its maximum width.
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        form->addRow(LabelPresets, ComboBox1);
        form->addRow(LabelKind, ComboBox2);
        form->addRow(LabelHost, TxtHost);
        form->addRow(LabelPort, TxtPort);
        form->addRow(LabelUser, TxtUser);
        form->addRow(LabelPassword, TxtPassword);
        // A null label leaves the label column empty, so the check box lines up with the edits
        // above it.
        form->addRow(nullptr, CheckBox2);
        form->addRow(LabelInbox, txtInbox);

        GroupPersonal = NewGroup(p, "GroupPersonal", "Personal options");
        Caption(GroupPersonal, "PersOptions");
        LabelOwnSkin = NewLabel(GroupPersonal, "LabelOwnSkin", "Skin");
        Caption(LabelOwnSkin, "Skin");
        cbOwnSkins = new QComboBox(GroupPersonal);
        cbOwnSkins->setObjectName("cbOwnSkins");
        cbOwnSkins->setEditable(true);
        cbOwnSkins->setInsertPolicy(QComboBox::NoInsert);
        LabelColor = NewLabel(GroupPersonal, "LabelColor", "Color");
        Caption(LabelColor, "Color");
        // The colour swatch has no text and no caption entry; its fixed size and box frame are all
        // that make it visible.
        imColor = new TClickLabel(GroupPersonal);
        imColor->setObjectName("imColor");
        imColor->setFixedSize(48, 20);
        imColor->setFrameShape(QFrame::Box);
        imColor->setCursor(Qt::PointingHandCursor);
        cbNotRead = NewCheck(GroupPersonal, "cbNotRead", "Protect messages with password");
        Caption(cbNotRead, "MessProtect");
        auto *pf = new QFormLayout(GroupPersonal);
        pf->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        pf->addRow(LabelOwnSkin, cbOwnSkins);
        pf->addRow(LabelColor, imColor);
        pf->addRow(nullptr, cbNotRead);

        auto *v = new QVBoxLayout(p);
        v->addWidget(GroupAccount);
        v->addWidget(GroupPersonal);
        v->addStretch(1);
    }

    // ---- 2: message options ---------------------------------------------------------
    {
        QWidget *p = tabMessage = NewPage(pgMessage, "tabMessage");
        GroupMessage = NewGroup(p, "GroupMessage", "Message");
        Caption(GroupMessage, "Message");
        // The grid puts the two position choices in column 1, beside the show-window and sender
        // options in column 0.
        cbShowMwssage = NewCheck(GroupMessage, "cbShowMwssage", "Show message window");
        Caption(cbShowMwssage, "ShowMessage");
        cbShowTop = NewCheck(GroupMessage, "cbShowTop", "Show at the top");
        Caption(cbShowTop, "ShowToTop");
        cbShowDown = NewCheck(GroupMessage, "cbShowDown", "Show at the bottom");
        Caption(cbShowDown, "ShowToDown");
        CheckBox3 = NewCheck(GroupMessage, "CheckBox3", "View sender address");
        Caption(CheckBox3, "ViewSender");
        // No caption is registered for this sample line. Its text contains angle brackets, which
        // only show as typed because NewLabel uses plain-text format.
        Label16 = NewLabel(GroupMessage, "Label16", "Tarnwick Team <team@tarnwick.example.org>");
        LabelDateFormat = NewLabel(GroupMessage, "LabelDateFormat", "Date and time format");
        Caption(LabelDateFormat, "DateAndTime");
        Edit1 = NewEdit(GroupMessage, "Edit1");
        Edit1->setMaximumWidth(160);
        Label38 = NewLink(GroupMessage, "Label38", "Some values");
        Caption(Label38, "SomeValues");
        auto *g = new QGridLayout(GroupMessage);
        g->addWidget(cbShowMwssage, 0, 0);
        g->addWidget(cbShowTop, 0, 1);
        g->addWidget(CheckBox3, 1, 0);
        g->addWidget(cbShowDown, 1, 1);
        g->addWidget(Label16, 2, 0, 1, 2);
        // The date row spans both grid columns, so the format edit and its "Some values" link stay
        // together at the left.
        g->addLayout(Row({LabelDateFormat, Edit1, Label38}), 3, 0, 1, 2);

        GroupNewMessage = NewGroup(p, "GroupNewMessage", "New message");
        Caption(GroupNewMessage, "NewMesssage");
        cbPlaySound = NewCheck(GroupNewMessage, "cbPlaySound", "Play sound");
        Caption(cbPlaySound, "PlaySound");
        labSoundFile = NewEdit(GroupNewMessage, "labSoundFile");
        bbBrowse = NewButton(GroupNewMessage, "bbBrowse", "...");
        bbBrowse->setFixedWidth(32);
        cbBeep = NewCheck(GroupNewMessage, "cbBeep", "Beep");
        Caption(cbBeep, "Beep");
        cbBlink = NewCheck(GroupNewMessage, "cbBlink", "Blink keyboard lights");
        Caption(cbBlink, "BlinkLeds");
        // The beep count runs from 1 to 10 times.
        seBeepTime = NewSpin(GroupNewMessage, "seBeepTime", 1, 10);
        LabelTimes = NewLabel(GroupNewMessage, "LabelTimes", "times");
        Caption(LabelTimes, "Time");
        cbRunProg = NewCheck(GroupNewMessage, "cbRunProg", "Run program");
        Caption(cbRunProg, "RunProg");
        labRunProg = NewEdit(GroupNewMessage, "labRunProg");
        bbBrowse2 = NewButton(GroupNewMessage, "bbBrowse2", "...");
        bbBrowse2->setFixedWidth(32);
        cbRunEmailCl = NewCheck(GroupNewMessage, "cbRunEmailCl", "Run default email client");
        Caption(cbRunEmailCl, "RunEMClient");
        // This label starts empty and has no caption entry.
        Label27 = NewLabel(GroupNewMessage, "Label27", "");
        // Three columns: check boxes, then the path edits, then 32-pixel browse buttons.
        auto *n = new QGridLayout(GroupNewMessage);
        n->addWidget(cbPlaySound, 0, 0);
        n->addWidget(labSoundFile, 0, 1);
        n->addWidget(bbBrowse, 0, 2);
        n->addWidget(cbRunProg, 1, 0);
        n->addWidget(labRunProg, 1, 1);
        n->addWidget(bbBrowse2, 1, 2);
        n->addWidget(cbRunEmailCl, 2, 0);
        // Label27 spans columns 1 and 2, the same width as an edit and its button together.
        n->addWidget(Label27, 2, 1, 1, 2);
        n->addWidget(cbBeep, 3, 0);
        // The blink row spans all three columns, so its spin box is not forced into the path-edit
        // column.
        n->addLayout(Row({cbBlink, seBeepTime, LabelTimes}), 4, 0, 1, 3);
        // Only column 1 stretches, so the path edits take the extra width while the browse buttons
        // stay 32 pixels wide.
        n->setColumnStretch(1, 1);

        auto *v = new QVBoxLayout(p);
        v->addWidget(GroupMessage);
        v->addWidget(GroupNewMessage);
        v->addStretch(1);
    }

    // ---- 3: message / other options ----------------------------------------------------
    {
        QWidget *p = TabSheet9 = NewPage(pgMessageOther, "TabSheet9");
        GroupBTip = NewGroup(p, "GroupBTip", "Balloon tip");
        Caption(GroupBTip, "BTip");
        cbShowBTip = NewCheck(GroupBTip, "cbShowBTip", "Show balloon tip when new mail arrives");
        Caption(cbShowBTip, "ShowBTip");
        cbDefBTip = NewCheck(GroupBTip, "cbDefBTip", "Use the tray balloon");
        Caption(cbDefBTip, "DefBTip");
        LabelBTipTime = NewLabel(GroupBTip, "LabelBTipTime", "Show time");
        Caption(LabelBTipTime, "BTipSTime");
        // The balloon time can be set from 2 to 240 seconds.
        ttshowtime = NewSpin(GroupBTip, "ttshowtime", 2, 240);
        LabelBTipSeconds = NewLabel(GroupBTip, "LabelBTipSeconds", "seconds");
        Caption(LabelBTipSeconds, "Seconds");
        auto *b = new QVBoxLayout(GroupBTip);
        b->addWidget(cbShowBTip);
        b->addWidget(cbDefBTip);
        b->addLayout(Row({LabelBTipTime, ttshowtime, LabelBTipSeconds}));

        GroupScreen = NewGroup(p, "GroupScreen", "Screen");
        Caption(GroupScreen, "ScreenOpt");
        cbTurnMonOn = NewCheck(GroupScreen, "cbTurnMonOn", "Turn monitor on when new mail arrives");
        Caption(cbTurnMonOn, "TurnMonOn");
        cbDisSccreen = NewCheck(GroupScreen, "cbDisSccreen", "Stop the screen saver when new mail arrives");
        Caption(cbDisSccreen, "DisScreenS");
        cbEarScr = NewCheck(GroupScreen, "cbEarScr", "Use own screen saver while new mail waits");
        Caption(cbEarScr, "ReplScreenS");
        auto *s = new QVBoxLayout(GroupScreen);
        s->addWidget(cbTurnMonOn);
        s->addWidget(cbDisSccreen);
        s->addWidget(cbEarScr);

        GroupAnim = NewGroup(p, "GroupAnim", "Icon animations");
        Caption(GroupAnim, "IconAnim");
        CheckBox4 = NewCheck(GroupAnim, "CheckBox4", "Animate while checking mail");
        Caption(CheckBox4, "AnGetMails");
        CheckBox5 = NewCheck(GroupAnim, "CheckBox5", "Animate when new mail waits");
        Caption(CheckBox5, "AnNewMails");
        CheckBox7 = NewCheck(GroupAnim, "CheckBox7", "Animate on errors");
        Caption(CheckBox7, "AnErrWarn");
        CheckBox9 = NewCheck(GroupAnim, "CheckBox9", "Animate while updating");
        Caption(CheckBox9, "AnUpd");
        // The four animation choices are placed in a two-by-two grid, in reading order.
        auto *a = new QGridLayout(GroupAnim);
        a->addWidget(CheckBox4, 0, 0);
        a->addWidget(CheckBox5, 0, 1);
        a->addWidget(CheckBox7, 1, 0);
        a->addWidget(CheckBox9, 1, 1);

        auto *v = new QVBoxLayout(p);
        v->addWidget(GroupBTip);
        v->addWidget(GroupScreen);
        v->addWidget(GroupAnim);
        v->addStretch(1);
    }

    // ---- 4: other options -----------------------------------------------------------------
    {
        QWidget *p = TabSheet3 = NewPage(pgOther, "TabSheet3");
        LabelCheckEvery = NewLabel(p, "LabelCheckEvery", "Check every");
        Caption(LabelCheckEvery, "PerChecking");
        // The check interval can be set from 1 to 60 minutes.
        SpinEdit1 = NewSpin(p, "SpinEdit1", 1, 60);
        LabelMinutes = NewLabel(p, "LabelMinutes", "minutes");
        Caption(LabelMinutes, "Minutes");
        LabelNextConn = NewLabel(p, "LabelNextConn", "Next check in");
        Caption(LabelNextConn, "NextConn");
        // Label25 holds a countdown text with no caption entry; "00:00:00" is only its starting
        // value.
        Label25 = NewLabel(p, "Label25", "00:00:00");
        // The copied font is only made bold; its family and size stay those of the label.
        QFont mono = Label25->font();
        mono.setBold(true);
        Label25->setFont(mono);
        LabelDelay = NewLabel(p, "LabelDelay", "Delay at start");
        Caption(LabelDelay, "Delay");
        // The start delay can be set from 1 to 60 seconds.
        SpinEdit3 = NewSpin(p, "SpinEdit3", 1, 60);
        LabelSeconds = NewLabel(p, "LabelSeconds", "seconds");
        Caption(LabelSeconds, "Seconds");
        cbCheckNet = NewCheck(p, "cbCheckNet", "Check internet connection first");
        Caption(cbCheckNet, "CheckNet");
        CheckBox1 = NewCheck(p, "CheckBox1", "Check mail at start");
        Caption(CheckBox1, "CheckAtStart");
        cbSafeMemory = NewCheck(p, "cbSafeMemory", "Save memory");
        Caption(cbSafeMemory, "SafeMem");
        CheckBox6 = NewCheck(p, "CheckBox6", "Start with the desktop");
        Caption(CheckBox6, "StartOnW");
        CheckBox8 = NewCheck(p, "CheckBox8", "Check for updates at start");
        Caption(CheckBox8, "CheckUpdates");
        CheckBox10 = NewCheck(p, "CheckBox10", "Update automatically");
        Caption(CheckBox10, "AutoUpdate");
        BitBtn1 = NewButton(p, "BitBtn1", "Check for updates...");
        Caption(BitBtn1, "CheckUpdNow");

        // This grid is made without a parent and gets one when it is added into v below.
        auto *g = new QGridLayout;
        g->addWidget(LabelCheckEvery, 0, 0);
        g->addLayout(Row({SpinEdit1, LabelMinutes}), 0, 1);
        g->addWidget(LabelNextConn, 1, 0);
        g->addWidget(Label25, 1, 1);
        g->addWidget(LabelDelay, 2, 0);
        g->addLayout(Row({SpinEdit3, LabelSeconds}), 2, 1);
        // Column 1 stretches, so column 0 stays as wide as the longest label and the spin boxes
        // line up.
        g->setColumnStretch(1, 1);
        auto *v = new QVBoxLayout(p);
        v->addLayout(g);
        // The spacings split the check boxes into two groups, connection and start-up first, then
        // updates.
        v->addSpacing(8);
        v->addWidget(cbCheckNet);
        v->addWidget(CheckBox1);
        v->addWidget(cbSafeMemory);
        v->addWidget(CheckBox6);
        v->addSpacing(8);
        v->addWidget(CheckBox8);
        v->addWidget(CheckBox10);
        v->addLayout(Row({BitBtn1}));
        v->addStretch(1);
    }

    // ---- 5: languages --------------------------------------------------------------------
    {
        QWidget *p = TabSheet2 = NewPage(pgLanguages, "TabSheet2");
        CheckListBox1 = new TCheckListBox(p);
        CheckListBox1->setObjectName("CheckListBox1");
        // A fixed 180-pixel list leaves the rest of the page's width to the information group.
        CheckListBox1->setFixedWidth(180);
        GroupLanguage = NewGroup(p, "GroupLanguage", "Language information");
        Caption(GroupLanguage, "LngRev");
        LabelLangName = NewLabel(GroupLanguage, "LabelLangName", "Language");
        Caption(LabelLangName, "Language");
        LabelLangVersion = NewLabel(GroupLanguage, "LabelLangVersion", "Version");
        Caption(LabelLangVersion, "Version");
        LabelLangAuthor = NewLabel(GroupLanguage, "LabelLangAuthor", "Author");
        Caption(LabelLangAuthor, "Author");
        LabelLangEmail = NewLabel(GroupLanguage, "LabelLangEmail", "E-mail");
        Caption(LabelLangEmail, "EMail");
        // These value labels start empty and have no caption entries; only the row labels are
        // translated.
        Label3 = NewLabel(GroupLanguage, "Label3", "");
        Label4 = NewLabel(GroupLanguage, "Label4", "");
        Label5 = NewLabel(GroupLanguage, "Label5", "");
        Label9 = NewLink(GroupLanguage, "Label9", "");
        auto *f = new QFormLayout(GroupLanguage);
        f->addRow(LabelLangName, Label3);
        f->addRow(LabelLangVersion, Label4);
        f->addRow(LabelLangAuthor, Label5);
        f->addRow(LabelLangEmail, Label9);
        // The stretch keeps the group at the top instead of letting it grow to the list's height.
        auto *side = new QVBoxLayout;
        side->addWidget(GroupLanguage);
        side->addStretch(1);
        auto *h = new QHBoxLayout(p);
        h->addWidget(CheckListBox1);
        h->addLayout(side, 1);
    }

    // ---- 6: skins ----------------------------------------------------------------------------
    {
        QWidget *p = TabSheet5 = NewPage(pgSkins, "TabSheet5");
        CheckListBox2 = new TCheckListBox(p);
        CheckListBox2->setObjectName("CheckListBox2");
        CheckListBox2->setFixedWidth(180);
        GroupSkin = NewGroup(p, "GroupSkin", "Skin information");
        Caption(GroupSkin, "SknRev");
        LabelSkinVersion = NewLabel(GroupSkin, "LabelSkinVersion", "Version");
        Caption(LabelSkinVersion, "Version");
        LabelSkinAuthor = NewLabel(GroupSkin, "LabelSkinAuthor", "Author");
        Caption(LabelSkinAuthor, "Author");
        LabelSkinEmail = NewLabel(GroupSkin, "LabelSkinEmail", "E-mail");
        Caption(LabelSkinEmail, "EMail");
        // The "....." texts are placeholders and are not registered for translation.
        Label15 = NewLabel(GroupSkin, "Label15", ".....");
        Label12 = NewLabel(GroupSkin, "Label12", ".....");
        Label13 = NewLink(GroupSkin, "Label13", ".....");
        Label32 = NewLabel(GroupSkin, "Label32", "Other:");
        Caption(Label32, "Other");
        Label26 = NewLabel(GroupSkin, "Label26", "");
        // Word wrap lets a long "Other" text grow downward instead of widening the form.
        Label26->setWordWrap(true);
        auto *f = new QFormLayout(GroupSkin);
        f->addRow(LabelSkinVersion, Label15);
        f->addRow(LabelSkinAuthor, Label12);
        f->addRow(LabelSkinEmail, Label13);
        f->addRow(Label32, Label26);

        // Image1 is a plain label of fixed 274 by 154 size, centred and framed.
        Image1 = NewLabel(p, "Image1", "");
        Image1->setFixedSize(274, 154);
        Image1->setAlignment(Qt::AlignCenter);
        Image1->setFrameShape(QFrame::StyledPanel);
        // Label18 is a child of Image1 and is not in any layout, so setGeometry places it by hand
        // over the whole 274 by 154 area.
        Label18 = NewLabel(Image1, "Label18", "review is not available");
        Label18->setAlignment(Qt::AlignCenter);
        Label18->setGeometry(0, 0, 274, 154);

        BitBtn2 = NewButton(p, "BitBtn2", "Update this skin...");
        Caption(BitBtn2, "UpdateSkin");
        BitBtn3 = NewButton(p, "BitBtn3", "Delete this skin...");
        Caption(BitBtn3, "DeleteSkin");
        BitBtn4 = NewButton(p, "BitBtn4", "Download all skins...");
        Caption(BitBtn4, "DownAllSkins");
        BitBtn6 = NewButton(p, "BitBtn6", "Edit this skin...");
        Caption(BitBtn6, "EditSkin");
        cbSatunSkinVaihto = NewCheck(p, "cbSatunSkinVaihto", "Change skin randomly");
        Caption(cbSatunSkinVaihto, "ChSkinRand");
        cbAUpdateSkin = NewCheck(p, "cbAUpdateSkin", "Check for skin updates at start");
        Caption(cbAUpdateSkin, "FenlowSkin");

        // In the two-by-two grid BitBtn6 comes before BitBtn4 in the second row, so the visual
        // order differs from the numbering.
        auto *btns = new QGridLayout;
        btns->addWidget(BitBtn2, 0, 0);
        btns->addWidget(BitBtn3, 0, 1);
        btns->addWidget(BitBtn6, 1, 0);
        btns->addWidget(BitBtn4, 1, 1);
        auto *side = new QVBoxLayout;
        side->addWidget(GroupSkin);
        // AlignHCenter keeps the fixed-size image in the middle of the side column rather than at
        // its left edge.
        side->addWidget(Image1, 0, Qt::AlignHCenter);
        side->addLayout(btns);
        side->addStretch(1);
        auto *left = new QVBoxLayout;
        // The list, with stretch 1, takes all the height of its column.
        left->addWidget(CheckListBox2, 1);
        auto *h = new QHBoxLayout;
        h->addLayout(left);
        h->addLayout(side, 1);
        auto *v = new QVBoxLayout(p);
        v->addLayout(h, 1);
        v->addWidget(cbSatunSkinVaihto);
        v->addWidget(cbAUpdateSkin);
    }

    // ---- 7: about --------------------------------------------------------------------------
    {
        QWidget *p = TabSheet4 = NewPage(pgAbout, "TabSheet4");
        LabelProduct = NewLabel(p, "LabelProduct", "Tarnwick");
        QFont big = LabelProduct->font();
        big.setBold(true);
        // The copied font is made 8 points larger than the label's own point size.
        big.setPointSize(big.pointSize() + 8);
        LabelProduct->setFont(big);
        LabelProduct->setAlignment(Qt::AlignCenter);
        // c_str() points into a temporary string that lives until the end of this statement;
        // NewLabel copies the text into a QString before returning, so the pointer is no longer
        // needed afterwards.
        lbVersion = NewLabel(p, "lbVersion", (std::string("v. ") + TarnwickVersion).c_str());
        lbVersion->setAlignment(Qt::AlignCenter);
        LabelAboutText = NewLabel(p, "LabelAboutText",
                                  "A mail monitor: it watches POP3, IMAP4 and web-mail accounts "
                                  "and tells you what is new without downloading the mail.");
        LabelAboutText->setAlignment(Qt::AlignCenter);
        LabelAboutText->setWordWrap(true);
        Caption(LabelAboutText, "AboutText");
        // The address link has no caption entry, so a language file cannot change it.
        Label2 = NewLink(p, "Label2", "team@tarnwick.example.org");
        Label2->setAlignment(Qt::AlignCenter);
        // As with lbVersion, NewLink copies the text before the call returns, so the pointer only
        // needs to stay valid during the call.
        LabelHome = NewLink(p, "LabelHome", ProductWebLocation().c_str());
        LabelHome->setAlignment(Qt::AlignCenter);
        auto *v = new QVBoxLayout(p);
        // Stretches of 1 above and 2 below split spare height one third to two thirds; with 300
        // spare pixels the block sits 100 from the top and 200 from the bottom.
        v->addStretch(1);
        v->addWidget(LabelProduct);
        v->addWidget(lbVersion);
        v->addSpacing(16);
        v->addWidget(LabelAboutText);
        v->addSpacing(16);
        v->addWidget(Label2);
        v->addWidget(LabelHome);
        v->addStretch(2);
    }

    // ---- 8: log ------------------------------------------------------------------------------
    {
        QWidget *p = TabSheet6 = NewPage(pgLog, "TabSheet6");
        // setAcceptRichText(false) only governs what insertFromMimeData accepts; FillDocument
        // still colours lines through character formats, and the box is read-only in any case.
        RichEdit1 = new QTextEdit(p);
        RichEdit1->setObjectName("RichEdit1");
        RichEdit1->setReadOnly(true);
        RichEdit1->setAcceptRichText(false);
        // With no wrapping, long lines scroll sideways; TabSheet6Show moves that scroll bar back
        // to its minimum each time the page is shown.
        RichEdit1->setLineWrapMode(QTextEdit::NoWrap);
        KeepLightPage(RichEdit1);  // the lines' colours are the log file's
        Button1 = NewButton(p, "Button1", "Clear log");
        Caption(Button1, "ClLog");
        auto *v = new QVBoxLayout(p);
        v->addWidget(RichEdit1, 1);
        v->addLayout(Row({Button1}));
    }

    // ---- 9: log options ----------------------------------------------------------------------
    {
        QWidget *p = LogOptions = NewPage(pgLogOptions, "LogOptions");
        cbLogToFile = NewCheck(p, "cbLogToFile", "Save log to file");
        Caption(cbLogToFile, "LogToFile");
        LabelLogMax = NewLabel(p, "LabelLogMax", "Maximum");
        Caption(LabelLogMax, "Maximum");
        // The number of kept log lines can be set from 5 to 150.
        SpinEdit2 = NewSpin(p, "SpinEdit2", 5, 150);
        LabelLogLines = NewLabel(p, "LabelLogLines", "lines");
        Caption(LabelLogLines, "Lines");
        cbUseColors = NewCheck(p, "cbUseColors", "Use colors in log");
        Caption(cbUseColors, "UseColors");
        CheckBox11 = NewCheck(p, "CheckBox11", "Save deleted messages");
        Caption(CheckBox11, "SaveDel");
        LabelDelMax = NewLabel(p, "LabelDelMax", "Maximum");
        Caption(LabelDelMax, "MaxSize");
        // The number of kept deleted messages can also be set from 5 to 150.
        SpinEdit4 = NewSpin(p, "SpinEdit4", 5, 150);
        LabelDelUnit = NewLabel(p, "LabelDelUnit", "messages");
        Caption(LabelDelUnit, "Messages");
        // btnVewDelClick, defined for this button, opens deleted.txt from the program folder, and
        // does nothing when that file does not exist.
        btnVewDel = NewButton(p, "btnVewDel", "View deleted messages");
        Caption(btnVewDel, "ViewDel");
        auto *v = new QVBoxLayout(p);
        v->addWidget(cbLogToFile);
        v->addLayout(Row({LabelLogMax, SpinEdit2, LabelLogLines}));
        v->addWidget(cbUseColors);
        v->addSpacing(12);
        v->addWidget(CheckBox11);
        v->addLayout(Row({LabelDelMax, SpinEdit4, LabelDelUnit}));
        v->addLayout(Row({btnVewDel}));
        v->addStretch(1);
    }

    // ---- 10: version history -----------------------------------------------------------------
    {
        QWidget *p = tabKeys = NewPage(pgVersionHistory, "tabKeys");
        Memo1 = new QPlainTextEdit(p);
        Memo1->setObjectName("Memo1");
        Memo1->setReadOnly(true);
        // The text is set only once, at construction.
        Memo1->setPlainText(QString::fromUtf8(kVersionHistory));
        // The page takes no clicks, but its text is there to be read.
        QPalette readable = Memo1->palette();
        // The Active colours of Text and Base are copied into the Disabled group, so the page can
        // be disabled without its text turning grey.
        for (auto role : {QPalette::Text, QPalette::Base})
            readable.setColor(QPalette::Disabled, role, readable.color(QPalette::Active, role));
        Memo1->setPalette(readable);
        auto *v = new QVBoxLayout(p);
        v->addWidget(Memo1);
        // Disabling the page disables Memo1 with it, so the memo takes no mouse or keyboard input,
        // including selection and scrolling.
        p->setEnabled(false);
    }

    // ---- 11: message reader ------------------------------------------------------------------
    {
        QWidget *p = TabSheet10 = NewPage(pgMessageReader, "TabSheet10");
        CheckBox12 = NewCheck(p, "CheckBox12", "Close the reader automatically after");
        Caption(CheckBox12, "AutoClose");
        // The auto-close delay can be set from 1 to 15 minutes.
        SpinEdit5 = NewSpin(p, "SpinEdit5", 1, 15);
        LabelCloseMinutes = NewLabel(p, "LabelCloseMinutes", "minutes");
        Caption(LabelCloseMinutes, "Minutes");
        cbShowReaded = NewCheck(p, "cbShowReaded", "Show read messages too");
        Caption(cbShowReaded, "ShowReaded");
        cbGetBodys = NewCheck(p, "cbGetBodys", "Get message bodies in the background");
        Caption(cbGetBodys, "GetBodys");
        // The samples stand on the reader's white page, as the text will.
        auto *paper = new QFrame(p);
        paper->setObjectName("SamplePaper");
        paper->setFrameShape(QFrame::StyledPanel);
        KeepLightPage(paper);
        LabelMessageFont = NewLabel(paper, "LabelMessageFont", "Message");
        Caption(LabelMessageFont, "Message");
        // Label40 is created directly rather than through NewLink, so it gets the pointing cursor
        // but no link styling.
        Label40 = new TClickLabel("Dear friend, this is how a message reads.", paper);
        Label40->setObjectName("Label40");
        Label40->setCursor(Qt::PointingHandCursor);
        Caption(Label40, "SampleMessage");
        // Label41 starts empty and has neither a cursor change nor a caption entry.
        Label41 = new TClickLabel("", paper);
        Label41->setObjectName("Label41");
        LabelQuotesFont = NewLabel(paper, "LabelQuotesFont", "Quotes");
        Caption(LabelQuotesFont, "Quotes");
        // Pointers to the six member pointers let the loop below assign Label42 to Label47 by
        // index; names[] is the parallel list of their object names.
        TClickLabel **quotes[] = {&Label42, &Label43, &Label44, &Label45, &Label46, &Label47};
        const char *names[] = {"Label42", "Label43", "Label44", "Label45", "Label46", "Label47"};
        auto *q = new QGridLayout(paper);
        q->setVerticalSpacing(1);
        q->setHorizontalSpacing(16);
        // Row 0 holds the message sample, row 1 Label41, row 2 a gap, and rows 3 to 8 the quote
        // samples.
        q->addWidget(LabelMessageFont, 0, 0, Qt::AlignTop);
        q->addWidget(Label40, 0, 1);
        q->addWidget(Label41, 1, 1);
        // Row 2 holds no widget; its 8-pixel minimum height is what separates the message samples
        // from the quotes.
        q->setRowMinimumHeight(2, 8);
        q->addWidget(LabelQuotesFont, 3, 0, Qt::AlignTop);
        for (int i = 0; i < 6; ++i) {
            // The number of '>' marks is the quote level: i = 0 gives "> A quoted line" and i = 5
            // gives ">>>>>> A quoted line".
            QString text = QString(i + 1, QChar('>')) + " A quoted line";
            *quotes[i] = new TClickLabel(text, paper);
            (*quotes[i])->setObjectName(names[i]);
            (*quotes[i])->setCursor(Qt::PointingHandCursor);
            // 3 + i places the six quotes in rows 3 to 8, below the gap row.
            q->addWidget(*quotes[i], 3 + i, 1);
            // The language gives the words; the level marks stay.
            TClickLabel *quote = *quotes[i];
            // The marks are fixed for each label; for i = 2 they are ">>> ", four characters long.
            const QString marks = QString(i + 1, QChar('>')) + " ";
            // All six entries share the key "SampleQuote" but each keeps its own marks. For ">>> A
            // quoted line" the getter's mid(4) returns "A quoted line", and the setter puts ">>> "
            // back before the new text.
            FCaptions.push_back({"Options", "SampleQuote",
                                 [quote, marks] { return quote->text().mid(marks.size()).toStdString(); },
                                 [quote, marks](const std::string &t) {
                                     quote->setText(marks + QString::fromStdString(t));
                                 }});
        }
        // Column 1 stretches, so the samples take the paper's width while the "Message" and
        // "Quotes" headings keep theirs.
        q->setColumnStretch(1, 1);
        // The hint is parented to the page, not to the paper, so it is drawn outside the light
        // sample area.
        Label48 = new TClickLabel("Click a sample to choose its font.", p);
        Label48->setObjectName("Label48");
        Caption(Label48, "FontHint");
        auto *v = new QVBoxLayout(p);
        v->addLayout(Row({CheckBox12, SpinEdit5, LabelCloseMinutes}));
        v->addWidget(cbShowReaded);
        v->addWidget(cbGetBodys);
        v->addSpacing(12);
        v->addWidget(paper);
        v->addWidget(Label48);
        v->addStretch(1);
    }

    // ---- 12: rules ---------------------------------------------------------------------------
    {
        QWidget *p = TabSheet8 = NewPage(pgRules, "TabSheet8");
        // The rule list is a TCheckListBox; it is the only widget on this page that stretches.
        ListBox1 = new TCheckListBox(p);
        ListBox1->setObjectName("ListBox1");
        BitBtn5 = NewButton(p, "BitBtn5", "Add rule...");
        Caption(BitBtn5, "AddRule");
        BitBtn7 = NewButton(p, "BitBtn7", "Edit rule...");
        Caption(BitBtn7, "EditRule");
        BitBtn8 = NewButton(p, "BitBtn8", "Rename rule...");
        Caption(BitBtn8, "RenameRule");
        bbDelBL = NewButton(p, "bbDelBL", "Remove rule");
        Caption(bbDelBL, "RemoveRule");
        auto *side = new QVBoxLayout;
        side->addWidget(BitBtn5);
        side->addWidget(BitBtn7);
        side->addWidget(BitBtn8);
        side->addWidget(bbDelBL);
        // The stretch keeps the four rule buttons at the top of the side column.
        side->addStretch(1);
        auto *h = new QHBoxLayout(p);
        h->addWidget(ListBox1, 1);
        h->addLayout(side);
    }

    // This is only the starting size; the layouts' minimum sizes can still make the dialog larger.
    resize(800, 560);
}

// Each node needs its text width plus one indentation per level, counting the top level because
// the root is decorated. With an indentation of 20, an 80-pixel child of Log needs 80 + 2 × 20 =
// 120. The texts are measured as they are now, so the result reflects translated captions only
// when this runs after they are set.
void TFormAsetukset::FitTreeWidth() {
    int widest = 0;
    const QFontMetrics metrics(TreeView1->font());
    // The iterator's default flags visit every item, including children of collapsed nodes, so a
    // hidden child still counts toward the width.
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it) {
        int depth = 0;
        for (QTreeWidgetItem *up = (*it)->parent(); up; up = up->parent()) ++depth;
        widest = std::max(widest, metrics.horizontalAdvance((*it)->text(0)) + (depth + 1) * TreeView1->indentation());
    }
    // The width gets 24 pixels added and is then kept between 200 and 260. A widest of 120 gives
    // 144, raised to 200; a 250-pixel top-level text with a 20-pixel indentation gives 294,
    // lowered to 260.
    TreeView1->setFixedWidth(std::clamp(widest + 24, 200, 260));
}
