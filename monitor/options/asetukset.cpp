/*
 * The options dialog: each time it is shown it builds a working copy of the main window's
 * accounts, fills the account tree and list from it, and loads every stored setting into its
 * control through a table of load and save functions. OK stores the shown account, copies the
 * working accounts back into the main state by serial, writes the whole settings table in one file
 * replacement, writes each rule's enabled flag, and then applies language, skin, tray and timer
 * changes. Cancel, Escape and closing by the frame drop the working copy instead. Every handler
 * runs through Safe, so an exception is reported rather than leaving the Qt slot. While the dialog
 * exists, the main window's reporter writes into its log view, and the destructor takes that link
 * back.
 */
#include "asetukset.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QMimeData>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <cmath>
#include <cstdio>

#include "dialogs/DialogSeam.h"
#include "mainwindow/FrmMain.h"
#include "IniFile.h"
#include "settings/TarnwickVersion.h"
#include "settings/Kel_Reg.h"
#include "settings/ProgramPaths.h"
#include "SimpleTimer.h"
#include "settings/VeskRutins.h"
#include "settings/unDecodes.h"
#include "settings/unLanguage.h"
#include "dialogs/unitMessages.h"

// Set by the constructor. The destructor clears it only while it still points at that same dialog.
TFormAsetukset *FormAsetukset = nullptr;

namespace {
// Raw bytes that are valid UTF-8 are shown as they are; anything else is read as Windows-1252 and
// converted, so a lone high byte in a stored name still shows as a character.
QString ShownText(const std::string &raw) {
    return QString::fromStdString(IsValidUtf8(raw) ? raw : Cp1252ToUtf8(raw));
}
}  // namespace

// ---- the heading ------------------------------------------------------------------------------

QSize TElidedLabel::minimumSizeHint() const {
    // The narrowest the label asks to be is its margins plus one ellipsis, so a layout can shrink
    // it down to just the ellipsis.
    const QMargins m = contentsMargins();
    return {m.left() + m.right() + 2 * margin() + fontMetrics().horizontalAdvance(QStringLiteral("\u2026")),
            QLabel::minimumSizeHint().height()};
}

// The preferred width is that minimum too, so long text never widens the dialog; paintEvent elides
// whatever does not fit.
QSize TElidedLabel::sizeHint() const { return {minimumSizeHint().width(), QLabel::sizeHint().height()}; }

void TElidedLabel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    drawFrame(&p);
    // The margin is taken off each side of the contents rect before eliding, so the ellipsis lands
    // inside the same area the text is drawn in.
    const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
    // visualAlignment mirrors left and right alignment in a right-to-left layout.
    style()->drawItemText(&p, r, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(), isEnabled(),
                          shown, foregroundRole());
}

// ---- the check list box --------------------------------------------------------------------

TCheckListBox::TCheckListBox(QWidget *parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
}

// The item shows converted text, while the exact bytes sit in UserRole. Line and SetLine work on
// those bytes, so a name that is not UTF-8 survives being shown and read back.
void TCheckListBox::AddLine(const std::string &Text, bool Checked) {
    auto *item = new QListWidgetItem(ShownText(Text));
    item->setData(Qt::UserRole, QByteArray::fromStdString(Text));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Checked ? Qt::Checked : Qt::Unchecked);
    addItem(item);
}

std::string TCheckListBox::Line(int Index) const {
    QListWidgetItem *i = item(Index);
    // An index outside the list gives an empty string rather than failing.
    return i ? i->data(Qt::UserRole).toByteArray().toStdString() : std::string();
}

void TCheckListBox::SetLine(int Index, const std::string &Text) {
    // The stored bytes and the shown text are kept in step; an index outside the list changes
    // nothing.
    if (QListWidgetItem *i = item(Index)) {
        i->setData(Qt::UserRole, QByteArray::fromStdString(Text));
        i->setText(ShownText(Text));
    }
}

bool TCheckListBox::Checked(int Index) const {
    QListWidgetItem *i = item(Index);
    // False for an index outside the list as well as for an unchecked line.
    return i && i->checkState() == Qt::Checked;
}

void TCheckListBox::SetChecked(int Index, bool Value) {
    if (QListWidgetItem *i = item(Index)) i->setCheckState(Value ? Qt::Checked : Qt::Unchecked);
}

int TCheckListBox::LineAt(const QPoint &Point) const {
    QListWidgetItem *i = itemAt(Point);
    // -1 when the point is below the last line or on empty space.
    return i ? row(i) : -1;
}

void TCheckListBox::mousePressEvent(QMouseEvent *event) {
    // The callback gets the row before the base class moves the selection, and -1 for a press
    // outside any line.
    if (OnMouseDown) OnMouseDown(LineAt(event->position().toPoint()));
    QListWidget::mousePressEvent(event);
}

void TCheckListBox::dragEnterEvent(QDragEnterEvent *event) {
    // Lines come only from this list itself.
    if (OnDragDrop && event->source() == this) event->acceptProposedAction();
    else event->ignore();
}

void TCheckListBox::dragMoveEvent(QDragMoveEvent *event) {
    // The same own-list check runs on every move; the base class only draws the drop indicator.
    if (OnDragDrop && event->source() == this) {
        QListWidget::dragMoveEvent(event);
        event->accept();
    } else {
        event->ignore();
    }
}

void TCheckListBox::dropEvent(QDropEvent *event) {
    if (!OnDragDrop || event->source() != this) {
        event->ignore();
        return;
    }
    // A drop below the last line gives -1; the callback decides what that means.
    int target = LineAt(event->position().toPoint());
    // The list moves its lines itself; a copy action keeps the view from
    // removing the dragged line on its own afterwards.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    OnDragDrop(target);
}

// ---- creation and destruction ------------------------------------------------------------

TFormAsetukset::TFormAsetukset(QWidget *owner) : QDialog(owner) {
    // The global is set before the pages and handlers are built.
    FormAsetukset = this;
    CreatePages();
    Timer1 = new TTimer;
    Timer1->setParent(this);
    // A tick every 1000 ms keeps the countdown label current while the dialog is open.
    Timer1->SetInterval(1000);
    Timer1->SetOnTimer([this](QObject *) { Safe("Timer1Timer", [this] { Timer1Timer(); }); });
    BindSettings();
    ConnectHandlers();

    // FormCreate: the log lives here from now on.
    Log = std::make_unique<TRichEditLog>(RichEdit1);
    Log->Clear();
    if (FrmMain) {
        // From here on the main window's reporter writes into this dialog's log; LogReady tells it
        // the target may be used.
        FrmMain->Reporter.Log = Log.get();
        FrmMain->Reporter.LogReady = true;
        FrmMain->Reporter.OptionsShowing = [this] { return isVisible(); };
        // FQuiet is true only for the length of this switch to the log page.
        FrmMain->Reporter.SelectLogPage = [this] {
            FQuiet = true;
            SelectLogPage();
            FQuiet = false;
        };
    }
    if (FrmMain) {
        connect(FrmMain, &TFrmMain::FenlowJobChanged, this,
                [this](bool running) { Safe("ShowFenlowJob", [this, running] { ShowFenlowJob(running); }); });
        // The signal reports only changes, so the job state at creation is shown once here.
        ShowFenlowJob(FrmMain->FenlowJobRunning());
    }
    // The saved log is read back; FormDestroy and QueryEndSession write it out again.
    Safe("FormCreate", [this] { LoadLogFile(); });
    if (FrmMain) FrmMain->ReportEvent("", 20, 3, TEventReporter::clGreen);
    // A session that ends keeps its log, as the program's end does.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager &) { Safe("QueryEndSession", [this] { QueryEndSession(); }); });
}

TFormAsetukset::~TFormAsetukset() {
    // The log is saved before the reporter is detached, so the closing report can still reach it.
    Safe("FormDestroy", [this] { FormDestroy(); });
    if (FrmMain) {
        // The reporter is detached only if it still points at this log; a log set up elsewhere
        // stays in place.
        if (FrmMain->Reporter.Log == Log.get()) {
            FrmMain->Reporter.LogReady = false;
            FrmMain->Reporter.Log = nullptr;
        }
        FrmMain->Reporter.OptionsShowing = nullptr;
        FrmMain->Reporter.SelectLogPage = nullptr;
    }
    if (FormAsetukset == this) FormAsetukset = nullptr;
}

void TFormAsetukset::FormDestroy() {
    if (FrmMain) FrmMain->ReportEvent("", 21, 3, TEventReporter::clGreen);
    SaveLogFile();
}

void TFormAsetukset::QueryEndSession() { SaveLogFile(); }

// With a main window the work goes to its Guard under the given name. Without one, any exception
// is printed to stderr with that name and goes no further.
void TFormAsetukset::Safe(const char *Where, const std::function<void()> &Work) {
    if (FrmMain) {
        FrmMain->Guard(Where, Work);
        return;
    }
    try {
        Work();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Options: %s: %s\n", Where, e.what());
    } catch (...) {
        std::fprintf(stderr, "Options: %s failed\n", Where);
    }
}

void TFormAsetukset::ConnectHandlers() {
    // Connects any signal with its arguments ignored, wrapping the work in Safe under the given
    // name for reports.
    auto on = [this](auto *sender, auto signal, const char *name, std::function<void()> work) {
        connect(sender, signal, this, [this, name, work] { Safe(name, work); });
    };
    // Frame.
    connect(TreeView1, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *node, QTreeWidgetItem *previous) {
                // While FormShow or OK is adding or removing nodes, tree changes do not switch
                // pages or store accounts.
                if (FBuilding) return;
                Safe("TreeView1Change", [this, node, previous] { TreeView1Change(node, previous); });
            });
    connect(PageControl1, &QStackedWidget::currentChanged, this, [this](int index) {
        Safe("PageControl1Change", [this] { PageControl1Change(); });
        // The log page's show hook runs only when the log page becomes current while the dialog is
        // visible.
        if (index == pgLog && isVisible()) Safe("TabSheet6Show", [this] { TabSheet6Show(); });
    });
    on(btOk, &QPushButton::clicked, "btOkClick", [this] { btOkClick(); });
    on(btCancel, &QPushButton::clicked, "btCancelClick", [this] { btCancelClick(); });

    // Account list and account page.
    on(Button2, &QPushButton::clicked, "Button2Click", [this] { Button2Click(); });
    on(Button4, &QPushButton::clicked, "Button4Click", [this] { Button4Click(); });
    on(Button3, &QPushButton::clicked, "Button3Click", [this] { Button3Click(); });
    on(Label50, &TClickLabel::clicked, "Label50Click", [this] { Label50Click(true); });
    // Both labels share one handler; the flag tells it which label was clicked.
    on(Label51, &TClickLabel::clicked, "Label50Click", [this] { Label50Click(false); });
    on(lbAccounts, &QListWidget::itemDoubleClicked, "lbAccountsDblClick", [this] { lbAccountsDblClick(); });
    lbAccounts->OnMouseDown = [this](int row) { Safe("lbAccountsMouseDown", [this, row] { lbAccountsMouseDown(row); }); };
    lbAccounts->OnDragDrop = [this](int target) { Safe("lbAccountsDragDrop", [this, target] { lbAccountsDragDrop(target); }); };
    on(ComboBox1, &QComboBox::activated, "ComboBox1Change", [this] { ComboBox1Change(); });
    on(ComboBox2, &QComboBox::activated, "ComboBox2Change", [this] { ComboBox2Change(); });
    connect(CheckBox2, &QCheckBox::toggled, this, [this](bool checked) {
        // Only a box becoming checked runs the handler; unchecking does nothing.
        if (checked) Safe("CheckBox2Click", [this] { CheckBox2Click(); });
    });
    on(cbNotRead, &QCheckBox::toggled, "cbNotReadClick", [this] { cbNotReadClick(); });

    // Log.
    on(Button1, &QPushButton::clicked, "Button1Click", [this] { Button1Click(); });

    // Languages and skins.
    for (TCheckListBox *list : {CheckListBox1, CheckListBox2}) {
        connect(list, &QListWidget::itemClicked, this, [this, list](QListWidgetItem *item) {
            Safe("CheckListBox1Click", [this, list, item] { CheckListBox1Click(list, list->row(item)); });
        });
        connect(list, &QListWidget::itemChanged, this, [this, list](QListWidgetItem *item) {
            if (FBuilding || item->checkState() != Qt::Checked) return;
            Safe("CheckListBox1ClickCheck", [this, list, item] { CheckListBox1ClickCheck(list, list->row(item)); });
        });
    }
    on(Label9, &TClickLabel::clicked, "Label9Click", [this] { Label9Click(Label9); });
    on(Label13, &TClickLabel::clicked, "Label9Click", [this] { Label9Click(Label13); });
    on(BitBtn2, &QPushButton::clicked, "BitBtn2Click", [this] { BitBtn2Click(BitBtn2); });
    on(BitBtn3, &QPushButton::clicked, "BitBtn2Click", [this] { BitBtn2Click(BitBtn3); });
    on(BitBtn4, &QPushButton::clicked, "BitBtn4Click", [this] { BitBtn4Click(); });
    on(BitBtn6, &QPushButton::clicked, "BitBtn6Click", [this] { BitBtn6Click(); });

    // The other option pages and the rules page.
    for (QCheckBox *box : {cbShowTop, cbShowDown, cbShowMwssage, cbSatunSkinVaihto, cbPlaySound, cbRunProg,
                           CheckBox10, CheckBox12})
        on(box, &QCheckBox::clicked, "cbShowTopClick", [this, box] { cbShowTopClick(box); });
    on(imColor, &TClickLabel::clicked, "cbShowTopClick", [this] { cbShowTopClick(imColor); });
    on(btnVewDel, &QPushButton::clicked, "cbShowTopClick", [this] { cbShowTopClick(btnVewDel); });
    on(bbBrowse, &QPushButton::clicked, "bbBrowseClick", [this] { bbBrowseClick(bbBrowse); });
    on(bbBrowse2, &QPushButton::clicked, "bbBrowseClick", [this] { bbBrowseClick(bbBrowse2); });
    on(cbRunEmailCl, &QCheckBox::clicked, "cbRunEmailClClick", [this] { cbRunEmailClClick(); });
    on(CheckBox6, &QCheckBox::clicked, "CheckBox6Click", [this] { CheckBox6Click(); });
    on(CheckBox3, &QCheckBox::clicked, "CheckBox3Click", [this] { CheckBox3Click(); });
    on(Label38, &TClickLabel::clicked, "Label38Click", [this] { Label38Click(); });
    for (TClickLabel *sample : {Label40, Label41, Label42, Label43, Label44, Label45, Label46, Label47})
        on(sample, &TClickLabel::clicked, "Label40Click", [this, sample] { Label40Click(sample); });
    on(Label48, &TClickLabel::clicked, "Label48Click", [this] { Label48Click(); });
    on(Label2, &TClickLabel::clicked, "Label2Click", [this] { Label2Click(Label2); });
    on(LabelHome, &TClickLabel::clicked, "Label2Click", [this] { Label2Click(LabelHome); });
    on(BitBtn1, &QPushButton::clicked, "BitBtn1Click", [this] { BitBtn1Click(); });
    on(BitBtn5, &QPushButton::clicked, "BitBtn5Click", [this] { BitBtn5Click(); });
    on(BitBtn7, &QPushButton::clicked, "BitBtn7Click", [this] { BitBtn7Click(); });
    // A double click on a rule line does the same as its button.
    on(ListBox1, &QListWidget::itemDoubleClicked, "BitBtn7Click", [this] { BitBtn7Click(); });
    on(BitBtn8, &QPushButton::clicked, "BitBtn8Click", [this] { BitBtn8Click(); });
    on(bbDelBL, &QPushButton::clicked, "bbDelBLClick", [this] { bbDelBLClick(); });
}

// ---- the table of settings ---------------------------------------------------------------

void TFormAsetukset::BindSettings() {
    // Makes a default producer that always returns the same literal text.
    auto fixed = [](const char *def) { return [d = std::string(def)] { return d; }; };
    auto check = [this, fixed](const char *section, const char *key, const char *def, QCheckBox *box) {
        // Each entry holds section, key, default producer, a loader that sets the control from
        // stored text, and a saver that turns the control back into text.
        FSettings.push_back({section, key, fixed(def), [box](const std::string &v) { box->setChecked(StrToBoolean(v)); },
                             [box] { return BooleanToStr(box->isChecked()); }});
    };
    auto spin = [this, fixed](const char *section, const char *key, const char *def, QSpinBox *spin) {
        // d is the parsed default, used when the stored text is not a number.
        int d = StrToInt(def);
        FSettings.push_back({section, key, fixed(def),
                             [spin, d](const std::string &v) {
                                 int64_t n = StrToInt64Def(Trim(v), d);
                                 // Stored text is trimmed and parsed, then clamped to the spin's
                                 // range; for DelayTime, stored "abc" falls back to 3.
                                 spin->setValue(int(std::clamp<int64_t>(n, spin->minimum(), spin->maximum())));
                             },
                             [spin] { return IntToStr(spin->value()); }});
    };
    auto edit = [this, fixed](const char *section, const char *key, const char *def, TRawEdit *edit) {
        FSettings.push_back({section, key, fixed(def), [edit](const std::string &v) { edit->SetRaw(v); },
                             [edit] { return edit->Raw(); }});
    };
    // The font is reset and the default string applied first, then the stored one on top, and the
    // sample labels are refreshed.
    auto font = [this, fixed](const char *key, const char *def, TFont *font) {
        FSettings.push_back({"MessReader", key, fixed(def),
                             [this, font, def](const std::string &v) {
                                 *font = TFont();
                                 StrToFont(def, *font);
                                 StrToFont(v, *font);
                                 SetSampleFont();
                             },
                             [font] { return FontToStr(*font); }});
    };
    // The order of this table is the order the keys are read on show and written on OK.
    check("Options", "ShowMessage", "True", cbShowMwssage);
    spin("Options", "DelayTime", "3", SpinEdit3);
    // CheckTime: a value above 120 was stored by an old release in another
    // unit and is shown divided by 100000.
    FSettings.push_back({"Options", "CheckTime", fixed("10"),
                         [this](const std::string &v) {
                             // A value that does not parse counts as 10 before CheckTimeUnits
                             // converts it.
                             const int n = CheckTimeUnits(StrToInt64Def(Trim(v), 10));
                             SpinEdit1->setValue(std::clamp(n, SpinEdit1->minimum(), SpinEdit1->maximum()));
                         },
                         [this] { return IntToStr(SpinEdit1->value()); }});
    check("Options", "CheckConnect", "False", cbCheckNet);
    check("Options", "SafeMem", "True", cbSafeMemory);
    check("Options", "CheckOnStart", "False", CheckBox1);
    // With nothing stored each box shows what the program does: the value
    // the code that acts on the key reads when the key is missing. Whether
    // the desktop starts the program is its autostart entry's say.
    FSettings.push_back({"Options", "StartOnW", [this] { return BooleanToStr(StartsWithDesktop()); },
                         [this](const std::string &v) { CheckBox6->setChecked(StrToBoolean(v)); },
                         [this] { return BooleanToStr(CheckBox6->isChecked()); }});
    check("Options", "ShowRandom", "False", cbSatunSkinVaihto);
    check("Options", "CheckSkinFenlow", "False", cbAUpdateSkin);
    check("Options", "CheckUpdates", "False", CheckBox8);
    check("Options", "AutoUpdate", "False", CheckBox10);
    // The alert takes any true value here ("true", "1"), and so does the box.
    FSettings.push_back({"Options", "PlaySound", fixed("False"),
                         [this](const std::string &v) { cbPlaySound->setChecked(StrToBoolDef(Trim(v), false)); },
                         [this] { return BooleanToStr(cbPlaySound->isChecked()); }});
    // The sound the alert plays when nothing was chosen: OK writes what the
    // box shows, so the box shows what would play.
    FSettings.push_back({"Options", "SoundFile", [] { return DefaultSoundFile(); },
                         [this](const std::string &v) { labSoundFile->SetRaw(SoundFileSetting(v)); },
                         [this] { return labSoundFile->Raw(); }});
    check("Options", "Beep", "False", cbBeep);
    check("Options", "Blink", "False", cbBlink);
    spin("Options", "BlinkTimes", "3", seBeepTime);
    check("Options", "RunProg", "False", cbRunProg);
    edit("Options", "ProgFile", "", labRunProg);
    // The placeholder shows while no program is chosen, since the default is empty.
    labRunProg->setPlaceholderText("...");
    check("Options", "RunMailClient", "False", cbRunEmailCl);
    check("Options", "ShowBallTip", "False", cbShowBTip);
    check("Options", "DefBTip", "False", cbDefBTip);
    spin("Options", "BTipSTime", "10", ttshowtime);
    check("Options", "TurnMonOn", "True", cbTurnMonOn);
    check("Options", "DisScreen", "True", cbDisSccreen);
    check("Options", "UseScrSav", "True", cbEarScr);
    spin("Options", "LogValue", "30", SpinEdit2);
    check("Options", "LogToFile", "True", cbLogToFile);
    check("Options", "UseColors", "True", cbUseColors);
    check("Options", "SaveDeletedM", "True", CheckBox11);
    spin("Options", "DelMessVal", "30", SpinEdit4);
    edit("Options", "ShowingTime", "tt    dd.mm.yyyy", Edit1);
    check("MessReader", "AutoClose", "True", CheckBox12);
    spin("MessReader", "CloseTime", "3", SpinEdit5);
    font("QuotesFont", "MS Sans Serif,1,12632256,8,0", &QuotesFont);
    font("MessageFont", "MS Sans Serif,0,0,8,0", &MessageFont);
    check("MessReader", "ShowReaded", "True", cbShowReaded);
    check("MessReader", "GetBodys", "False", cbGetBodys);
}

// Keys come as "Section/Key" in table order, such as "Options/DelayTime".
std::vector<std::string> TFormAsetukset::SettingKeys() const {
    std::vector<std::string> keys;
    for (const auto &s : FSettings) keys.push_back(s.Section + "/" + s.Key);
    return keys;
}

std::vector<std::pair<std::string, std::string>> TFormAsetukset::ShownSettings() const {
    std::vector<std::pair<std::string, std::string>> shown;
    // Each value is what OK would write at this moment, taken from the controls.
    for (const auto &s : FSettings) shown.push_back({s.Section + "/" + s.Key, s.Save()});
    return shown;
}

std::vector<std::string> TFormAsetukset::CaptionKeys() const {
    // Seven fixed caption keys come first, then one for each entry in FCaptions.
    std::vector<std::string> keys = {"Options/Message options", "Options/Other options", "Options/Options",
                                     "About/Language", "About/Version", "About/Author", "About/AuthorEmail"};
    for (const auto &c : FCaptions) keys.push_back(c.Section + "/" + c.Key);
    return keys;
}

void TFormAsetukset::LoadSettingControls() {
    const std::string file = SettingsFilePath();
    for (const auto &s : FSettings) {
        std::string v;
        try {
            // Each key is read on its own; a key missing from the file gets the default from its
            // own producer.
            v = IniReadString(file, s.Section, s.Key, s.Default());
        } catch (const Exception &) {
            v = s.Default();  // an unreadable file shows every default
        }
        s.Load(v);
    }
}

void TFormAsetukset::WriteSettingControls() {
    // One replacement of the file for all keys (every other line stays): a
    // crash leaves either all of them or none, and OK does not wait for
    // dozens of writes to reach the disk.
    TMemIniFile ini(SettingsFilePath(), 0600);
    for (const auto &s : FSettings) ini.WriteString(s.Section, s.Key, s.Save());
    // Nothing reaches the disk before UpdateFile, so an exception in an earlier write leaves the
    // file as it was.
    ini.UpdateFile();
}

// ---- the tree --------------------------------------------------------------------------------

int TFormAsetukset::PageOfNode(int AbsoluteIndex, int N) {
    // Node 0 is the root and shows the account list. Nodes 1 to N are accounts and share one page.
    // The fixed nodes after them map to pages from 2 on: with N = 2, node 3 gives page 2 and node
    // 4 gives page 3.
    if (AbsoluteIndex <= 0) return pgAccountList;
    if (AbsoluteIndex <= N) return pgAccount;
    return AbsoluteIndex - N + 1;
}

QTreeWidgetItem *TFormAsetukset::NodeAt(int AbsoluteIndex) const {
    int k = 0;
    // A pre-order walk over the whole tree; an index past the end gives null.
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it, ++k)
        if (k == AbsoluteIndex) return *it;
    return nullptr;
}

int TFormAsetukset::AbsoluteIndex(QTreeWidgetItem *Node) const {
    int k = 0;
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it, ++k)
        if (*it == Node) return k;
    // -1 when the node is not in the tree.
    return -1;
}

void TFormAsetukset::SelectNode(QTreeWidgetItem *Node) {
    if (Node) TreeView1->setCurrentItem(Node);
}

void TFormAsetukset::SelectFirstPage() {
    // The wanted page is remembered for FormShow. Only a dialog already showing has its node
    // selected at once.
    FWantedPage = mpFirst;
    if (FShowing) SelectNode(FRoot);
}

void TFormAsetukset::SelectAboutPage() {
    FWantedPage = mpAbout;
    if (FShowing) SelectNode(FFixedNodes[5]);
}

void TFormAsetukset::SelectLogPage() {
    FWantedPage = mpLog;
    if (FShowing) SelectNode(FFixedNodes[6]);
}

void TFormAsetukset::ShowFromMenu(TMenuPage Page) {
    if (Page == mpAbout) SelectAboutPage();
    else if (Page == mpLog) SelectLogPage();
    else SelectFirstPage();
    if (!isVisible()) {
        // The corner sits 3 pixels inside the screen's right edge and the work area's bottom.
        const QPoint corner(DialogScreenRight() - 3, DialogWorkAreaBottom() - 3);
        PlaceWindow(*this, corner);
        show();
        // Showing fills the pages: placed again by the size they gave it.
        PlaceWindow(*this, corner);
    }
    raise();
    activateWindow();
}

void TFormAsetukset::TreeView1Change(QTreeWidgetItem *Node, QTreeWidgetItem *Previous) {
    if (!Node) return;
    // Edits of the account page are kept whatever node comes next.
    if (ShownAccount >= 0 && ShownAccount <= LastWorkingIndex() && !StoreAccount(ShownAccount)) {
        QSignalBlocker block(TreeView1);
        TreeView1->setCurrentItem(Previous);
        return;
    }
    int index = AbsoluteIndex(Node);
    if (Node->parent()) {
        // Account nodes are the root's children, and the root is node 0, so node k shows account k
        // - 1.
        ShownAccount = index - 1;
        if (ShownAccount >= 0 && ShownAccount <= LastWorkingIndex() &&
            cbNotRead->isChecked() != Work[size_t(ShownAccount)].Protected)
            cbNotReadTag = -1;
    } else {
        ShownAccount = -1;
    }
    Label23->setText("   " + Node->text(0));
    PageControl1->setCurrentIndex(PageOfNode(index, int(Work.size())));
    // The range check leaves ShownAccount at -1, or past the working copy, without showing an
    // account.
    if (ShownAccount >= 0 && ShownAccount <= LastWorkingIndex()) ShowAccount(ShownAccount);
}

// ---- showing ---------------------------------------------------------------------------------

void TFormAsetukset::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Shows from the window system and repeated shows are skipped; FormClose clears FShowing, so
    // only the first show after a close rebuilds the pages.
    if (FShowing || event->spontaneous()) return;
    FShowing = true;
    Safe("FormShow", [this] { FormShow(); });
}

void TFormAsetukset::FormShow() {
    // FBuilding keeps the tree and list handlers quiet while nodes and lines are added.
    FBuilding = true;
    ShownAccount = -1;
    Work.clear();
    qDeleteAll(FRoot->takeChildren());
    lbAccounts->clear();
    if (FrmMain) {
        TAccountArray &main = FrmMain->State.Accounts;
        for (int i = 0; i < main.Count(); ++i) {
            try {
                NewWorkingAccount();
                Tiedot &w = Work.back();
                // An empty working account is appended and then overwritten with a copy of the
                // main one; a failure is reported as #1002 and the loop goes on.
                w = main[i];
                auto *node = new QTreeWidgetItem(FRoot, QStringList(ShownText(w.Name)));
                (void)node;
                lbAccounts->AddLine(w.Name, w.Enabled);
            } catch (const std::exception &e) {
                FrmMain->ReportEvent(std::string("Error: #1002 ") + e.what(), 0, 6, TEventReporter::clRed);
            }
        }
    }
    TreeView1->expandAll();
    FBuilding = false;

    // The stored settings are loaded first, then the boxes held in the main state are set from it.
    LoadSettingControls();
    if (FrmMain) {
        const TMainOptions &o = FrmMain->State.Options;
        CheckBox3->setChecked(o.ViewSendFrom);
        CheckBox4->setChecked(o.AnimGetMails);
        CheckBox5->setChecked(o.AnimNewMails);
        CheckBox7->setChecked(o.AnimError);
        CheckBox9->setChecked(o.AnimUpdating);
        cbShowDown->setChecked(o.ShowOnDown);
    }
    for (QObject *box : {static_cast<QObject *>(cbShowMwssage), static_cast<QObject *>(cbSatunSkinVaihto),
                         static_cast<QObject *>(cbShowDown), static_cast<QObject *>(cbPlaySound),
                         static_cast<QObject *>(cbRunProg), static_cast<QObject *>(CheckBox12)})
        cbShowTopClick(box);
    CheckBox3Click();
    cbRunEmailClClick();
    ComboBox1->setEditText("");
    lbVersion->setText(QString("v. ") + TarnwickVersion);

    ListLanguageFiles();
    ListSkinFolders();
    ListRuleFiles();
    LoadHostPresets();
    ApplyOptionsLanguage(LanguageFilePath());
    std::string skin = FrmMain ? FrmMain->State.Options.Skin : std::string("Default");
    ShowSkinInfo(skin);
    RememberedSkin = skin;

    Timer1->SetEnabled(true);
    // The timer is started and also run once, so the countdown is right at once rather than after
    // the first second.
    Timer1Timer();
    QTreeWidgetItem *node = FRoot;
    if (FWantedPage == mpAbout) node = FFixedNodes[5];
    else if (FWantedPage == mpLog) node = FFixedNodes[6];
    {
        // The signal is blocked, and the handler is called directly with no previous node;
        // ShownAccount is -1, so no account is stored.
        QSignalBlocker block(TreeView1);
        TreeView1->setCurrentItem(node);
    }
    TreeView1Change(node, nullptr);
    if (PageControl1->currentIndex() == pgLog) TabSheet6Show();
}

void TFormAsetukset::Timer1Timer() {
    // NextCheck and Now count in days. Without a main window, or once the time has passed, the
    // label reads 00:00:00.
    double left = FrmMain ? FrmMain->State.Options.NextCheck - Now() : 0;
    if (left <= 0) {
        Label25->setText("00:00:00");
        return;
    }
    // Days become whole seconds: 0.0007 day is 60.48 s, which rounds to 60 and shows as 00:01:00.
    // Hours do not wrap, so two days show as 48:00:00.
    int64_t seconds = int64_t(std::llround(left * 86400.0));
    Label25->setText(QString::fromStdString(Format("%02lld:%02lld:%02lld", (long long)(seconds / 3600),
                                                   (long long)(seconds / 60 % 60), (long long)(seconds % 60))));
}

// ---- OK, Cancel and closing -------------------------------------------------------------------

namespace {

// Step 10 of OK: the tray shows that new mail waits.
void ShowNewMailTray() {
    if (!FrmMain) return;
    TTrayIcon *tray = FrmMain->TrayIcon1;
    // With animation on, the tray cycles ImageList2 at an interval of 200. Otherwise it stops
    // cycling and shows icon 0 of ImageList1 if that icon can be had.
    if (FrmMain->State.Options.AnimNewMails) {
        tray->SetIconList(FrmMain->ImageList2);
        tray->SetCycleInterval(200);
        tray->SetCycleIcons(true);
    } else {
        tray->SetCycleIcons(false);
        QIcon icon;
        if (FrmMain->ImageList1->GetIcon(0, icon)) tray->SetIcon(icon);
    }
}

void ShowStaticTray() {
    if (!FrmMain) return;
    TTrayIcon *tray = FrmMain->TrayIcon1;
    tray->SetCycleIcons(false);
    QIcon icon;
    if (FrmMain->ImageList1->GetIcon(0, icon)) tray->SetIcon(icon);
}

}  // namespace

void TFormAsetukset::btOkClick() {
    // A field that cannot be stored (a port that is not a number) keeps the
    // dialog open on its page, before anything is hidden or copied.
    if (ShownAccount >= 0 && ShownAccount <= LastWorkingIndex() && !StoreAccount(ShownAccount)) return;
    // So does a rule file that cannot follow a renamed account; Cancel then
    // leaves every rule as it was.
    if (!RulesFollowAccounts()) return;
    // The dialog is hidden first. The tree is then moved to the root with signals blocked and the
    // handler run directly with the real previous node, which leaves ShownAccount at -1 before the
    // working copy is taken apart.
    hide();
    {
        QTreeWidgetItem *previous = TreeView1->currentItem();
        QSignalBlocker block(TreeView1);
        TreeView1->setCurrentItem(FRoot);
        block.unblock();
        TreeView1Change(FRoot, previous);
    }
    if (!FrmMain) {
        close();
        return;
    }
    TMainState &state = FrmMain->State;
    TAccountArray &main = state.Accounts;

    // The messages of each account as the checks left them: the working
    // copy's are as old as the dialog, and a check may have ended since (or
    // may end after OK, and then finds its account by its serial).
    const std::vector<Tiedot> checked = main.Items;
    // A working account is matched to the main state's copy by serial; a new account with no match
    // keeps its own lists.
    auto latest = [&checked](const Tiedot &w) -> const Tiedot & {
        for (const Tiedot &t : checked)
            if (t.Serial == w.Serial) return t;
        return w;
    };
    int total = 0;
    for (int i = 0; i <= LastWorkingIndex(); ++i) {
        try {
            // The main state grows by one record for each working account it lacks.
            if (i > main.LastIndex || i >= main.Count()) FrmMain->AddAccount();
            Tiedot &m = main[i];
            const Tiedot &w = Work[size_t(i)];
            const Tiedot &lists = latest(w);
            m.Serial = w.Serial;
            m.Name = w.Name;
            // Enabled comes from the check in the account list, not from the working copy.
            m.Enabled = lbAccounts->Checked(i);
            m.Port = w.Port;
            m.Host = w.Host;
            m.UserName = w.UserName;
            m.Password = w.Password;
            m.SSL = w.SSL;
            // Settings come from the working copy, while the new count and the message lists come
            // from the latest checked copy.
            m.NewCount = lists.NewCount;
            m.OwnSkin = w.OwnSkin;
            m.OwnColor = w.OwnColor;
            m.Protected = w.Protected;
            m.Kind = w.Kind;
            m.Inbox = w.Inbox;
            m.Senders = lists.Senders;
            m.Addresses = lists.Addresses;
            m.Subjects = lists.Subjects;
            m.Dates = lists.Dates;
            m.MessageIds = lists.MessageIds;
            total += m.NewCount;
        } catch (const std::exception &e) {
            FrmMain->ReportEvent(std::string("Error: #1001 ") + e.what(), 0, 6, TEventReporter::clRed);
        }
    }
    // The total sums the accounts copied without an exception.
    main.TotalNew = total;
    FrmMain->TrayIcon1->SetHint(FrmMain->CycleHint(total));

    if (main.Count() > int(Work.size())) {
        // The kept accounts reach the file, in one replacement, before any
        // record is erased: a program that ends in between leaves only
        // sections past Num behind, which nothing reads, instead of a file
        // that still holds a deleted account and lacks a kept one.
        try {
            TAccountArray kept = main;
            // The copy is cut to the working copy's size, and LastIndex follows it, so the file
            // written holds only the kept accounts.
            kept.Items.resize(Work.size());
            kept.LastIndex = kept.Count() - 1;
            SaveSettings(kept, state.Options, SettingsFilePath());
        } catch (const Exception &e) {
            FrmMain->ReportEvent(e.Message(), 67, 4, TEventReporter::clRed);
        }
    }
    // Surplus records are removed from the end one at a time, after the file above was written.
    while (main.Count() > int(Work.size())) {
        try {
            FrmMain->RemoveLastAccount();
        } catch (const Exception &e) {
            // The settings file could not be written: the record stays, and
            // so does its section, rather than losing one of the two.
            FrmMain->ReportEvent(e.Message(), 67, 4, TEventReporter::clRed);
            break;
        }
    }

    FBuilding = true;
    // Nodes and list lines are taken from the end together with the working accounts, so every
    // index keeps pointing at the same account.
    while (!Work.empty()) {
        delete FRoot->takeChild(FRoot->childCount() - 1);
        delete lbAccounts->takeItem(lbAccounts->count() - 1);
        DropLastWorkingAccount();
    }
    FBuilding = false;

    // Applies the start-with-desktop box to the system.
    CheckBox6Click();
    state.Options.ShowOnDown = cbShowDown->isChecked();

    bool languageChanged = false, skinChanged = false;
    std::string language = TickedLine(CheckListBox1);
    // An empty ticked line means nothing is ticked, so the stored language stays.
    if (!language.empty() && language != state.Options.Language) {
        state.Options.Language = language;
        SetLanguageFileName(language);
        languageChanged = true;
    }
    std::string skin = TickedLine(CheckListBox2);
    if (!skin.empty() && skin != state.Options.Skin) {
        state.Options.Skin = skin;
        skinChanged = true;
    }
    // One unit is 0.0007 day, about 60.5 s, so a value of 10 sets the next check about 10 min 5 s
    // from now.
    state.Options.NextCheck = Now() + SpinEdit1->value() * 0.0007;

    try {
        WriteSettingControls();
    } catch (const Exception &e) {
        FrmMain->ReportEvent(e.Message(), 67, 4, TEventReporter::clRed);
    }
    // Each rule on its own: a rule file that cannot be written (or a
    // settings file that cannot) must not keep the others running as they
    // were, such as a deleting rule the user has just switched off.
    for (int i = 0; i < ListBox1->Count(); ++i) {
        try {
            // The path joins the rules folder, the rule's name and ".rul", and goes through
            // ResolvePathCI before the flag is written.
            IniWriteString(ResolvePathCI(RulesFolder() + ListBox1->Line(i) + ".rul"), "Rule", "Enabled",
                           BooleanToStr(ListBox1->Checked(i)));
        } catch (const Exception &e) {
            FrmMain->ReportEvent(e.Message(), 67, 4, TEventReporter::clRed);
        }
    }
    state.Options.ViewSendFrom = CheckBox3->isChecked();
    state.Options.AnimGetMails = CheckBox4->isChecked();
    state.Options.AnimNewMails = CheckBox5->isChecked();
    state.Options.AnimError = CheckBox7->isChecked();
    state.Options.AnimUpdating = CheckBox9->isChecked();

    // The tray shows waiting mail only when the reporter has no error flag set.
    if (!FrmMain->Reporter.ErrorFlag && total > 0) ShowNewMailTray();

    FrmMain->SaveSettings();

    if (languageChanged) FrmMain->LoadLanguage("Lang/" + state.Options.Language);
    // A random skin takes precedence over one chosen in the list.
    if (cbSatunSkinVaihto->isChecked()) FrmMain->LoadSkin(FrmMain->RandomSkin(), false);
    else if (skinChanged) FrmMain->LoadSkin(state.Options.Skin, true);
    FrmMain->ApplySkinRegion();

    // With new mail and the window not shown, the main window is moved one pixel past the
    // bottom-right of its screen rect before Timer2Timer runs.
    if (total > 0 && !state.WindowShown) {
        FrmMain->move(FrmMain->ScreenRect().bottomRight() + QPoint(1, 1));
        FrmMain->Timer2Timer();
        ShowNewMailTray();
    } else if (total < 1) {
        FrmMain->Timer2->SetEnabled(false);
        FrmMain->Timer3->SetEnabled(false);
        FrmMain->Timer4->SetEnabled(true);
        ShowStaticTray();
    }

    Timer1->SetEnabled(false);
    // The working copy is already empty, so FormClose does not cancel anything.
    close();
    if (CheckRequested) {
        // The flag is cleared before the main window's check runs, so a request is served only
        // once.
        CheckRequested = false;
        FrmMain->Timer1Timer();
    }
}

void TFormAsetukset::btCancelClick() {
    hide();
    ShownAccount = -1;
    FBuilding = true;
    // The working copy and its nodes and lines go from the end; nothing reaches the main state.
    while (!Work.empty()) {
        delete FRoot->takeChild(FRoot->childCount() - 1);
        delete lbAccounts->takeItem(lbAccounts->count() - 1);
        DropLastWorkingAccount();
    }
    FBuilding = false;
    // The new-mail tray comes back only when mail waits, no error is flagged, and the tray is not
    // already showing ImageList1.
    if (FrmMain && !FrmMain->Reporter.ErrorFlag && FrmMain->TrayIcon1->IconList() != FrmMain->ImageList1 &&
        FrmMain->State.Accounts.TotalNew >= 1)
        ShowNewMailTray();
    close();
}

void TFormAsetukset::FormClose() {
    // Closed by its frame: the edits go, as with Cancel.
    if (!Work.empty()) btCancelClick();
    FBuilding = true;
    ShownAccount = -1;
    lbAccounts->clear();
    ComboBox1->clear();
    cbOwnSkins->clear();
    CheckListBox1->clear();
    CheckListBox2->clear();
    ListBox1->clear();
    FBuilding = false;
    imColor->setPixmap(QPixmap());
    Image1->setPixmap(QPixmap());
    // Nobody sees the countdown until the next show starts it again.
    Timer1->SetEnabled(false);
    // The next show runs FormShow again.
    FShowing = false;
}

void TFormAsetukset::closeEvent(QCloseEvent *event) {
    // btCancelClick calls close() from inside FormClose, which comes back here; FClosing stops
    // that inner call from running FormClose a second time. The close is always accepted.
    if (!FClosing) {
        FClosing = true;
        Safe("FormClose", [this] { FormClose(); });
        FClosing = false;
    }
    event->accept();
}

// Escape goes through close(), so closeEvent and FormClose run and the edits are dropped as with
// Cancel.
void TFormAsetukset::reject() { close(); }
