// The account list and the account page of the Options dialog. They edit
// the dialog's working copy; nothing reaches the main window or the settings
// file before OK.
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>

#include "settings/ColorNames.h"
#include "dialogs/DialogSeam.h"
#include "mainwindow/FrmMain.h"
#include "settings/HostData.h"
#include "NetSSLOpenSSLHeaders.h"
#include "settings/ProgramPaths.h"
#include "asetukset.h"
#include "settings/unDecodes.h"
#include "dialogs/unFrmGetText.h"
#include "settings/unLanguage.h"
#include "settings/unRules.h"
#include "dialogs/unitMessages.h"

namespace {

// Account names and skin names are kept as the raw bytes read. Text that is valid UTF-8 is shown
// as it is, and anything else is read as Windows-1252. Comparisons against what a control shows
// therefore go through this function too.
QString Shown(const std::string &raw) {
    return QString::fromStdString(IsValidUtf8(raw) ? raw : Cp1252ToUtf8(raw));
}

// The colour is packed blue-green-red, with red in the low byte. For example, 0x008000 gives red
// 0x00, green 0x80 and blue 0x00, which is the default green.
QColor BgrColour(int bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// This is the inverse of BgrColour. For any value from 0 to 0xFFFFFF, ColourBgr(BgrColour(x))
// gives x back.
int ColourBgr(const QColor &c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }

}  // namespace

// ---- the working copy --------------------------------------------------------------------

void TFormAsetukset::NewWorkingAccount() {
    // A new record starts as POP3's usual port 110, a green colour, the INBOX folder, and not
    // enabled.
    Tiedot t;
    t.Port = 110;
    t.OwnColor = "clGreen";
    t.Inbox = "INBOX";
    t.Enabled = false;
    Work.push_back(std::move(t));
}

void TFormAsetukset::DropLastWorkingAccount() {
    // Dropping from an empty working copy does nothing.
    if (!Work.empty()) Work.pop_back();
}

void TFormAsetukset::DeleteWorkingAccount(int Index) {
    // An index outside the working copy is ignored without a message.
    if (Index < 0 || Index > LastWorkingIndex()) return;
    Work.erase(Work.begin() + Index);
}

void TFormAsetukset::MoveWorkingAccount(int From, int To) {
    // Out-of-range or equal indices leave the order as it is.
    if (From < 0 || To < 0 || From > LastWorkingIndex() || To > LastWorkingIndex() || From == To) return;
    // The account moves to To and the ones between shift by one. Moving 1 to 3 in [A,B,C,D] gives
    // [A,C,D,B]. Moving 3 to 1 gives [A,D,B,C].
    if (From < To) std::rotate(Work.begin() + From, Work.begin() + From + 1, Work.begin() + To + 1);
    else std::rotate(Work.begin() + To, Work.begin() + From, Work.begin() + From + 1);
}

bool TFormAsetukset::AccountNameTaken(const std::string &Name, int Except) {
    // The rules name accounts by their exact bytes: two accounts of one
    // name would share every rule.
    for (int i = 0; i <= LastWorkingIndex(); ++i) {
        // Except -1, as adding uses, checks every account. Renaming passes its own index, so
        // keeping one's own name is no clash. The comparison is byte for byte, so names that
        // differ only in case both pass. Only the first match is reported.
        if (i == Except || Work[size_t(i)].Name != Name) continue;
        QPoint corner = MessageCorner();
        ShowMessageWindow(LangText("Messages", "50", "Warning"),
                          LangText("Options", "AccountExists", "An account with this name already exists."), "",
                          corner.x(), corner.y(), 0);
        return true;
    }
    return false;
}

bool TFormAsetukset::RulesFollowAccounts() {
    // Without the main window there are no accounts to compare with, so OK may go ahead.
    if (!FrmMain) return true;
    // Each working record is the account of its serial (none for one
    // added), wherever it stands now.
    const std::vector<Tiedot> &main = FrmMain->State.Accounts.Items;
    // before holds the main window's names in their order. after gives each working record its new
    // name and the index it had in that list. For main [A(s1), B(s2)] and Work [B2(s2), new C],
    // after is [{B2,1}, {C,-1}].
    std::vector<std::string> before;
    for (const Tiedot &t : main) before.push_back(t.Name);
    std::vector<TAccountAfter> after;
    for (const Tiedot &w : Work) {
        int from = -1;
        // The search stops at the first record with the same serial.
        for (size_t k = 0; k < main.size() && from < 0; ++k)
            if (main[k].Serial == w.Serial) from = int(k);
        after.push_back(TAccountAfter{w.Name, from});
    }
    try {
        KeepRulesOnTheirAccounts(RulesFolder(), before, after);
        return true;
    } catch (const std::exception &e) {
        // The rule's file name without its folder: the window is small.
        const std::string why = StringReplaceAll(e.what(), IncludeTrailingPathDelimiter(RulesFolder()), "");
        QPoint corner = MessageCorner();
        ShowMessageWindow(LangText("Messages", "50", "Warning"),
                          LangText("Options", "RulesNotRenamed",
                                   "The rules could not be changed to the accounts' new names, so nothing was saved:") +
                              "\r\n" + why,
                          "", corner.x(), corner.y(), 0);
        // False tells OK not to take the working copy.
        return false;
    }
}

// ---- account list ---------------------------------------------------------------------------

void TFormAsetukset::Button2Click() {
    // A cancelled or blank answer adds nothing. The new record, its last tree node under the root,
    // and its ticked list line keep tree child i, list line i and Work[i] the same account.
    std::string name = Trim(ShowTextInputDialog(LangMessage(52), LangText("Options", "Account", "Account"), "",
                                                x(), y(), false));
    if (name.empty() || AccountNameTaken(name, -1)) return;
    NewWorkingAccount();
    Work.back().Name = name;
    auto *node = new QTreeWidgetItem(FRoot, QStringList(Shown(name)));
    lbAccounts->AddLine(name, true);
    TreeView1->expandItem(FRoot);
    FitTreeWidth();
    SelectNode(node);
}

void TFormAsetukset::Button4Click() {
    int i = lbAccounts->ItemIndex();
    if (i < 0 || i > LastWorkingIndex()) return;
    const std::string old = Work[size_t(i)].Name;
    // The dialog is offered the shown form of the name. An answer equal to it is taken as
    // unchanged, so a name stored in Windows-1252 bytes is not rewritten as UTF-8.
    const std::string oldShown = Shown(old).toStdString();
    std::string name = Trim(ShowTextInputDialog(LangMessage(53), LangText("Options", "Account", "Account"),
                                                oldShown, x(), y(), false));
    if (name.empty() || name == oldShown) return;  // an unchanged name keeps its bytes
    if (AccountNameTaken(name, i)) return;
    Work[size_t(i)].Name = name;
    lbAccounts->SetLine(i, name);
    // Tree child i is the node of working account i.
    if (QTreeWidgetItem *node = FRoot->child(i)) node->setText(0, Shown(name));
    FitTreeWidth();
}

void TFormAsetukset::Button3Click() {
    int i = lbAccounts->ItemIndex();
    if (i < 0 || i > LastWorkingIndex()) return;
    // FBuilding is set while the node is taken out. Any selection change this causes then switches
    // no page while Work still holds the account. The record and the list line are removed
    // afterwards.
    FBuilding = true;
    delete FRoot->takeChild(i);
    FBuilding = false;
    DeleteWorkingAccount(i);
    delete lbAccounts->takeItem(i);
}

void TFormAsetukset::Label50Click(bool Check) {
    // The same handler serves both labels: true ticks every line and false clears every tick.
    for (int i = 0; i < lbAccounts->Count(); ++i) lbAccounts->SetChecked(i, Check);
}

void TFormAsetukset::lbAccountsDblClick() {
    int i = lbAccounts->ItemIndex();
    // List line i and tree child i are the same account, so a double click opens its page.
    if (i >= 0 && i < FRoot->childCount()) SelectNode(FRoot->child(i));
}

// The drop reads this row as the line being dragged.
void TFormAsetukset::lbAccountsMouseDown(int Row) { DragSource = Row; }

void TFormAsetukset::lbAccountsDragDrop(int Target) {
    int source = DragSource;
    // Any index outside the list or the working copy, or a drop onto the same line, leaves
    // everything as it was.
    if (source < 0 || Target < 0 || source >= lbAccounts->Count() || Target >= lbAccounts->Count() ||
        source > LastWorkingIndex() || Target > LastWorkingIndex() || source == Target)
        return;
    // The list line moves with its tick, and Work is rotated the same way. The tree nodes stay in
    // place but take the list's texts in order. Dragging 0 onto 2 in [A,B,C] leaves list, Work and
    // tree as [B,C,A].
    QListWidgetItem *line = lbAccounts->takeItem(source);
    lbAccounts->insertItem(Target, line);
    lbAccounts->SetItemIndex(Target);
    MoveWorkingAccount(source, Target);
    for (int k = 0; k < FRoot->childCount() && k < lbAccounts->Count(); ++k)
        FRoot->child(k)->setText(0, lbAccounts->item(k)->text());
    // A later drop without a new mouse-down moves the line from where it now stands.
    DragSource = Target;
}

// ---- account page ----------------------------------------------------------------------------

bool TFormAsetukset::ParsePort(const std::string &Text, int &Port) {
    int v = 0;
    // Blanks around the number are allowed. " 995 " gives 995, while "70000" or "" return false
    // and leave Port untouched.
    if (!TryStrToInt(Trim(Text), v) || v < 0 || v > 65535) return false;
    Port = v;
    return true;
}

void TFormAsetukset::ShowAccount(int Index) {
    if (Index < 0 || Index > LastWorkingIndex()) return;
    const Tiedot t = Work[size_t(Index)];  // a copy: the handlers below may store
    TxtHost->SetRaw(t.Host);
    TxtPort->SetRaw(IntToStr(t.Port));
    TxtUser->SetRaw(t.UserName);
    TxtPassword->SetRaw(t.Password);
    txtInbox->SetRaw(t.Inbox);
    cbOwnSkins->setEditText(Shown(t.OwnSkin));
    // A kind past HTTP shows as POP3.
    ComboBox2->setCurrentIndex(t.Kind <= ckHTTP ? t.Kind : ckPOP3);
    ApplyConnectionKind();
    int colour = 0x008000;
    // A colour text that does not parse draws green. SwatchColourText still keeps the stored text,
    // so storing the record writes it back as it was.
    if (!TryStringToColor(t.OwnColor, colour)) colour = 0x008000;
    SwatchColour = colour;
    SwatchColourText = t.OwnColor;
    DrawColorSwatch();
    CheckBox2->setChecked(t.SSL);
    cbNotRead->setChecked(t.Protected);
}

bool TFormAsetukset::StoreAccount(int Index) {
    // There is no record at this index to store into, so callers may go on.
    if (Index < 0 || Index > LastWorkingIndex()) return true;
    int port = 0;
    // The port is checked before anything is written, so a bad port leaves the whole record
    // unchanged. FQuiet refuses without a message. Otherwise the warning stands at the dialog's
    // bottom-right corner and the port text is selected for correction.
    if (!ParsePort(TxtPort->Raw(), port)) {
        if (FQuiet) return false;
        QRect r = frameGeometry();
        ShowMessageWindow(LangText("Messages", "50", "Warning"),
                          LangText("Messages", "66", "The port must be a number from 0 to 65535."), "",
                          r.right(), r.bottom(), 1);
        TxtPort->setFocus();
        TxtPort->selectAll();
        return false;
    }
    Tiedot &t = Work[size_t(Index)];
    t.Host = TxtHost->Raw();
    t.Port = port;
    t.UserName = TxtUser->Raw();
    t.Password = TxtPassword->Raw();
    t.SSL = CheckBox2->isChecked();
    uint8_t kind = ConnectionKindFromName(ComboBox2->currentText().toStdString());
    // A kind name the list does not know is stored as POP3.
    t.Kind = kind == ckUnknown ? ckPOP3 : kind;
    t.Inbox = txtInbox->Raw();
    // The skin is replaced only when its text was edited, which keeps stored non-UTF-8 bytes when
    // it was not.
    if (cbOwnSkins->currentText() != Shown(t.OwnSkin)) t.OwnSkin = cbOwnSkins->currentText().toStdString();
    // The colour comes from the swatch state, which only imColorClick and ShowAccount change.
    t.OwnColor = SwatchColourText;
    t.Protected = cbNotRead->isChecked();
    return true;
}

void TFormAsetukset::ApplyConnectionKind() {
    const QString kind = ComboBox2->currentText();
    // HTTP disables host, port and SSL. The inbox row appears only for IMAP4.
    const bool http = kind == "HTTP", imap = kind == "IMAP4";
    for (QWidget *w : {static_cast<QWidget *>(TxtHost), static_cast<QWidget *>(LabelHost),
                       static_cast<QWidget *>(TxtPort), static_cast<QWidget *>(LabelPort)})
        w->setEnabled(!http);
    // An IMAP4 account takes the SSL flag as a POP3 one does (implicit
    // TLS); web mail has no connection of its own to secure.
    CheckBox2->setEnabled(!http);
    FAccountForm->setRowVisible(txtInbox, imap);
}

void TFormAsetukset::ComboBox2Change() {
    const QString kind = ComboBox2->currentText();
    // Each kind fills in its usual port. An unknown kind leaves the port empty, which ParsePort
    // then refuses when the record is stored.
    if (kind == "POP3") TxtPort->setText("110");
    else if (kind == "IMAP4") TxtPort->setText("143");
    else if (kind == "HTTP") TxtPort->setText("0");
    else TxtPort->setText("");
    ApplyConnectionKind();
}

void TFormAsetukset::LoadHostPresets() {
    ComboBox1->clear();
    TStringList names;
    try {
        ReadPresetNames(HostDataFilePath(), names);
    } catch (const Exception &e) {
        // A preset file that cannot be read is logged in red to the main window's log. The list
        // still gets the names read before the failure.
        if (FrmMain) FrmMain->ReportEvent("host_data.dat: " + e.Message(), 0, 6, TEventReporter::clRed);
    }
    // Each item carries its raw bytes, so ComboBox1Change asks for the exact stored preset name
    // whatever the item shows.
    for (const auto &n : names) ComboBox1->addItem(Shown(n), QByteArray::fromStdString(n));
    // The edit text is cleared so that no preset looks chosen.
    ComboBox1->setEditText("");
}

void TFormAsetukset::ComboBox1Change() {
    int i = ComboBox1->currentIndex();
    // With no item selected, the typed text is taken as the preset name.
    std::string name = i >= 0 ? ComboBox1->itemData(i).toByteArray().toStdString()
                              : ComboBox1->currentText().toStdString();
    if (name.empty()) return;
    THostPreset p = ReadHostPreset(HostDataFilePath(), name);
    TxtHost->SetRaw(p.Host);
    TxtPort->SetRaw(p.Port);
    CheckBox2->setChecked(p.SSL);
    uint8_t kind = ConnectionKindFromName(p.Connection);
    ComboBox2->setCurrentIndex(kind <= ckHTTP ? kind : ckPOP3);
    ApplyConnectionKind();
}

void TFormAsetukset::CheckBox2Click() {
    // Secure connections use the system's OpenSSL: nothing is downloaded;
    // the user learns which package the program needs.
    if (OpenSSLLibraryLoaded() || LoadOpenSSLLibrary()) return;
    QRect r = frameGeometry();
    std::string why = OpenSSLLoadErrorText();
    ShowMessageWindow(LangText("Messages", "50", "Warning"),
                      LangMessage(61) + "\r\n" +
                          LangText("Messages", "65",
                                   "Install the package libssl3 (OpenSSL) with the system's package manager.") +
                          (why.empty() ? std::string() : "\r\n(" + why + ")"),
                      "", r.right(), r.bottom(), 1);
}

void TFormAsetukset::cbNotReadClick() {
    // The -1 tag marks a change made by a page switch. It is used up once and asks nothing.
    if (cbNotReadTag == -1) {
        cbNotReadTag = 0;
        return;
    }
    // Only unticking asks, and not while another text question is open. An account with no
    // password is unprotected without a question.
    if (cbNotRead->isChecked() || TextInputDialogOpen()) return;
    if (ShownAccount < 0 || ShownAccount > LastWorkingIndex()) return;
    // The account and its password are taken before asking, because the question's own message
    // loop may change ShownAccount.
    const int account = ShownAccount;
    const std::string password = Work[size_t(account)].Password;
    if (password.empty()) return;
    std::string answer = ShowTextInputDialog(LangMessage(58), LangText("Options", "Password", "Password"), "",
                                             x(), y(), true);
    // The right password lets the untick stand.
    if (AccountPasswordMatches(answer, password)) return;
    // The question waited in a message loop of its own, where an error
    // report or the tray may have moved the dialog to another page, and the
    // page switch stored the unticked box: the record keeps its protection
    // whatever page shows now.
    if (account <= LastWorkingIndex() && Work[size_t(account)].Password == password)
        Work[size_t(account)].Protected = true;
    // The box is ticked again only if that account is still the one shown.
    if (ShownAccount == account) cbNotRead->setChecked(true);
}

void TFormAsetukset::imColorClick() {
    // The dialog starts from the swatch's colour. Cancelling changes nothing.
    QColorDialog dialog(BgrColour(SwatchColour), this);
    if (ShowModal(dialog) != QDialog::Accepted) return;
    // When no colour was selected, the dialog's current colour is taken.
    QColor chosen = dialog.selectedColor().isValid() ? dialog.selectedColor() : dialog.currentColor();
    SwatchColour = ColourBgr(chosen);
    // StoreAccount saves this text as OwnColor.
    SwatchColourText = ColorToString(SwatchColour);
    DrawColorSwatch();
}

void TFormAsetukset::DrawColorSwatch() {
    // The swatch is a pixmap of the label's present size, filled with one colour.
    QPixmap swatch(imColor->size());
    swatch.fill(BgrColour(SwatchColour));
    imColor->setPixmap(swatch);
}
