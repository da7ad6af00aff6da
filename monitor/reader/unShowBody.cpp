/*
 * Builds the modal message reader: it lists the messages of the account the main window shows,
 * shows their bodies with quoted lines coloured, and deletes, hides or hands a sender to the rule
 * editor. Every server step opens a fresh mailbox session through the main window's clients and
 * refuses while a check cycle runs. Entries holds one record per listed message in server order,
 * and EntryIndex and RowOfEntry map list rows to it: reversed for POP3 and IMAP4, direct for
 * web-mail. Timer1 loads the list shortly after creation, Timer3 optionally fetches bodies row by
 * row, and Timer2 closes the window once CloseTime, pushed forward by any mouse or key activity,
 * has passed. Busy and BitBtn1Tag are shared by all of these: Busy keeps server work from
 * overlapping, and BitBtn1Tag == 1 makes every long loop stop.
 */
#include "unShowBody.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHBoxLayout>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <unordered_map>

#include "dialogs/DialogSeam.h"
#include "Graphics.h"
#include "mainwindow/FrmMain.h"
#include "IniFile.h"
#include "settings/Kel_Reg.h"
#include "mailbox/MailboxSession.h"
#include "NetCharsets.h"
#include "NetMessage.h"
#include "settings/ProgramPaths.h"
#include "ReaderImages.h"
#include "SimpleTimer.h"
#include "settings/Tiedot.h"
#include "webmail/WebMailCalls.h"
#include "settings/unLanguage.h"
#include "unToBlackList.h"

namespace {

// Set and cleared only by ShowMessageReader, so at most one reader runs at a time.
bool GReaderOpen = false;
// The account the reader was opened for: its password, when it has one,
// was asked for by whoever opened the reader.
int GOpenedAccount = -1;

// One check-time unit: 0.0007 day.
constexpr double kCheckUnit = 0.0007;

// Status texts for StatusPanels[1]; kChecking is shown whenever a running cycle owns the mail
// clients.
const char *const kChecking = "Checking in progress...";
const char *const kCannotDelete = "Cannot delete this message.";
const char *const kMessageGone = "This message is no longer on the server.";
const char *const kWebLoginFailed = "The web-mail site did not accept the log-in.";
const char *const kOtherProtected = "Another account is shown now, and it is protected.";

// QString::fromStdString and toStdString both treat the bytes as UTF-8.
QString Q(const std::string &s) { return QString::fromStdString(s); }
std::string S(const QString &s) { return s.toStdString(); }

// Reads from the MessReader section of the settings file; def is returned when the key is missing.
std::string ReaderSetting(const std::string &key, const std::string &def) {
    return IniReadString(SettingsFilePath(), "MessReader", key, def);
}

// Colours are stored blue-green-red.
QColor BgrColour(int c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// A number of the settings within sane bounds; anything else is the default.
int BoundedSetting(const std::string &key, int def, int lo, int hi) {
    // The text is trimmed, then bounds are applied without clamping. With lo 0 and hi 4000, " 250
    // " gives 250, while "abc" and "5000" both give def.
    int v = StrToIntDef(Trim(ReaderSetting(key, IntToStr(def))), def);
    return v < lo || v > hi ? def : v;
}

// The HTML importer may ask for style sheets and pictures the markup names
// (a local file, a device): a mail is never allowed to make us read one.
class TNoResourceDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    // An empty variant means nothing is loaded, so a named picture or style sheet simply shows as
    // nothing.
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

// A line starting with '>' or '&' counts as a quote; an empty line never does.
bool IsQuoteLine(const QString &line) {
    return !line.isEmpty() && (line.startsWith(QLatin1Char('>')) || line.startsWith(QLatin1Char('&')));
}

// Splits on LF and drops one CR before each LF. "a\r\nb\n" gives "a","b" with no extra empty line
// at the end, "a\n\nb" keeps the empty middle line, and an empty text adds nothing.
void SplitLines(const std::string &text, TStringList &out) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t stop = end;
        // The stop > start test keeps an empty line ("\r" alone or nothing) from reaching before
        // its own start.
        if (stop > start && text[stop - 1] == '\r') --stop;
        out.Add(text.substr(start, stop - start));
        start = end + 1;
    }
}

}  // namespace

// ---- files and bodies ------------------------------------------------------------

std::unordered_set<std::string> ReadHiddenMessages() {
    // A missing file gives an empty set; each non-empty line is one identifier, and repeated lines
    // collapse into one.
    std::unordered_set<std::string> ids;
    std::string path = HiddenMessagesFile();
    if (!FileExists(path)) return ids;
    TStringList lines;
    SplitLines(ReadFileToString(path), lines);
    for (const std::string &l : lines)
        if (!l.empty()) ids.insert(l);
    return ids;
}

// Expects UTF-8 HTML, as ReaderBodyLines passes it after charset conversion, and returns its plain
// text as lines. Undo is off because the document is only read once.
TStringList HtmlTextLines(const std::string &Html) {
    TNoResourceDocument doc;
    doc.setUndoRedoEnabled(false);
    doc.setHtml(QString::fromUtf8(Html.data(), qsizetype(Html.size())));
    QString text = doc.toPlainText();
    // Pictures and other objects leave a replacement character behind.
    text.remove(QChar(QChar::ObjectReplacementCharacter));
    TStringList lines;
    SplitLines(text.toStdString(), lines);
    // The importer keeps no trailing empty paragraph worth showing.
    while (lines.Count() > 0 && Trim(lines[lines.Count() - 1]).empty()) lines.Delete(lines.Count() - 1);
    return lines;
}

// Picks the first non-attachment text part that is text/plain or has no type, else the first
// non-attachment text part of any type. For example, a message with text/html then text/plain
// parts shows the plain one, and one with only an HTML part shows that. With no text part, the
// message's own body is used.
TStringList ReaderBodyLines(TNetMessage &Message, bool UseDecode, bool ClearHTML) {
    // The part to show: plain text first, as a text reader would, else the
    // first text part of any kind; attachments never.
    const TNetText *chosen = nullptr;
    const TNetText *firstText = nullptr;
    for (int i = 0; i < Message.Parts.Count(); ++i) {
        TNetMessagePart &part = Message.Parts[i];
        if (part.PartKind() != pkText) continue;
        if (SameText(Trim(part.ContentDisposition), "attachment")) continue;
        auto *text = static_cast<const TNetText *>(&part);
        if (!firstText) firstText = text;
        std::string type = LowerCase(Trim(text->ContentType()));
        if (type.empty() || type == "text/plain") {
            chosen = text;
            break;
        }
    }
    // No plain part was found, so the first text part of any type, possibly none, is used.
    if (!chosen) chosen = firstText;

    std::string bytes, charset, type;
    // A chosen part whose body is only whitespace counts as absent: the whole message body is
    // shown, with the message's charset and type.
    if (chosen && !Trim(chosen->Body.Text()).empty()) {
        bytes = chosen->Body.Text();
        // The part's own charset wins; the message's charset is the fallback.
        charset = chosen->CharSet.empty() ? Message.CharSet : chosen->CharSet;
        type = LowerCase(chosen->ContentType());
    } else {
        bytes = Message.Body.Text();
        charset = Message.CharSet;
        type = LowerCase(Message.ContentType);
    }
    // Character-set names are compared without regard to case; without
    // decoding the bytes are shown as they are (UTF-8 where they are valid
    // UTF-8, one Windows-1252 character a byte elsewhere).
    std::string text = CharsetToUTF8(bytes, UseDecode ? charset : std::string());

    TStringList lines;
    std::string messageType = LowerCase(Message.ContentType);
    // When a part was chosen, only its type decides. Otherwise a message type of text/html or
    // multipart/related marks the body as HTML.
    bool html = Contains(type, "text/html") ||
                (!chosen && (Contains(messageType, "text/html") || Contains(messageType, "multipart/related")));
    // HTML is turned into text lines only when ClearHTML is on; otherwise the markup is shown as
    // raw lines.
    if (ClearHTML && html) return HtmlTextLines(text);
    SplitLines(text, lines);
    return lines;
}

// ---- the window ---------------------------------------------------------------------

TfrmMessBody::TfrmMessBody(QWidget *owner) : QDialog(owner) {
    setObjectName("frmMessBody");
    setWindowTitle("Tarnwick - Message reader.");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    // Only a first size; ShowMessageReader resizes the window from the saved settings before
    // showing it.
    resize(893, 637);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName("Splitter1");
    // Neither panel can be dragged down to nothing.
    Splitter1->setChildrenCollapsible(false);
    outer->addWidget(Splitter1);

    // ---- Panel1: toolbar, account name, list
    Panel1 = new QWidget(Splitter1);
    Panel1->setObjectName("Panel1");
    auto *p1 = new QVBoxLayout(Panel1);
    p1->setContentsMargins(2, 2, 2, 0);
    p1->setSpacing(2);
    auto *top = new QHBoxLayout;
    top->setSpacing(6);
    ToolBar1 = new QToolBar(Panel1);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setIconSize(QSize(40, 40));
    ToolBar1->setFloatable(false);
    ToolBar1->setMovable(false);
    // Makes a 40-pixel auto-raise tool button. The number picks a picture from ReaderToolImage;
    // MailListSelectItem later swaps ToolButton2 between pictures 4 and 5.
    auto button = [this](const char *name, const char *hint, int image) {
        auto *b = new QToolButton(ToolBar1);
        b->setObjectName(name);
        b->setToolTip(hint);
        b->setIcon(ReaderToolImage(image));
        b->setIconSize(QSize(40, 40));
        b->setAutoRaise(true);
        ToolBar1->addWidget(b);
        return b;
    };
    // These English hints are also the fallbacks ApplyLanguage passes when a translation is
    // missing.
    ToolButton1 = button("ToolButton1", "Reload messages", 0);
    ToolBar1->addSeparator();
    ToolButton4 = button("ToolButton4", "Delete message", 1);
    ToolButton8 = button("ToolButton8", "Add to black list", 2);
    ToolButton2 = button("ToolButton2", "Hide message from Tarnwick", 5);
    ToolBar1->addSeparator();
    ToolButton5 = button("ToolButton5", "Get WEB message body", 3);
    top->addWidget(ToolBar1);
    Label5 = new QLabel(Panel1);
    Label5->setObjectName("Label5");
    // Plain text, so an account name that contains markup shows literally.
    Label5->setTextFormat(Qt::PlainText);
    Label5->setAlignment(Qt::AlignCenter);
    QFont f5 = Label5->font();
    f5.setBold(true);
    f5.setPixelSize(16);
    Label5->setFont(f5);
    top->addWidget(Label5, 1);
    p1->addLayout(top);

    MailList = new QTreeWidget(Panel1);
    MailList->setObjectName("MailList");
    // Four columns; FormShow, FormDestroy and StyleRow all loop over the same four.
    MailList->setColumnCount(4);
    MailList->setHeaderLabels({"From", "Subject", "Date", "Size"});
    MailList->setRootIsDecorated(false);
    MailList->setUniformRowHeights(true);
    MailList->setSelectionMode(QAbstractItemView::SingleSelection);
    MailList->setSelectionBehavior(QAbstractItemView::SelectRows);
    MailList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MailList->setIconSize(QSize(16, 16));
    MailList->setAllColumnsShowFocus(true);
    // The last column does not stretch, so the saved widths stay as they are.
    MailList->header()->setStretchLastSection(false);
    MailList->setColumnWidth(0, 300);
    MailList->setColumnWidth(1, 300);
    MailList->setColumnWidth(2, 80);
    MailList->setColumnWidth(3, 60);
    p1->addWidget(MailList, 1);

    // ---- Panel2: sender and subject, body, bottom bar
    Panel2 = new QWidget(Splitter1);
    Panel2->setObjectName("Panel2");
    auto *p2 = new QVBoxLayout(Panel2);
    p2->setContentsMargins(2, 0, 2, 2);
    p2->setSpacing(2);
    Panel3 = new QWidget(Panel2);
    Panel3->setObjectName("Panel3");
    auto *g = new QGridLayout(Panel3);
    g->setContentsMargins(6, 4, 6, 4);
    g->setHorizontalSpacing(8);
    g->setVerticalSpacing(2);
    auto caption = [this](const char *name, const char *text) {
        auto *l = new QLabel(text, Panel3);
        l->setObjectName(name);
        l->setTextFormat(Qt::PlainText);
        StyleAsLink(l);
        return l;
    };
    auto value = [this](const char *name) {
        auto *l = new QLabel(Panel3);
        l->setObjectName(name);
        l->setTextFormat(Qt::PlainText);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        // An Ignored horizontal policy lets a long sender or subject be cut off instead of
        // widening the window.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        return l;
    };
    Label1 = caption("Label1", "From:");
    Label2 = caption("Label2", "Subject:");
    Label3 = value("Label3");
    Label4 = value("Label4");
    g->addWidget(Label1, 0, 0);
    g->addWidget(Label3, 0, 1);
    g->addWidget(Label2, 1, 0);
    g->addWidget(Label4, 1, 1);
    g->setColumnStretch(1, 1);
    p2->addWidget(Panel3);

    RichEdit1 = new QTextEdit(Panel2);
    RichEdit1->setObjectName("RichEdit1");
    RichEdit1->setReadOnly(true);
    // The body is plain text; ColourQuotes applies the only formatting, line by line.
    RichEdit1->setAcceptRichText(false);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setUndoRedoEnabled(false);
    p2->addWidget(RichEdit1, 1);

    Panel4 = new QWidget(Panel2);
    Panel4->setObjectName("Panel4");
    auto *p4 = new QHBoxLayout(Panel4);
    p4->setContentsMargins(0, 2, 0, 0);
    p4->setSpacing(6);
    StatusBar1 = new QWidget(Panel4);
    StatusBar1->setObjectName("StatusBar1");
    auto *sb = new QHBoxLayout(StatusBar1);
    sb->setContentsMargins(0, 0, 0, 0);
    sb->setSpacing(2);
    // StatusPanels[1] holds the SetStatus text and stretches; StatusPanels[0] has a fixed width.
    for (int i = 0; i < 2; ++i) {
        StatusPanels[i] = new QLabel(StatusBar1);
        StatusPanels[i]->setObjectName(i == 0 ? "StatusPanel0" : "StatusPanel1");
        StatusPanels[i]->setTextFormat(Qt::PlainText);
        StatusPanels[i]->setFrameShape(QFrame::StyledPanel);
        StatusPanels[i]->setFrameShadow(QFrame::Sunken);
        StatusPanels[i]->setMinimumHeight(22);
    }
    StatusPanels[0]->setFixedWidth(200);
    StatusPanels[1]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sb->addWidget(StatusPanels[0]);
    sb->addWidget(StatusPanels[1], 1);
    p4->addWidget(StatusBar1, 1);
    ProgressBar1 = new QProgressBar(Panel4);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setFixedWidth(150);
    ProgressBar1->setTextVisible(false);
    // Shown only while SetBusy(true) is in force.
    ProgressBar1->hide();
    p4->addWidget(ProgressBar1);
    BitBtn1 = new QPushButton("Close", Panel4);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setMinimumWidth(90);
    // Not an auto-default button, so Enter in the list is left to eventFilter, which fetches the
    // body, instead of pressing Close.
    BitBtn1->setAutoDefault(false);
    p4->addWidget(BitBtn1);
    p2->addWidget(Panel4);

    Splitter1->addWidget(Panel1);
    Splitter1->addWidget(Panel2);
    // Extra height goes to the body panel; the list panel keeps the size FormShow gives it.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);

    // ---- timers
    auto timer = [this](unsigned interval, bool enabled, void (TfrmMessBody::*handler)(), const char *name) {
        auto *t = new TTimer;
        t->setParent(this);
        t->SetInterval(interval);
        t->SetOnTimer([this, handler, name](QObject *) { Guarded(name, [this, handler] { (this->*handler)(); }); });
        t->SetEnabled(enabled);
        return t;
    };
    // Enabled at once, so the first load starts 200 ms after construction. LoadList turns it off,
    // and turns it back on while a cycle runs, so it retries every 200 ms.
    Timer1 = timer(200, true, &TfrmMessBody::Timer1Timer, "Timer1Timer");
    // FormCreate enables this when the AutoClose setting is on; it tests CloseTime once a second.
    Timer2 = timer(1000, false, &TfrmMessBody::Timer2Timer, "Timer2Timer");
    Timer3 = timer(500, false, &TfrmMessBody::Timer3Timer, "Timer3Timer");
    // -1 means no row yet: Timer3Timer adds one before each use, so its first fetch is row 0.
    Timer3->Tag = -1;

    // ---- handlers
    connect(ToolButton1, &QToolButton::clicked, this,
            [this] { Guarded("ToolButton1Click", [this] { ToolButton1Click(ToolButton1); }); });
    // The delete button shares ToolButton1Click, which tells delete from reload by the sender
    // pointer.
    connect(ToolButton4, &QToolButton::clicked, this,
            [this] { Guarded("ToolButton1Click", [this] { ToolButton1Click(ToolButton4); }); });
    // The hide button runs ToolButton7Click, which hides or shows the message depending on
    // ToolButton2Tag.
    connect(ToolButton2, &QToolButton::clicked, this,
            [this] { Guarded("ToolButton7Click", [this] { ToolButton7Click(); }); });
    connect(ToolButton5, &QToolButton::clicked, this,
            [this] { Guarded("ToolButton6Click", [this] { ToolButton6Click(); }); });
    connect(ToolButton8, &QToolButton::clicked, this,
            [this] { Guarded("ToolButton8Click", [this] { ToolButton8Click(); }); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { Guarded("BitBtn1Click", [this] { BitBtn1Click(); }); });
    connect(MailList, &QTreeWidget::currentItemChanged, this,
            [this] { Guarded("MailListSelectItem", [this] { MailListSelectItem(); }); });
    // A double click fetches the body, just like the body button and Enter.
    connect(MailList, &QTreeWidget::itemDoubleClicked, this,
            [this] { Guarded("ToolButton6Click", [this] { ToolButton6Click(); }); });

    // Every control tells of the user's presence (auto-close) and hands the
    // window its keys.
    setMouseTracking(true);
    installEventFilter(this);
    // Covers only the widgets that exist now, which are all built above. Mouse tracking makes
    // plain moves, without a pressed button, reach the filter.
    for (QWidget *w : findChildren<QWidget *>()) {
        w->setMouseTracking(true);
        w->installEventFilter(this);
    }

    // Runs last, because FormCreate needs Timer2 and RichEdit1.
    Guarded("FormCreate", [this] { FormCreate(); });
}

TfrmMessBody::~TfrmMessBody() {
    // Timers stop first, so no tick runs while the window is being destroyed. FormDestroy does
    // nothing if ShowMessageReader already called it, and nothing is allowed to throw out of the
    // destructor.
    for (TTimer *t : {Timer1, Timer2, Timer3}) t->SetEnabled(false);
    try {
        FormDestroy();
    } catch (...) {
    }
}

void TfrmMessBody::Guarded(const char *Where, const std::function<void()> &Work) {
    try {
        Work();
    } catch (const std::exception &e) {
        Report(e);
    } catch (...) {
        Report(Exception(std::string("Unexpected error in ") + Where));
    }
}

void TfrmMessBody::Report(const std::exception &e) {
    std::string text = e.what();
    // Only the first line is reported: "a\r\nb" gives "a", and a text without a line break is kept
    // whole.
    std::string first = text.substr(0, text.find_first_of("\r\n"));
    try {
        SetStatus(first);
        // The message is prefixed with the account name when there is one. Any failure while
        // reporting is swallowed, because Report runs inside catch blocks.
        if (FrmMain) FrmMain->ReportEvent(Account.Name.empty() ? first : Account.Name + ": " + first, 0, 5,
                                          TEventReporter::clRed);
    } catch (...) {
    }
}

void TfrmMessBody::FormCreate() {
    // Fresh forces the CloseTime setting to be read now, instead of reusing a value cached by an
    // earlier window.
    PushCloseTime(true);
    Timer2->SetEnabled(StrToBoolean(ReaderSetting("AutoClose", "True")));
    StrToFont(ReaderSetting("MessageFont", "MS Sans Serif,0,0,8,0"), MessageFont);
    StrToFont(ReaderSetting("QuotesFont", "MS Sans Serif,1,12632256,8,0"), QuotesFont);
    RichEdit1->setFont(FontToQFont(MessageFont));
    // The fonts' colours were chosen on the Options dialog's white samples.
    KeepLightPage(RichEdit1);
    // The font record carries its colour in blue-green-red order; the palette gives the editor
    // that colour.
    QPalette pal = RichEdit1->palette();
    pal.setColor(QPalette::Text, BgrColour(MessageFont.Color));
    RichEdit1->setPalette(pal);
}

void TfrmMessBody::FormShow() {
    // The same widths the constructor sets; they apply when no valid width is saved.
    int defaults[] = {300, 300, 80, 60};
    // Unless the user chose a width, the dates fit their column whatever
    // the font and the date format.
    QFont bold = MailList->font();
    bold.setBold(true);
    std::string sample = FormatDateTime(
        IniReadString(SettingsFilePath(), "Options", "ShowingTime", "tt    dd.mm.yyyy"), EncodeDate(2024, 12, 28) + 0.99);
    // The date column is made wide enough for the longest-looking sample date in bold, since
    // unread rows are bold, plus 16 pixels.
    defaults[2] = std::max(defaults[2], QFontMetrics(bold).horizontalAdvance(Q(sample)) + 16);
    for (int c = 0; c < 4; ++c)
        MailList->setColumnWidth(c, BoundedSetting(IntToStr(c) + "ColWidth", defaults[c], 0, 4000));
    int split = BoundedSetting("Splitt", 150, 60, 4000);
    int total = std::max(Splitter1->height(), height());
    // The top panel leaves at least 120 pixels below it. Saved 500 with a total of 600 gives
    // min(500, 480) = 480 and sizes {480, 120}; the default 150 with 637 gives {150, 487}.
    split = std::min(split, std::max(60, total - 120));
    Splitter1->setSizes({split, std::max(1, total - split)});
    ApplyLanguage();
}

void TfrmMessBody::ApplyLanguage() {
    // The current text is the fallback, so a missing translation keeps the English text.
    auto lang = [](const char *section, const char *key, const QString &current) {
        return Q(LangText(section, key, S(current)));
    };
    QTreeWidgetItem *h = MailList->headerItem();
    Label1->setText(lang("MainForm", "From", Label1->text()));
    h->setText(0, lang("MainForm", "From", h->text(0)));
    Label2->setText(lang("MainForm", "Subject", Label2->text()));
    h->setText(1, lang("MainForm", "Subject", h->text(1)));
    BitBtn1->setText(lang("Options", "Close", BitBtn1->text()));
    h->setText(2, lang("MessReader", "2Col", h->text(2)));
    h->setText(3, lang("MessReader", "3Col", h->text(3)));
    ToolButton1->setToolTip(lang("MessReader", "RelMess", ToolButton1->toolTip()));
    ToolButton4->setToolTip(lang("MessReader", "DelMess", ToolButton4->toolTip()));
    ToolButton8->setToolTip(lang("MessReader", "AddToBL", ToolButton8->toolTip()));
    ToolButton5->setToolTip(lang("MessReader", "GetBody", ToolButton5->toolTip()));
    ToolButton2->setToolTip(lang("MessReader", "Hide", ToolButton2->toolTip()));
}

// Runs once: ShowMessageReader calls it after the modal loop, and the destructor calls it again.
void TfrmMessBody::FormDestroy() {
    if (FDestroyed) return;
    FDestroyed = true;
    try {
        TMemIniFile ini(SettingsFilePath());
        ini.WriteString("MessReader", "Top", IntToStr(y()));
        ini.WriteString("MessReader", "Left", IntToStr(x()));
        ini.WriteString("MessReader", "Height", IntToStr(height()));
        ini.WriteString("MessReader", "Width", IntToStr(width()));
        for (int c = 0; c < 4; ++c)
            ini.WriteString("MessReader", IntToStr(c) + "ColWidth", IntToStr(MailList->columnWidth(c)));
        QList<int> sizes = Splitter1->sizes();
        // With no sizes to read, 150 is written, matching FormShow's default.
        ini.WriteString("MessReader", "Splitt", IntToStr(sizes.isEmpty() ? 150 : sizes[0]));
        ini.UpdateFile();
    } catch (const std::exception &e) {
        Report(e);
    }
    // The site's session ends with the window, unless a cycle works there now.
    try {
        // Does nothing for accounts that are not web-mail, when web-mail is unavailable, or while
        // a cycle runs.
        LogoutWeb();
    } catch (const std::exception &e) {
        Report(e);
    }
    // The list rows belong to MailList; only the entries are dropped here.
    Entries.clear();
}

// Installed on the dialog and all of its children, so every key passes here first. Escape closes
// from anywhere. Return, Enter and Delete act only when the list or its viewport has the focus,
// and returning true consumes the key.
bool TfrmMessBody::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::Wheel:
        PushCloseTime();
        break;
    case QEvent::KeyPress: {
        PushCloseTime();
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            Guarded("BitBtn1Click", [this] { BitBtn1Click(); });
            return true;
        }
        if (watched == MailList || watched == MailList->viewport()) {
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                Guarded("ToolButton6Click", [this] { ToolButton6Click(); });
                return true;
            }
            if (key->key() == Qt::Key_Delete) {
                Guarded("ToolButton1Click", [this] { ToolButton1Click(ToolButton4); });
                return true;
            }
        }
        break;
    }
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmMessBody::done(int r) {
    // Whatever closes the window stops the long loops at their next test.
    BitBtn1Tag = 1;
    for (TTimer *t : {Timer1, Timer2, Timer3}) t->SetEnabled(false);
    QDialog::done(r);
}

void TfrmMessBody::PushCloseTime(bool Fresh) {
    // These statics are shared by every reader window in the process, which is why FormCreate
    // passes Fresh.
    static TDateTime lastRead = 0;
    static int minutes = 3;
    // The test now < lastRead also rereads the setting after the clock goes backwards.
    TDateTime now = Now();
    // The setting is read again at most once a second, not at every move;
    // a new window reads it whatever the last one read.
    if (Fresh || now - lastRead > 1.0 / 86400 || now < lastRead) {
        lastRead = now;
        try {
            minutes = BoundedSetting("CloseTime", 3, 1, 100000);
        } catch (...) {
            minutes = 3;
        }
    }
    // One unit is 0.0007 day, about 60.5 seconds. The default of 3 puts CloseTime about 181
    // seconds ahead, and the setting is accepted from 1 to 100000.
    CloseTime = now + minutes * kCheckUnit;
}

void TfrmMessBody::Timer2Timer() {
    // close() ends in done(), which stops the timers.
    if (CloseTime <= Now()) close();
}

// Also stops when the main window is gone or the program is asked to exit.
bool TfrmMessBody::Stopping() const { return BitBtn1Tag == 1 || !FrmMain || FrmMain->ExitRequested(); }

bool TfrmMessBody::CycleInProgress() const {
    return FrmMain && (FrmMain->State.CycleRunning || FrmMain->State.CycleActive);
}

void TfrmMessBody::SetStatus(const std::string &Text) {
    StatusPanels[1]->setText(Q(Text));
    // A long reason is cut at the panel's edge: the whole of it on hover.
    StatusPanels[1]->setToolTip(Q(Text));
}
std::string TfrmMessBody::Status() const { return S(StatusPanels[1]->text()); }

void TfrmMessBody::SetBusy(bool Value) {
    // While Busy, LoadList, DeleteSelected, FetchBody and ToolButton8Click do nothing; this
    // matters because ProcessMessages lets clicks in during a load.
    Busy = Value;
    for (QWidget *w : std::initializer_list<QWidget *>{MailList, ToolBar1, RichEdit1, Panel3, Panel4, StatusBar1,
                                                       ProgressBar1}) {
        if (Value) w->setCursor(Qt::WaitCursor);
        else w->unsetCursor();
    }
    ProgressBar1->setVisible(Value);
}

void TfrmMessBody::ShowProgress(int Position, int Maximum) {
    // The maximum is kept at least 1 and the value is clamped into range: ShowProgress(1, 0) shows
    // 1 of 1.
    ProgressBar1->setMaximum(std::max(1, Maximum));
    ProgressBar1->setValue(std::clamp(Position, 0, std::max(1, Maximum)));
}

// ---- rows and entries -------------------------------------------------------------------

int TfrmMessBody::EntryIndex(int Row) const {
    // For POP3 and IMAP4, rows run newest first while Entries keep server order: with 5 rows, row
    // 0 is entry 4 and row 4 is entry 0. A web-mail row is its entry.
    int rows = MailList->topLevelItemCount();
    if (Row < 0 || Row >= rows) return -1;
    int k = Account.Kind == ckHTTP ? Row : rows - 1 - Row;
    return k >= 0 && k < int(Entries.size()) ? k : -1;
}

int TfrmMessBody::RowOfEntry(int Index) const {
    // The inverse of EntryIndex; it is checked against the row count only.
    int rows = MailList->topLevelItemCount();
    if (Index < 0 || Index >= rows) return -1;
    return Account.Kind == ckHTTP ? Index : rows - 1 - Index;
}

int TfrmMessBody::SelectedRow() const {
    QTreeWidgetItem *i = MailList->currentItem();
    return i ? MailList->indexOfTopLevelItem(i) : -1;
}

void TfrmMessBody::SelectRow(int Row) {
    QTreeWidgetItem *i = MailList->topLevelItem(Row);
    if (!i) return;
    MailList->setCurrentItem(i);
    MailList->scrollToItem(i);
}

void TfrmMessBody::StyleRow(QTreeWidgetItem &Item, const TReaderEntry &Entry) const {
    // A listed identifier gets row picture 1; an unread entry (Read == 0) shows bold in every
    // column.
    bool hidden = !Entry.MessageId.empty() && Hidden.count(Entry.MessageId) > 0;
    Item.setIcon(0, ReaderRowImage(hidden ? 1 : 0));
    QFont f = MailList->font();
    f.setBold(Entry.Read == 0);
    for (int c = 0; c < 4; ++c) Item.setFont(c, f);
}

void TfrmMessBody::UpdateRow(int Row) {
    QTreeWidgetItem *item = MailList->topLevelItem(Row);
    int k = EntryIndex(Row);
    if (!item || k < 0) return;
    StyleRow(*item, Entries[size_t(k)]);
}

void TfrmMessBody::FlushRows() {
    // Rows made by AddEntry wait here until they are added in a batch, so the list is laid out
    // once per batch.
    if (FPendingRows.empty()) return;
    QList<QTreeWidgetItem *> items;
    items.reserve(qsizetype(FPendingRows.size()));
    // Newest first at the top; web-mail rows keep the server's order.
    if (Account.Kind == ckHTTP) {
        for (QTreeWidgetItem *i : FPendingRows) items.append(i);
        MailList->addTopLevelItems(items);
    } else {
        // Entries arrive oldest first. Inserting each batch reversed at the top keeps the newest
        // at row 0: batch 1,2,3 gives rows 3,2,1, and a later batch 4,5 gives 5,4,3,2,1.
        for (auto i = FPendingRows.rbegin(); i != FPendingRows.rend(); ++i) items.append(*i);
        MailList->insertTopLevelItems(0, items);
    }
    FPendingRows.clear();
}

void TfrmMessBody::ClearBodyView() {
    RichEdit1->clear();
    Label3->clear();
    Label4->clear();
}

void TfrmMessBody::MailListSelectItem() {
    int row = SelectedRow();
    int k = EntryIndex(row);
    // With no entry selected the labels keep their last text.
    if (k < 0) return;
    const TReaderEntry &e = Entries[size_t(k)];
    ShowBody(k);
    Label3->setText(Q(e.Sender));
    Label4->setText(Q(e.Subject));
    bool hidden = !e.MessageId.empty() && Hidden.count(e.MessageId) > 0;
    // ToolButton7Click reads this value: 1 means the button will show the message again, 0 that it
    // will hide it.
    ToolButton2Tag = hidden ? 1 : 0;
    ToolButton2->setIcon(ReaderToolImage(hidden ? 4 : 5));
    ToolButton2->setToolTip(Q(hidden ? LangText("MessReader", "UnHide", "Show message in Tarnwick")
                                     : LangText("MessReader", "Hide", "Hide message from Tarnwick")));
    // A message without an identifier cannot be told from another one.
    ToolButton2->setEnabled(!e.MessageId.empty());
}

void TfrmMessBody::ShowBody(int EntryIndex) {
    // Cleared even for an invalid index; an entry whose body has not been fetched shows empty.
    RichEdit1->clear();
    if (EntryIndex < 0 || EntryIndex >= int(Entries.size())) return;
    RichEdit1->setPlainText(Q(Entries[size_t(EntryIndex)].Body.Text()));
    ColourQuotes();
}

void TfrmMessBody::ColourQuotes() {
    // Reads the text back from the editor and rebuilds it one block per line, each with the quote
    // or the normal format. Trailing empty lines are dropped.
    QStringList lines = RichEdit1->toPlainText().split(QLatin1Char('\n'));
    // setPlainText of CR LF text leaves the CRs at the line ends.
    for (QString &l : lines)
        if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    RichEdit1->clear();
    QTextCharFormat base;
    base.setFont(FontToQFont(MessageFont));
    base.setForeground(BgrColour(MessageFont.Color));
    QTextCharFormat quote = base;
    quote.setForeground(BgrColour(QuotesFont.Color));
    // A quote font size of 0 or below falls back to the message font's size.
    quote.setFontPointSize(QuotesFont.Size > 0 ? QuotesFont.Size : MessageFont.Size);
    QTextCursor c(RichEdit1->document());
    // One edit block, so the document is laid out once rather than once per line.
    c.beginEditBlock();
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0) c.insertBlock();
        c.insertText(lines[i], IsQuoteLine(lines[i]) ? quote : base);
    }
    c.endEditBlock();
    RichEdit1->moveCursor(QTextCursor::Start);
}

// ---- server work ------------------------------------------------------------------------

TMailboxAccount TfrmMessBody::SessionAccount() const {
    // A copy of Account with two reader-specific settings changed; Account itself stays unchanged.
    TMailboxAccount a = Account;
    a.AllWebMessages = StrToBoolean(ReaderSetting("ShowReaded", "True"));
    // The site's log-in lasts until the window closes.
    a.KeepWebLogin = true;
    return a;
}

std::unique_ptr<TMailboxSession> TfrmMessBody::CreateSession() const {
    auto session = TMailboxSession::Create(FrmMain->MailboxClients(), SessionAccount());
    // Thrown when no session can be made for this account, for example when web-mail is
    // unavailable. The callers pass it on through their outer catch.
    if (!session) throw Exception(WebMailUnavailableText);
    return session;
}

// Close failures are swallowed. A positive ErrorNumber is logged to the main window, while 0, as
// FetchBody passes, stays silent.
bool TfrmMessBody::CloseSession(TMailboxSession &Session, bool Undo, int ErrorNumber) {
    try {
        Session.Close(Undo);
        return true;
    } catch (const std::exception &) {
        if (ErrorNumber > 0 && FrmMain)
            FrmMain->ReportEvent("Error: #" + IntToStr(ErrorNumber), 0, 5, TEventReporter::clRed);
        return false;
    }
}

// Rebuilds what the server call needs from the entry; the seen flag is not carried over.
TMailboxItem TfrmMessBody::ListedItem(const TReaderEntry &Entry) const {
    TMailboxItem item;
    item.Number = Entry.Number;
    item.Uid = Entry.Uid;
    item.Size = Entry.Size;
    item.MessageId = Entry.MessageId;
    return item;
}

// Makes the entry and its list row for one fetched header. Body and, for POP3, the read state come
// from the earlier entry with the same identifier, if any.
void TfrmMessBody::AddEntry(const TMailboxItem &Item, TNetMessage &Message,
                            std::unordered_map<std::string, TReaderEntry> &Before) {
    TReaderEntry e;
    e.Number = Item.Number;
    e.Sender = Message.From().Text();
    e.Address = Message.From().Address;
    e.Subject = Message.Subject;
    // A subject that starts with '=' goes through StripQPrefix.
    if (!e.Subject.empty() && e.Subject[0] == '=') e.Subject = StripQPrefix(e.Subject);
    e.MessageId = Message.MessageId();
    e.Uid = Item.Uid;
    e.Size = Item.Size;
    // IMAP4 and web-mail report a seen flag; POP3 has none, so its read state comes only from an
    // earlier entry.
    if (Account.Kind != ckPOP3) e.Read = Item.Seen ? 1 : 0;
    // An entry without an identifier always starts fresh. When several earlier entries shared an
    // identifier, only the first one kept in Before is found.
    auto old = e.MessageId.empty() ? Before.end() : Before.find(e.MessageId);
    if (old != Before.end()) {
        if (Account.Kind == ckPOP3) e.Read = old->second.Read;
        e.Body = old->second.Body;
    }
    auto *item = new QTreeWidgetItem;
    item->setText(0, Q(e.Sender));
    item->setText(1, Q(e.Subject));
    // A zero date leaves the column blank, as a negative size does for the size column.
    item->setText(2, Message.Date == 0 ? QString() : Q(FormatDateTime(FDateFormat, Message.Date)));
    item->setText(3, Item.Size >= 0 ? Q(IntToStr(Item.Size)) : QString());
    item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    StyleRow(*item, e);
    Entries.push_back(std::move(e));
    // The row shows only after the next FlushRows.
    FPendingRows.push_back(item);
}

// A load takes whatever account the main window shows at that moment, and
// a cycle or the browsing may have moved it on since the reader opened: a
// protected account is listed only when the reader was opened for it.
bool TfrmMessBody::MayLoadShownAccount() {
    if (!FrmMain) return true;
    const TAccountArray &accounts = FrmMain->State.Accounts;
    int index = accounts.ShownIndex;
    // Allowed when there is no valid shown account, when it is the one the reader opened for, or
    // when it is not protected.
    if (index == GOpenedAccount || index < 0 || index >= accounts.Count() || !accounts[index].Protected)
        return true;
    // Timer1 stops retrying; a reload by the button checks again.
    Timer1->SetEnabled(false);
    SetStatus(kOtherProtected);
    return false;
}

void TfrmMessBody::Timer1Timer() {
    if (MayLoadShownAccount()) LoadList();
}

void TfrmMessBody::ToolButton1Click(QObject *Sender) {
    if (Sender == ToolButton4) DeleteSelected();
    else if (MayLoadShownAccount()) LoadList();
}

void TfrmMessBody::LoadList() {
    // The cycle owns the clients: Timer1 is armed so the load retries every 200 ms until the cycle
    // ends.
    if (CycleInProgress()) {
        SetStatus(kChecking);
        Timer1->SetEnabled(true);
        return;
    }
    SetStatus("");
    Timer1->SetEnabled(false);
    // Timer1 is already off, so a load refused while Busy is not retried.
    if (Busy || !FrmMain) return;
    TAccountArray &accounts = FrmMain->State.Accounts;
    int index = accounts.ShownIndex;
    if (index < 0 || index >= accounts.Count()) return;
    SetBusy(true);
    // However the load ends, even before the server is reached (an
    // unreadable file), the window is usable again afterwards.
    struct TBusyEnd {
        TfrmMessBody *F;
        ~TBusyEnd() { F->SetBusy(false); }
    } busyEnd{this};
    const Tiedot &t = accounts[index];
    // Later deletes and fetches use this Account, not whatever account the main window shows by
    // then.
    Account = TReaderAccount{MailboxAccountOf(t), index};
    Label5->setText(Q(Account.Name));
    // With no host, only the name changes; the old list stays.
    if (Account.Host.empty()) return;
    // The background fetch stops; it restarts after a load that succeeds, if GetBodys is on.
    Timer3->SetEnabled(false);
    Timer3->Tag = -1;

    // What this window learnt of a message before (its body, that it was
    // read) stays with the message, found again by its identifier.
    std::unordered_map<std::string, TReaderEntry> before;
    // Entries are moved out before being cleared, so bodies survive into the new entries through
    // AddEntry.
    for (TReaderEntry &e : Entries)
        if (!e.MessageId.empty()) before.emplace(e.MessageId, std::move(e));
    Entries.clear();
    MailList->clear();
    ClearBodyView();
    Hidden = ReadHiddenMessages();
    // A placeholder until Open gives the message count.
    ShowProgress(1, 30);

    // Every message with its header and size, as the cycle reads them; a
    // message whose header cannot be fetched is left out.
    FDateFormat = IniReadString(SettingsFilePath(), "Options", "ShowingTime", "tt    dd.mm.yyyy");
    std::exception_ptr failure;
    try {
        auto session = CreateSession();
        try {
            const int count = session->Open();
            ShowProgress(1, count);
            QElapsedTimer pump;
            pump.start();
            TMailboxWalk walk;
            walk.WithSizes = true;
            walk.WithUids = true;
            walk.Stopping = [this] { return Stopping(); };
            // Called once per message with its header. The rows are flushed before
            // ProcessMessages, so rows and Entries match whenever events run.
            walk.Arrived = [&](TMailboxItem &item, TNetMessage &m) {
                AddEntry(item, m, before);
                // The window gets its events every few milliseconds, not
                // after every message (each visit lays the list out anew).
                if (pump.elapsed() >= 25 || item.Number == count) {
                    FlushRows();
                    ShowProgress(item.Number, count);
                    FrmMain->ProcessMessages();
                    pump.restart();
                }
                return mvKeep;
            };
            walk.Handle = [](TMailboxItem &) {};
            session->Walk(count, walk);
        } catch (const EMailboxLoginFailed &) {
            if (!Stopping()) SetStatus(kWebLoginFailed);
        } catch (...) {
            failure = std::current_exception();
        }
        // The listing closes with Undo true, the delete and fetch with false. A failed close logs
        // its error number but does not fail the load.
        CloseSession(*session, true, 6051);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    FlushRows();
    // Selecting row 0 fires currentItemChanged, so MailListSelectItem shows that entry.
    if (MailList->topLevelItemCount() > 0) {
        SelectRow(0);
        MailList->setFocus();
    } else {
        ClearBodyView();
    }
    ShowProgress(10, 10);
    // The list is usable again before the failure is rethrown to Guarded; the background fetch
    // does not start after a failure.
    SetBusy(false);
    if (failure) std::rethrow_exception(failure);
    // GetBodys is off by default, so bodies are fetched only on demand unless it is set.
    if (!Stopping() && StrToBoolean(ReaderSetting("GetBodys", "False"))) {
        Timer3->Tag = -1;
        Timer3->SetEnabled(true);
    }
}

bool TfrmMessBody::DeleteOnServer(int EntryIndex) {
    if (CycleInProgress()) {
        SetStatus(kChecking);
        return false;
    }
    if (EntryIndex < 0 || EntryIndex >= int(Entries.size())) return false;
    // A copy, so later changes to Entries do not affect the values sent to the server.
    const TReaderEntry e = Entries[size_t(EntryIndex)];
    // Without an identifier the fresh look proves nothing: two messages
    // without one would compare equal.
    if (e.MessageId.empty()) {
        SetStatus(kCannotDelete);
        return false;
    }
    bool result = false;
    std::exception_ptr failure;
    // Created outside the try, so a failure here goes straight to the caller, whose busy guard
    // still runs.
    auto session = CreateSession();
    const TMailboxItem item = ListedItem(e);
    try {
        session->Resume();
        if (!Stopping()) {
            result = session->DeleteMessage(item);
            if (!result && !Stopping()) SetStatus(kCannotDelete);
        }
    } catch (const EMailboxLoginFailed &) {
        if (!Stopping()) SetStatus(kWebLoginFailed);
    } catch (...) {
        failure = std::current_exception();
    }
    // The session closes before DeletionOutcome is asked.
    CloseSession(*session, false, 6054);
    // A POP3 deletion happens at QUIT: only a QUIT answered +OK made it.
    if (result && session->DeletionOutcome(item) != doFinal) {
        result = false;
        if (!failure) SetStatus(kCannotDelete);
    }
    if (failure) std::rethrow_exception(failure);
    return result;
}

void TfrmMessBody::DeleteSelected() {
    int row = SelectedRow();
    if (Busy || EntryIndex(row) < 0) return;
    bool next = false;
    {
        SetBusy(true);
        // The guard ends busy state when the block ends, before ToolButton6Click, which would do
        // nothing while Busy.
        struct TBusyEnd {
            TfrmMessBody *F;
            ~TBusyEnd() {
                F->ShowProgress(5, 5);
                F->SetBusy(false);
            }
        } busyEnd{this};
        ShowProgress(1, 5);
        int k = EntryIndex(row);
        // A failed delete leaves the list and Entries as they were.
        if (!DeleteOnServer(k)) return;
        ShowProgress(4, 5);
        try {
            const int number = Entries[size_t(k)].Number;
            // Deleting number 3 of 5 makes numbers 4 and 5 into 3 and 4; an entry number of 0
            // renumbers nothing.
            Entries.erase(Entries.begin() + k);
            // The server numbers the later messages one lower now (POP3 after
            // its QUIT, IMAP4 after the expunge, a web-mail list at once).
            for (TReaderEntry &e : Entries)
                if (number > 0 && e.Number > number) --e.Number;
        } catch (...) {
            FrmMain->ReportEvent("Error: #6055", 0, 5, TEventReporter::clRed);
            return;
        }
        MailListTag = row;
        // Removing the row and its entry together keeps the row mapping valid. For the reversed
        // lists, rows above move to entry k-1 and rows below keep theirs, which again matches
        // rows-1-row.
        delete MailList->takeTopLevelItem(row);
        int rows = MailList->topLevelItemCount();
        if (rows == 0) {
            ClearBodyView();
            return;
        }
        // The row that moved up takes the same place; deleting the last of 5 rows selects row 3 of
        // the 4 left.
        int at = MailListTag < rows ? MailListTag : rows - 1;
        SelectRow(at < 0 ? 0 : at);
        // Updates the labels and the hide button for the new selection.
        MailListSelectItem();
        next = true;
    }
    // The row that took its place shows its body as the body button shows it.
    if (next) ToolButton6Click();
}

// Adds the identifier as one line when it is not already an exact line. The whole file is
// rewritten atomically with mode 0600. Returns false for an empty identifier or one already
// listed.
bool TfrmMessBody::HideMessage(const std::string &MessageId) {
    if (MessageId.empty()) return false;
    std::string path = HiddenMessagesFile();
    TStringList lines;
    if (FileExists(path)) SplitLines(ReadFileToString(path), lines);
    if (lines.IndexOf(MessageId) >= 0) return false;
    lines.Add(MessageId);
    std::string text;
    for (const std::string &l : lines) text += l + "\n";
    WriteFileAtomic(path, text, 0600);
    return true;
}

// Removes only the first line equal to the identifier and rewrites the file; returns false when
// there is nothing to remove.
bool TfrmMessBody::UnhideMessage(const std::string &MessageId) {
    std::string path = HiddenMessagesFile();
    if (MessageId.empty() || !FileExists(path)) return false;
    TStringList lines;
    SplitLines(ReadFileToString(path), lines);
    int at = lines.IndexOf(MessageId);
    if (at < 0) return false;
    lines.Delete(at);
    std::string text;
    for (const std::string &l : lines) text += l + "\n";
    WriteFileAtomic(path, text, 0600);
    return true;
}

void TfrmMessBody::ToolButton7Click() {
    int row = SelectedRow();
    int k = EntryIndex(row);
    if (k < 0) return;
    std::string id = Entries[size_t(k)].MessageId;
    if (id.empty()) return;
    bool changed = ToolButton2Tag == 1 ? UnhideMessage(id) : HideMessage(id);
    // Rereading the file keeps Hidden equal to it even when nothing changed.
    Hidden = ReadHiddenMessages();
    (void)changed;
    // Every row of that identifier follows the file.
    for (int r = 0; r < MailList->topLevelItemCount(); ++r) {
        // Every row with this identifier gets its picture redrawn, not only the selected one.
        int e = EntryIndex(r);
        if (e >= 0 && Entries[size_t(e)].MessageId == id) UpdateRow(r);
    }
    // Refreshes the hide button's picture, hint and ToolButton2Tag.
    MailListSelectItem();
}

void TfrmMessBody::ToolButton8Click() {
    // Only one add-sender dialog at a time, and none during a load or a fetch.
    if (Busy || AddSenderDialogOpen()) return;
    int k = EntryIndex(SelectedRow());
    std::string sender;
    // The address is preferred, then the display text; with no selection the dialog opens with an
    // empty sender.
    if (k >= 0) sender = Entries[size_t(k)].Address.empty() ? Entries[size_t(k)].Sender : Entries[size_t(k)].Address;
    ShowAddSenderToRule(ProgramCorner().x(), ProgramCorner().y(), sender);
}

void TfrmMessBody::BitBtn1Click() {
    BitBtn1Tag = 1;
    close();
}

void TfrmMessBody::ToolButton6Click() {
    if (CycleInProgress()) {
        SetStatus(kChecking);
        return;
    }
    int row = SelectedRow();
    int k = EntryIndex(row);
    if (k < 0 || Busy) return;
    // The body is shown only if the same row is still selected when the fetch ends.
    if (FetchBody(k) && SelectedRow() == row) ShowBody(k);
    MailList->setFocus();
}

bool TfrmMessBody::FetchBody(int EntryIndex) {
    if (Busy || EntryIndex < 0 || EntryIndex >= int(Entries.size())) return false;
    // The clients belong to a running cycle (a background fetch asks too).
    if (CycleInProgress()) {
        SetStatus(kChecking);
        return false;
    }
    SetBusy(true);
    ShowProgress(1, 3);
    bool ok = false;
    std::exception_ptr failure;
    try {
        auto session = CreateSession();
        try {
            session->Resume();
            ShowProgress(2, 3);
            const TReaderEntry e = Entries[size_t(EntryIndex)];
            auto msg = NetCreateNoOwner<TNetMessage>();
            // A stop before the read fetches nothing. After the read, the entry must still exist
            // with the same identifier; otherwise the message is reported as gone.
            if (Stopping()) {
                // closing: nothing is fetched
            } else if (session->ReadMessage(ListedItem(e), *msg) && EntryIndex < int(Entries.size()) &&
                       Entries[size_t(EntryIndex)].MessageId == e.MessageId) {
                ExtractBody(*msg, EntryIndex);
                // Marks the entry read, so UpdateRow below drops its bold.
                Entries[size_t(EntryIndex)].Read = 1;
                ok = true;
            } else if (!Stopping()) {
                SetStatus(kMessageGone);
            }
        } catch (const EMailboxLoginFailed &) {
            if (!Stopping()) SetStatus(kWebLoginFailed);
        } catch (const EMailboxBodyUnreadable &e) {
            // Said; the next message, of a background fetch too, is still
            // read. A reason that stands for every message (the script lacks
            // a key) goes into the log once.
            if (Stopping()) {
            } else if (LastBodyTrouble == e.what()) {
                // A reason already logged is only shown in the status; a new one goes to Report
                // and is remembered.
                SetStatus(e.what());
            } else {
                LastBodyTrouble = e.what();
                Report(e);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // Error number 0: a failed close here is not logged.
        CloseSession(*session, false, 0);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    ShowProgress(3, 3);
    SetBusy(false);
    // The row is redrawn after busy ends, in whatever row the entry now occupies.
    if (ok) UpdateRow(RowOfEntry(EntryIndex));
    if (failure) std::rethrow_exception(failure);
    return ok;
}

void TfrmMessBody::ExtractBody(TNetMessage &Message, int EntryIndex) {
    if (EntryIndex < 0 || EntryIndex >= int(Entries.size())) return;
    // A web-mail page gives its body as lines of text already.
    if (Account.Kind == ckHTTP) {
        TStringList &body = Entries[size_t(EntryIndex)].Body;
        body.Clear();
        for (const std::string &line : Message.Body) body.Add(line);
        return;
    }
    Entries[size_t(EntryIndex)].Body =
        ReaderBodyLines(Message, StrToBoolean(ReaderSetting("UseDecode", "True")),
                        StrToBoolean(ReaderSetting("ClearHTML", "True")));
}

void TfrmMessBody::Timer3Timer() {
    // Turned off while a fetch runs, so ticks cannot stack; it is turned on again only at the end,
    // unless stopping, giving 500 ms between fetches.
    Timer3->SetEnabled(false);
    if (Stopping()) return;
    Timer3->Tag = Timer3->Tag + 1;
    // Tag walks rows 0, 1, 2 and so on. Past the last row it returns to -1 and the timer stays
    // off.
    if (Timer3->Tag >= MailList->topLevelItemCount()) {
        Timer3->Tag = -1;
        return;
    }
    int row = Timer3->Tag;
    int k = EntryIndex(row);
    // A body already here needs no second trip.
    if (k >= 0 && Entries[size_t(k)].Body.Count() == 0) {
        bool ok = false;
        try {
            ok = FetchBody(k);
        } catch (...) {
            // A server that fails one fetch would fail them all: stop here.
            Timer3->Tag = -1;
            // The timer is already off; the failure is rethrown to Guarded for reporting.
            throw;
        }
        if (ok && SelectedRow() == row) ShowBody(k);
    }
    MailList->setFocus();
    if (!Stopping()) Timer3->SetEnabled(true);
}

void TfrmMessBody::LogoutWeb() {
    if (Account.Kind != ckHTTP || !WebMailAvailable() || CycleInProgress()) return;
    TWebRouteUse use;
    WebMailCalls().WebHostLogout();
}

// ---- opening ---------------------------------------------------------------------------------

bool MessageReaderOpen() { return GReaderOpen; }

// Opens at most one reader, only while the main window exists, and blocks until it closes.
void ShowMessageReader(int X, int Y) {
    if (GReaderOpen || !FrmMain) return;
    GReaderOpen = true;
    // The account shown at opening; MayLoadShownAccount lets only this one be listed when it is
    // protected.
    GOpenedAccount = FrmMain->State.Accounts.ShownIndex;
    // Clears both globals on every exit, exceptions included.
    struct TOpenReset {
        ~TOpenReset() {
            GReaderOpen = false;
            GOpenedAccount = -1;
        }
    } openReset;
    TfrmMessBody form(nullptr);
    const QRect area = WorkAreaAt(QPoint(X - 1, Y - 1));
    // Limits come from the work area: a saved height of 900 on a 768-pixel area is out of range,
    // so 600 is used.
    int h = BoundedSetting("Height", 600, 200, std::max(200, area.height()));
    int w = BoundedSetting("Width", 800, 300, std::max(300, area.width()));
    form.resize(w, h);
    // Column widths and the splitter are set from the new size before the window is placed.
    form.FormShow();
    // The status bar and the Close button stay above the panel, wherever
    // the caller reckoned the corner to be; a size saved as large as the
    // work area is made smaller, as it leaves the frame no room.
    PlaceWindow(form, QPoint(X, Y));
    ShowModal(form);
    // Saves the size and columns after the modal loop; the destructor's later call then does
    // nothing.
    form.FormDestroy();
}
