// The message reader against a real Dovecot, offscreen, checked against what
// Python's poplib, imaplib and email see on the same mailbox.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimeZone>
#include <QToolButton>
#include <QTreeWidget>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <memory>

#include <unistd.h>

#include "Desktop.h"
#include "dialogs/DialogSeam.h"
#include "DovecotServer.h"
#include "mainwindow/FrmMain.h"
#include "mainwindow/unFrmHint.h"
#include "IniFile.h"
#include "settings/Kel_Reg.h"
#include "NetMessage.h"
#include "NetPOP3.h"
#include "settings/ProgramPaths.h"
#include "PythonPeer.h"
#include "QtTestApp.h"
#include "SimpleTimer.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "TrayBackend.h"
#include "settings/unLanguage.h"
#include "reader/unShowBody.h"
#include "reader/unToBlackList.h"

namespace {

// What poplib or imaplib read of each message, in server order.
struct PeerMessage {
    // Size is the server's octet count for the whole message, from POP3 LIST or IMAP RFC822.SIZE.
    // Address is the first From address without its display name. Seen is only ever true in the
    // IMAP read; the POP3 script hard-codes it to false.
    int Size = 0;
    std::string Id, Subject, Address;
    bool Seen = false;
};

// For each number from 1 to the LIST count, the script takes the size from the third field of
// "LIST n" and parses only the headers, fetched with "TOP n 0". It prints a JSON array in server
// order, which ParsePeer turns back into PeerMessage values.
const char *const kPoplibList = R"PY(
import poplib, sys, json, email, email.policy
host, port, user, pw = sys.argv[1:5]
p = poplib.POP3(host, int(port), timeout=20)
p.user(user); p.pass_(pw)
out = []
for i in range(1, len(p.list()[1]) + 1):
    size = int(p.list(i).split()[2])
    m = email.message_from_bytes(b"\r\n".join(p.top(i, 0)[1]), policy=email.policy.default)
    frm = m["From"]
    out.append({"size": size, "id": str(m["Message-ID"] or ""), "subject": str(m["Subject"] or ""),
                "address": frm.addresses[0].addr_spec if frm else "", "seen": False})
p.quit()
print(json.dumps(out))
)PY";

// INBOX is selected read-only and the headers are fetched with BODY.PEEK, so this read never sets
// \Seen. Seen is just whether "\Seen" appears in the FETCH response's flag text, and the size is
// pulled from that same text with a regular expression.
const char *const kImaplibList = R"PY(
import imaplib, sys, json, re, email, email.policy
host, port, user, pw = sys.argv[1:5]
m = imaplib.IMAP4(host, int(port), timeout=20)
m.login(user, pw)
typ, data = m.select("INBOX", readonly=True)
out = []
for i in range(1, int(data[0]) + 1):
    typ, d = m.fetch(str(i), "(RFC822.SIZE FLAGS BODY.PEEK[HEADER])")
    meta = d[0][0].decode()
    msg = email.message_from_bytes(d[0][1], policy=email.policy.default)
    frm = msg["From"]
    out.append({"size": int(re.search(r"RFC822\.SIZE (\d+)", meta).group(1)),
                "id": str(msg["Message-ID"] or ""), "subject": str(msg["Subject"] or ""),
                "address": frm.addresses[0].addr_spec if frm else "",
                "seen": "\\Seen" in meta})
m.logout()
print(json.dumps(out))
)PY";

// sys.argv: host port user password then commands "dele N" / "seen N".
const char *const kPoplibDele = R"PY(
import poplib, sys
host, port, user, pw = sys.argv[1:5]
p = poplib.POP3(host, int(port), timeout=20)
p.user(user); p.pass_(pw)
for n in sys.argv[5:]:
    p.dele(int(n))
p.quit()
)PY";

// INBOX is selected read-write here, unlike the listing script, so the STORE calls take effect.
// The arguments after the password are sequence numbers, and each one gains \Seen.
const char *const kImaplibSeen = R"PY(
import imaplib, sys
host, port, user, pw = sys.argv[1:5]
m = imaplib.IMAP4(host, int(port), timeout=20)
m.login(user, pw)
m.select("INBOX")
for n in sys.argv[5:]:
    m.store(n, "+FLAGS", "\\Seen")
m.logout()
)PY";

// Invalid JSON or a non-array document yields an empty vector. A script that fails therefore shows
// up as a size mismatch in the tests' ASSERT_EQ on peer.size(). A missing key reads as 0, an empty
// string or false.
std::vector<PeerMessage> ParsePeer(const std::string &json) {
    std::vector<PeerMessage> out;
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    for (const QJsonValue &v : doc.array()) {
        QJsonObject o = v.toObject();
        // The brace initialiser follows the member order of PeerMessage: Size, Id, Subject,
        // Address, Seen.
        out.push_back({o["size"].toInt(), o["id"].toString().toStdString(), o["subject"].toString().toStdString(),
                       o["address"].toString().toStdString(), o["seen"].toBool()});
    }
    return out;
}

// Each test gets a fresh temporary program folder, recording tray and desktop backends, a running
// local mail server and a new main window. The test skips when the server or python3 is
// unavailable.
class MessageReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = DovecotServer::Unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        if (!PythonAvailable()) GTEST_SKIP() << "python3 missing";
        EnsureQApplication();
        // The backends in force before the test are saved, and TearDown puts them back after the
        // window and server are gone.
        FPreviousTray = SetTrayBackend(&Tray);
        FPreviousDesktop = SetDesktop(&Desk);
        SetProgramFolder(Dir.Path());
        SetLanguageFileName("english.lng");
        // The English language file is copied from the source tree into the temporary program
        // folder set two lines up. This gives the reader its texts, which the status strings below
        // are compared against.
        WriteTestFile(Dir.File("Lang/english.lng"), ReadTestFile(std::string(TW_SOURCE_DIR) + "/Lang/english.lng"));
        // A date the test can read back without the time letters.
        WriteTestFile(Dir.File("Tarnwick.ini"), "[Options]\nShowingTime=yyyy-mm-dd hh:nn\n");
        Dc = std::make_unique<DovecotServer>();
        StartMain();
    }
    void TearDown() override {
        // The hook is cleared first, so that no dialog closing during teardown can run a test
        // lambda whose captured locals are already gone.
        SetModalHook({});
        // Main is reset before Dc, so the window and any connection it holds go away while the
        // server is still running.
        Main.reset();
        Dc.reset();
        SetDesktop(FPreviousDesktop);
        SetTrayBackend(FPreviousTray);
        SetProgramFolder("");
        SetLanguageFileName(DefaultLanguageFile);
        // Cached settings are dropped so the next test reads only the settings file it writes
        // itself.
        IniFileCacheClear();
    }

    void StartMain() {
        // StartMain is also called mid-test after Main.reset(), to show that state kept on disk
        // outlives the window.
        Main = std::make_unique<TFrmMain>();
        // The tests drive everything themselves: no start-up work, no cycles.
        for (TTimer *t : {Main->Timer1, Main->Timer5, Main->Timer6, Main->Timer8}) t->SetEnabled(false);
    }
    // The account list is replaced by one account at index 0 on the local server. Any kind other
    // than ckIMAP4, including ckHTTP, gets the POP3 port and the POP3 name. An empty host is used
    // to test an account that names no server.
    void UseAccount(uint8_t kind, const std::string &host = "127.0.0.1") {
        Tiedot t;
        t.Name = kind == ckIMAP4 ? "Work IMAP" : "Home POP3";
        t.Host = host;
        t.Port = kind == ckIMAP4 ? Dc->ImapPort() : Dc->Pop3Port();
        t.UserName = Dc->UserName();
        t.Password = Dc->Password();
        t.Kind = kind;
        t.Inbox = "INBOX";
        // Assigning {} first leaves exactly one account, so LastIndex and ShownIndex of 0 both
        // point at it.
        Main->State.Accounts.Items = {};
        Main->State.Accounts.Items.push_back(std::move(t));
        Main->State.Accounts.LastIndex = 0;
        Main->State.Accounts.ShownIndex = 0;
    }
    // The order host, port, user, password matches sys.argv[1:5] in every script. Each script
    // appends its own extra arguments after these four.
    std::vector<std::string> PeerArgs(int port) const {
        return {Dc->Host(), std::to_string(port), Dc->UserName(), Dc->Password()};
    }
    // Each call opens its own session, so it sees the mailbox as it stands at that moment,
    // including deletes the reader made inside act.
    std::vector<PeerMessage> Poplib() { return ParsePeer(PythonRun(kPoplibList, PeerArgs(Dc->Pop3Port()))); }
    std::vector<PeerMessage> Imaplib() { return ParsePeer(PythonRun(kImaplibList, PeerArgs(Dc->ImapPort()))); }

    // Opens the reader, waits for the list, lets act work on it, closes.
    void RunReader(const std::function<void(TfrmMessBody &)> &act) {
        // ran shows whether the hook reached act. Without it, a reader that never became modal, or
        // failed its load, would pass silently.
        bool ran = false;
        // The hook fires while ShowMessageReader is blocked in the modal dialog, so act runs
        // inside that call. Dialogs that are not the reader are ignored here.
        SetModalHook([&](QDialog &d) {
            auto *f = dynamic_cast<TfrmMessBody *>(&d);
            if (!f) return;
            EXPECT_TRUE(MessageReaderOpen());
            // A failing ASSERT inside the lambda only returns from the lambda. act is skipped and
            // ran stays false, so EXPECT_TRUE(ran) then reports it.
            ASSERT_TRUE(WaitLoaded(*f));
            ran = true;
            act(*f);
        });
        ShowMessageReader(1200, 900);
        // The hook is cleared at once, so later dialogs in the same test are not handled by a
        // lambda whose references point into this call.
        SetModalHook({});
        EXPECT_TRUE(ran);
        EXPECT_FALSE(MessageReaderOpen());
        // Nothing is left connected that would keep a cycle away.
        EXPECT_FALSE(Main->NetPOP31->Connected());
    }
    // Loaded means Timer1 has stopped (it runs while the reader waits for a check cycle) and no
    // network work is in progress. The wait gives up after 60000 ms and returns false.
    static bool WaitLoaded(TfrmMessBody &f) {
        return WaitUntil([&] { return !f.Timer1->Enabled() && !f.Busy; }, 60000);
    }
    // The columns used are 1 for the subject, 2 for the date and 3 for the size. topLevelItem
    // gives null past the last row, so callers check the row count first.
    static std::string Cell(TfrmMessBody &f, int row, int col) {
        return f.MailList->topLevelItem(row)->text(col).toStdString();
    }
    // Column 0's font tells read from unread: unread rows are bold in every test here.
    static bool Bold(TfrmMessBody &f, int row) { return f.MailList->topLevelItem(row)->font(0).bold(); }
    static std::string ShownBody(TfrmMessBody &f) { return f.RichEdit1->toPlainText().toStdString(); }

    TempDir Dir;
    TRecordingTrayBackend Tray;
    TRecordingDesktop Desk;
    std::unique_ptr<DovecotServer> Dc;
    std::unique_ptr<TFrmMain> Main;

private:
    // Both pointers are filled by SetUp and handed back to SetTrayBackend and SetDesktop in
    // TearDown.
    TTrayBackend *FPreviousTray = nullptr;
    TDesktop *FPreviousDesktop = nullptr;
};

}  // namespace

TEST_F(MessageReaderTest, Pop3ListIsWhatPoplibSeesNewestFirst) {
    // FillMailbox numbers its messages. Later tests show message N carrying the Message-ID
    // <msgN@…> and the subject "Test message N".
    Dc->FillMailbox(Dc->UserName(), 7);
    UseAccount(ckPOP3);
    std::vector<PeerMessage> peer = Poplib();
    ASSERT_EQ(peer.size(), 7u);
    RunReader([&](TfrmMessBody &f) {
        EXPECT_EQ(f.Label5->text().toStdString(), "Home POP3");
        ASSERT_EQ(f.MailList->topLevelItemCount(), 7);
        ASSERT_EQ(f.Entries.size(), 7u);
        for (int row = 0; row < 7; ++row) {
            // Row 0 is the last message on the server.
            const PeerMessage &p = peer[size_t(6 - row)];
            // Rows and Entries need not share an order. EntryIndex maps a row to its entry, so the
            // check does not depend on how Entries is stored.
            const TReaderEntry &e = f.Entries[size_t(f.EntryIndex(row))];
            // Number is the server's message number: row 2 must hold number 5.
            EXPECT_EQ(e.Number, 7 - row);
            EXPECT_EQ(e.MessageId, p.Id);
            EXPECT_EQ(e.Address, p.Address);
            EXPECT_EQ(Cell(f, row, 1), p.Subject);
            EXPECT_EQ(Cell(f, row, 3), std::to_string(p.Size));
            EXPECT_TRUE(Bold(f, row)) << "POP3 knows nothing read";
        }
        // Message 7 was written at 08:07 +02:00 on 2024-03-01.
        QDateTime expected(QDate(2024, 3, 1), QTime(6, 7), QTimeZone::utc());
        // 08:07 at +02:00 is 06:07 UTC. Converting that to local time and formatting it as Qt's
        // yyyy-MM-dd hh:mm matches the ShowingTime pattern set in SetUp, where nn stands for
        // minutes.
        EXPECT_EQ(Cell(f, 0, 2), expected.toLocalTime().toString("yyyy-MM-dd hh:mm").toStdString());
        // The first row is selected and shown.
        EXPECT_EQ(f.SelectedRow(), 0);
        // Label4 shows the subject of the selected row, which is message 7.
        EXPECT_EQ(f.Label4->text().toStdString(), peer[6].Subject);
        // An empty status means the load reported no error.
        EXPECT_EQ(f.Status(), "");
    });
    // The window's layout went back into the settings.
    EXPECT_EQ(IniReadString(SettingsFilePath(), "MessReader", "0ColWidth", ""), "300");
    EXPECT_NE(IniReadString(SettingsFilePath(), "MessReader", "Splitt", ""), "");
}

TEST_F(MessageReaderTest, ImapListFollowsSeenSetBySecondSession) {
    Dc->FillMailbox(Dc->UserName(), 5);
    // The lambda is called immediately to build the argument list. It marks sequence numbers 2 and
    // 5 as \Seen before the reader ever opens the mailbox.
    PythonRun(kImaplibSeen, [&] {
        auto a = PeerArgs(Dc->ImapPort());
        a.push_back("2");
        a.push_back("5");
        return a;
    }());
    UseAccount(ckIMAP4);
    std::vector<PeerMessage> peer = Imaplib();
    ASSERT_EQ(peer.size(), 5u);
    RunReader([&](TfrmMessBody &f) {
        ASSERT_EQ(f.MailList->topLevelItemCount(), 5);
        for (int row = 0; row < 5; ++row) {
            const PeerMessage &p = peer[size_t(4 - row)];
            const TReaderEntry &e = f.Entries[size_t(f.EntryIndex(row))];
            EXPECT_EQ(e.MessageId, p.Id);
            EXPECT_EQ(Cell(f, row, 1), p.Subject);
            EXPECT_EQ(Cell(f, row, 3), std::to_string(p.Size));
            // IMAP entries carry a UID, which the reader's delete check later relies on.
            EXPECT_FALSE(e.Uid.empty());
            // Read is \Seen and nothing else (\Recent does not count).
            EXPECT_EQ(e.Read == 1, p.Seen) << "row " << row;
            EXPECT_EQ(Bold(f, row), !p.Seen) << "row " << row;
        }
        // This guards the setup itself. peer[1] is message 2 and peer[4] is message 5; if the
        // STORE had failed, every row would be unread and the loop above would still pass.
        EXPECT_TRUE(peer[1].Seen && peer[4].Seen && !peer[0].Seen);
    });
}

TEST_F(MessageReaderTest, Pop3DeleteRereadsAndDeletesOnlyTheSameMessage) {
    Dc->FillMailbox(Dc->UserName(), 3);
    UseAccount(ckPOP3);
    RunReader([&](TfrmMessBody &f) {
        ASSERT_EQ(f.MailList->topLevelItemCount(), 3);
        // The first row is message 3: deleting it removes exactly that one.
        f.SelectRow(0);
        // Sent with ToolButton4 as sender, ToolButton1Click deletes the selected message; with
        // ToolButton1 as sender it reloads the list. After the delete the list is read again,
        // which is why two rows remain.
        f.ToolButton1Click(f.ToolButton4);
        // The delete completes within the call, and the reader is no longer busy when it returns.
        EXPECT_FALSE(f.Busy);
        ASSERT_EQ(f.MailList->topLevelItemCount(), 2);
        EXPECT_EQ(f.Entries.size(), 2u);
        std::vector<PeerMessage> after = Poplib();
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0].Id, "<msg1@tarnwick.test>");
        EXPECT_EQ(after[1].Id, "<msg2@tarnwick.test>");
        // The row in its place is selected and shown.
        EXPECT_EQ(f.SelectedRow(), 0);
        // After row 0 is removed, message 2 moves up into row 0 and becomes the shown message.
        EXPECT_EQ(f.Label4->text().toStdString(), "Test message 2");

        // Another client deletes message 1 behind the reader's back: its
        // number 1 holds message 2 now. The delete key on its row must not
        // hit that one.
        auto args = PeerArgs(Dc->Pop3Port());
        // poplib's quit() commits the DELE, so by the time the reader acts, number 1 on the server
        // already holds message 2.
        args.push_back("1");
        PythonRun(kPoplibDele, args);
        // In the reader's unchanged list, row 0 is message 2 and row 1 is message 1, still
        // recorded under number 1.
        f.SelectRow(1);  // message 1, gone
        QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        // The Delete key on the list takes the same delete path as the toolbar button.
        QApplication::sendEvent(f.MailList, &del);
        // The reader checks that number 1 still holds the message it listed, finds message 2
        // there, and refuses. The list is not reread after a refusal.
        EXPECT_EQ(f.Status(), "Cannot delete this message.");
        EXPECT_EQ(f.MailList->topLevelItemCount(), 2);
        after = Poplib();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].Id, "<msg2@tarnwick.test>");
        // Message 2 is still recorded in the reader under number 2, but the server now has one
        // message. The mailbox must keep that message.
        f.SelectRow(0);  // message 2, now at number 1: its old number 2 is out of range
        f.ToolButton1Click(f.ToolButton4);
        EXPECT_EQ(Poplib().size(), 1u);
    });
}

TEST_F(MessageReaderTest, Pop3DeleteOfAMovedMessageDeletesNothing) {
    Dc->FillMailbox(Dc->UserName(), 3);
    UseAccount(ckPOP3);
    RunReader([&](TfrmMessBody &f) {
        ASSERT_EQ(f.MailList->topLevelItemCount(), 3);
        auto args = PeerArgs(Dc->Pop3Port());
        args.push_back("1");
        PythonRun(kPoplibDele, args);
        // Row 1 is message 2; number 2 now holds message 3.
        f.SelectRow(1);
        // The identity check finds message 3 at number 2 and deletes nothing. The row count stays
        // at 3 because nothing was reread.
        f.ToolButton1Click(f.ToolButton4);
        EXPECT_EQ(f.MailList->topLevelItemCount(), 3);
        std::vector<PeerMessage> after = Poplib();
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0].Id, "<msg2@tarnwick.test>");
        EXPECT_EQ(after[1].Id, "<msg3@tarnwick.test>");
    });
}

// Two copies of one mail, byte for byte (Message-ID and size alike); another
// client deletes the first after the reader listed both. Dovecot offers
// UIDL, and the identifier it gives each copy tells them apart: the row of
// the deleted copy neither shows nor deletes the other.
TEST_F(MessageReaderTest, Pop3ReadAndDeleteGoByTheUniqueIdentifier) {
    // The two copies match in Message-ID, size and every byte, so only the per-message UIDL
    // identifier can tell them apart.
    const std::string copy = "From: Ann <ann@example.org>\r\nSubject: Twice\r\nMessage-ID: <twice@example.org>\r\n"
                             "\r\nThe same bytes.\r\n";
    Dc->AddMessage(Dc->UserName(), copy);
    Dc->AddMessage(Dc->UserName(), copy);
    UseAccount(ckPOP3);
    RunReader([&](TfrmMessBody &f) {
        ASSERT_EQ(f.MailList->topLevelItemCount(), 2);
        EXPECT_FALSE(f.Entries[0].Uid.empty());
        // Each copy gets its own identifier, even though their contents are the same.
        EXPECT_NE(f.Entries[0].Uid, f.Entries[1].Uid);
        auto args = PeerArgs(Dc->Pop3Port());
        args.push_back("1");
        PythonRun(kPoplibDele, args);
        // Newest first, row 1 is message 1, the copy another client then deletes.
        f.SelectRow(1);  // message 1, gone; its number holds the other copy
        // ToolButton6Click fetches the selected body. The identifier at number 1 now belongs to
        // the other copy, so the reader reports the message as gone instead of showing the wrong
        // one.
        f.ToolButton6Click();
        EXPECT_EQ(f.Status(), "This message is no longer on the server.");
        f.ToolButton1Click(f.ToolButton4);
        EXPECT_EQ(f.Status(), "Cannot delete this message.");
        // The surviving copy is untouched by both the read and the refused delete.
        EXPECT_EQ(Poplib().size(), 1u);
    });
}

TEST_F(MessageReaderTest, ImapDeleteExpungesOnlyThatMessage) {
    Dc->FillMailbox(Dc->UserName(), 4);
    UseAccount(ckIMAP4);
    RunReader([&](TfrmMessBody &f) {
        ASSERT_EQ(f.MailList->topLevelItemCount(), 4);
        // The last row: message 1, the only row after which none follows.
        f.SelectRow(3);
        f.ToolButton1Click(f.ToolButton4);
        ASSERT_EQ(f.MailList->topLevelItemCount(), 3);
        // Removing the last row selects the row above it, which is now the last row.
        EXPECT_EQ(f.SelectedRow(), 2);
        std::vector<PeerMessage> after = Imaplib();
        ASSERT_EQ(after.size(), 3u);
        // After the expunge, sequence number 1 on the server holds message 2.
        EXPECT_EQ(after[0].Id, "<msg2@tarnwick.test>");
        // Message 2 is deleted elsewhere: the reader's UID check keeps its
        // delete of "message 2" away from what now stands there.
        PythonRun(R"PY(
import imaplib, sys
m = imaplib.IMAP4(sys.argv[1], int(sys.argv[2]), timeout=20)
m.login(sys.argv[3], sys.argv[4]); m.select("INBOX")
m.store("1", "+FLAGS", "\\Deleted"); m.expunge(); m.logout()
)PY",
                  PeerArgs(Dc->ImapPort()));
        // The inline script just expunged sequence 1, which was message 2. The server now holds
        // messages 3 and 4 at sequences 1 and 2. The reader's row 2 still records message 2 at
        // sequence 2, and its UID no longer matches what stands there.
        f.SelectRow(2);  // message 2, gone; its number 2 holds message 4 now
        f.ToolButton1Click(f.ToolButton4);
        EXPECT_EQ(f.Status(), "Cannot delete this message.");
        after = Imaplib();
        ASSERT_EQ(after.size(), 2u);
        // Both messages the reader did not target are still on the server.
        EXPECT_EQ(after[0].Id, "<msg3@tarnwick.test>");
        EXPECT_EQ(after[1].Id, "<msg4@tarnwick.test>");
    });
}

TEST_F(MessageReaderTest, MessagesWithoutIdentifierAreNeitherDeletedNorHidden) {
    Dc->AddMessage(Dc->UserName(), "From: a@example.org\r\nSubject: no id one\r\n\r\nbody\r\n");
    Dc->AddMessage(Dc->UserName(), "From: b@example.org\r\nSubject: no id two\r\n\r\nbody\r\n");
    UseAccount(ckPOP3);
    RunReader([&](TfrmMessBody &f) {
        ASSERT_EQ(f.MailList->topLevelItemCount(), 2);
        f.SelectRow(0);
        // ToolButton2 is left disabled for a message with no Message-ID. Hiding it also writes
        // nothing, because the hidden list stores Message-IDs.
        EXPECT_FALSE(f.ToolButton2->isEnabled());
        f.ToolButton7Click();
        EXPECT_FALSE(FileExists(HiddenMessagesFile()));
        // Deleting is refused for these rows too. After the reader closes, the mailbox still holds
        // both messages.
        f.ToolButton1Click(f.ToolButton4);
        EXPECT_EQ(f.Status(), "Cannot delete this message.");
        EXPECT_EQ(f.MailList->topLevelItemCount(), 2);
    });
    EXPECT_EQ(Poplib().size(), 2u);
}

TEST_F(MessageReaderTest, HiddenListSurvivesARestart) {
    Dc->FillMailbox(Dc->UserName(), 3);
    UseAccount(ckPOP3);
    // A list that all may write is written for the user's eyes only.
    WriteTestFile(HiddenMessagesFile(), "");
    ::chmod(HiddenMessagesFile().c_str(), 0666);
    RunReader([&](TfrmMessBody &f) {
        f.SelectRow(1);  // message 2
        // ToolButton2Tag is 0 while the selected message is shown and 1 once it is hidden.
        // ToolButton7Click toggles it.
        EXPECT_EQ(f.ToolButton2Tag, 0);
        f.ToolButton7Click();
        EXPECT_EQ(f.ToolButton2Tag, 1);
        EXPECT_EQ(f.ToolButton2->toolTip().toStdString(), "Show message in Tarnwick");
        // The list holds one Message-ID per line, each ending in a newline.
        EXPECT_EQ(ReadTestFile(HiddenMessagesFile()), "<msg2@tarnwick.test>\n");
        struct stat st;
        ASSERT_EQ(::stat(HiddenMessagesFile().c_str(), &st), 0);
        // The 07777 mask keeps the permission, setuid, setgid and sticky bits. The world-writable
        // file made before the reader opened must come out as exactly owner read and write.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        f.SelectRow(0);
        // Row 0, message 3, is hidden as well, so the file holds two lines in the order they were
        // hidden.
        f.ToolButton7Click();
    });
    // The main window goes and comes back: the list is still there.
    Main.reset();
    // The file is read after the window is destroyed, so both lines were already on disk and did
    // not depend on the window closing.
    EXPECT_EQ(ReadTestFile(HiddenMessagesFile()), "<msg2@tarnwick.test>\n<msg3@tarnwick.test>\n");
    // A new main window needs its account again, because UseAccount writes into that window's
    // state.
    StartMain();
    UseAccount(ckPOP3);
    RunReader([&](TfrmMessBody &f) {
        // Hidden is filled from the file when the list loads, so message 2's id is back in it.
        EXPECT_TRUE(f.Hidden.count("<msg2@tarnwick.test>"));
        f.SelectRow(1);
        EXPECT_EQ(f.ToolButton2Tag, 1);
        // Un-hiding takes out that line only.
        f.ToolButton7Click();
        // After the toggle the row is shown again. The check after the reader closes proves that
        // message 3's line stayed in the file.
        EXPECT_EQ(f.ToolButton2Tag, 0);
    });
    EXPECT_EQ(ReadTestFile(HiddenMessagesFile()), "<msg3@tarnwick.test>\n");
}

TEST_F(MessageReaderTest, AnUnreadableHiddenListEndsTheLoadButNotTheWindow) {
    Dc->FillMailbox(Dc->UserName(), 2);
    UseAccount(ckPOP3);
    // A file that is there but cannot be read (as a failing disk gives it).
    ASSERT_EQ(symlink("/proc/self/mem", HiddenMessagesFile().c_str()), 0);
    RunReader([&](TfrmMessBody &f) {
        EXPECT_FALSE(f.Busy);
        EXPECT_FALSE(f.ProgressBar1->isVisible());
        // The status names the list file, with its name spelled as the code spells it.
        EXPECT_TRUE(Contains(f.Status(), "hiddedmessages.txt")) << f.Status();
        // Readable again: a reload in the same window lists the mail.
        DeleteFile(HiddenMessagesFile());
        WriteTestFile(HiddenMessagesFile(), "<msg1@tarnwick.test>\n");
        // ToolButton1 as sender reloads the list, rereading the hidden list with it.
        f.ToolButton1Click(f.ToolButton1);
        EXPECT_EQ(f.MailList->topLevelItemCount(), 2);
        EXPECT_TRUE(f.Hidden.count("<msg1@tarnwick.test>"));
        EXPECT_EQ(f.Status(), "");
    });
}

namespace {

// Each message as a sender's program wrote it, and how Python's email reads
// its text (HTML reduced to its words).
const char *const kBodies[] = {
    // UTF-8 in 8 bits, with quotes
    "From: u@example.org\r\nSubject: utf8\r\nMessage-ID: <b1@t>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
    "Gr\xC3\xBC\xC3\x9F" "e, J\xC3\xBCrgen \xE2\x80\x94 5 \xE2\x82\xAC\r\n> quoted line\r\n&gt; entity quote\r\nend\r\n",
    // KOI8-R, its name in mixed case
    "From: k@example.org\r\nSubject: koi\r\nMessage-ID: <b2@t>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=\"Koi8-R\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
    "\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2!\r\n",
    // quoted-printable with a soft break
    "From: q@example.org\r\nSubject: qp\r\nMessage-ID: <b3@t>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "Caf=C3=A9 cr=C3=A8me, soft=\r\nbreak =3D equal\r\n",
    // base64 in ISO-8859-1
    "From: b@example.org\r\nSubject: b64\r\nMessage-ID: <b4@t>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "R3L832UgYXVzIEv2bG4hCnp3ZWl0ZSBaZWlsZQo=\r\n",
    // HTML only
    "From: h@example.org\r\nSubject: html\r\nMessage-ID: <b5@t>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: text/html; charset=utf-8\r\n\r\n"
    "<html><head><title>T</title><style>p { color: red }</style></head><body>"
    "<p>Hello &amp; welcome, J&uuml;rgen</p><p>Second&nbsp;para <b>bold</b> &lt;tag&gt;</p>"
    "<script>var x = 1;</script></body></html>\r\n",
    // multipart/alternative: the plain part is the text
    "From: m@example.org\r\nSubject: alt\r\nMessage-ID: <b6@t>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"XX\"\r\n\r\n"
    "--XX\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "Plain version =E2=9C=93\r\n--XX\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<p>HTML version</p>\r\n--XX--\r\n",
    // multipart/mixed whose only text is HTML, beside an attachment
    "From: r@example.org\r\nSubject: mixed\r\nMessage-ID: <b7@t>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"YY\"\r\n\r\n"
    "--YY\r\nContent-Type: text/html; charset=windows-1252\r\n\r\n<div>Na\xEFve <i>caf\xE9</i></div>\r\n"
    "--YY\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
    "Content-Disposition: attachment; filename=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "AAECAw==\r\n--YY--\r\n",
};

// f is mapped over each input. It picks the plain part if there is one and HTML otherwise. HTML
// keeps only the text outside style, script and title, turns non-breaking spaces into spaces and
// collapses whitespace. Plain text has CRLF turned into LF and trailing newlines cut. The leading
// H or P tells the test which comparison to use.
const char *const kPythonText = R"PY(
import email, email.policy, re
from html.parser import HTMLParser
class Words(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out, self.skip = [], 0
    def handle_starttag(self, tag, attrs):
        if tag in ("style", "script", "title"): self.skip += 1
    def handle_endtag(self, tag):
        if tag in ("style", "script", "title"): self.skip -= 1
    def handle_data(self, d):
        if not self.skip: self.out.append(d)
def f(b):
    m = email.message_from_bytes(b, policy=email.policy.default)
    part = m.get_body(preferencelist=("plain", "html"))
    text = part.get_content().replace("\r\n", "\n")
    if part.get_content_type() == "text/html":
        w = Words(); w.feed(text); text = " ".join(w.out)
        return ("H" + " ".join(text.replace("\xa0", " ").split())).encode()
    return ("P" + text.rstrip("\n")).encode()
)PY";

// Each run of space, tab, CR or LF becomes one space, and leading and trailing runs are dropped.
// For example "  a\n\n b \t" gives "a b": the leading spaces come while out is still empty, and
// the trailing run sets space but nothing follows it.
std::string Words(const std::string &s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            // space only becomes true once out has text, which is what drops leading whitespace.
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

}  // namespace

TEST_F(MessageReaderTest, BodiesAreShownAsPythonEmailReadsThem) {
    std::vector<std::string> inputs;
    for (const char *m : kBodies) {
        Dc->AddMessage(Dc->UserName(), m);
        inputs.push_back(m);
    }
    // PythonMap returns f's result for each input in input order, so expected[k] belongs to
    // kBodies[k].
    std::vector<std::string> expected = PythonMap(kPythonText, inputs);
    UseAccount(ckIMAP4);
    RunReader([&](TfrmMessBody &f) {
        const int n = int(std::size(kBodies));
        ASSERT_EQ(f.MailList->topLevelItemCount(), n);
        for (int k = 0; k < n; ++k) {
            // The loop assumes entry k is the k-th message added. RowOfEntry finds where that
            // entry sits in the newest-first list.
            int row = f.RowOfEntry(k);
            f.SelectRow(row);
            EXPECT_TRUE(Bold(f, row));
            // Fetching the body over IMAP is expected to turn the row from unread to read.
            f.ToolButton6Click();
            EXPECT_FALSE(f.Busy);
            EXPECT_FALSE(Bold(f, row)) << "a fetched body is read";
            std::string shown = ShownBody(f);
            const std::string &want = expected[size_t(k)];
            // HTML is compared word by word, since line breaks in rendered HTML need not match
            // Python's join. Plain text is compared exactly once trailing newlines are cut, just
            // as Python's rstrip cuts them.
            if (want[0] == 'H') {
                EXPECT_EQ(Words(shown), want.substr(1)) << "message " << k + 1;
            } else {
                while (!shown.empty() && shown.back() == '\n') shown.pop_back();
                EXPECT_EQ(shown, want.substr(1)) << "message " << k + 1;
            }
        }
        // The quote lines of the first body carry the quote colour.
        f.SelectRow(f.RowOfEntry(0));
        QTextDocument *doc = f.RichEdit1->document();
        QColor quote(192, 192, 192);
        auto colourOf = [&](int block) {
            QTextBlock b = doc->findBlockByNumber(block);
            // The colour of a block is taken from the character format of its first fragment.
            return b.begin().fragment().charFormat().foreground().color();
        };
        EXPECT_EQ(colourOf(1), quote);
        EXPECT_EQ(colourOf(2), quote);
        EXPECT_NE(colourOf(0), quote);
        EXPECT_NE(colourOf(3), quote);
    });
}

TEST_F(MessageReaderTest, BackgroundFetchReadsEveryBody) {
    Dc->FillMailbox(Dc->UserName(), 4);
    UseAccount(ckPOP3);
    // This replaces the settings file written in SetUp, so ShowingTime is gone. Clearing the cache
    // makes the reader see GetBodys.
    WriteTestFile(Dir.File("Tarnwick.ini"), "[MessReader]\nGetBodys=True\n");
    IniFileCacheClear();
    RunReader([&](TfrmMessBody &f) {
        ASSERT_TRUE(f.Timer3->Enabled());
        // The timer's ticks, driven by hand.
        for (int i = 0; i < 5 && f.Timer3->Enabled(); ++i) f.Timer3Timer();
        // The test expects a Tag of -1 once the background fetch has run out of messages.
        EXPECT_EQ(f.Timer3->Tag, -1);
        for (int row = 0; row < 4; ++row) {
            EXPECT_FALSE(Bold(f, row));
            const TReaderEntry &e = f.Entries[size_t(f.EntryIndex(row))];
            // Body[0] is the first body line. Fetching it also clears each row's bold.
            EXPECT_EQ(e.Body[0], "Line 1 of message " + std::to_string(e.Number) + ".");
        }
        // The selected row shows its body.
        EXPECT_TRUE(Contains(ShownBody(f), "Line 1 of message 4."));
    });
}

TEST_F(MessageReaderTest, WaitsForACycleAndNeedsAHost) {
    Dc->FillMailbox(Dc->UserName(), 2);
    UseAccount(ckPOP3);
    RunReader([&](TfrmMessBody &f) {
        // The flag is set after the load. A reload now only reports the wait and starts Timer1,
        // and the read and delete below must leave the list and the mailbox alone.
        Main->State.CycleRunning = true;
        f.ToolButton1Click(f.ToolButton1);
        EXPECT_EQ(f.Status(), "Checking in progress...");
        EXPECT_TRUE(f.Timer1->Enabled());
        EXPECT_EQ(f.MailList->topLevelItemCount(), 2) << "nothing touched while the cycle works";
        f.SelectRow(0);
        f.ToolButton6Click();
        f.ToolButton1Click(f.ToolButton4);
        EXPECT_EQ(f.MailList->topLevelItemCount(), 2);
        // Clearing the flag lets Timer1's wait end. WaitLoaded keeps the event loop running until
        // the deferred reload finishes.
        Main->State.CycleRunning = false;
        ASSERT_TRUE(WaitLoaded(f));
        EXPECT_EQ(f.Status(), "");
        EXPECT_EQ(f.MailList->topLevelItemCount(), 2);
    });
    // The delete asked for during the cycle was not carried out afterwards.
    EXPECT_EQ(Poplib().size(), 2u);

    // An account without a host: an empty list, no server, not busy.
    UseAccount(ckPOP3, "");
    // The account's host is empty here, so the reader opens no connection and shows no account
    // label or progress bar.
    RunReader([&](TfrmMessBody &f) {
        EXPECT_EQ(f.MailList->topLevelItemCount(), 0);
        EXPECT_EQ(f.Label3->text().toStdString(), "");
        EXPECT_FALSE(f.ProgressBar1->isVisible());
    });
}

TEST_F(MessageReaderTest, FailuresAreReportedAndTheWindowStaysUsable) {
    Dc->FillMailbox(Dc->UserName(), 2);
    UseAccount(ckPOP3);
    // The first load fails to log in. The window must still report the failure and leave Busy
    // false.
    Main->State.Accounts[0].Password = "wrong";
    RunReader([&](TfrmMessBody &f) {
        EXPECT_EQ(f.MailList->topLevelItemCount(), 0);
        EXPECT_NE(f.Status(), "");
        EXPECT_FALSE(f.Busy);
        // The right password: a reload works in the same window.
        Main->State.Accounts[0].Password = Dc->Password();
        f.ToolButton1Click(f.ToolButton1);
        EXPECT_EQ(f.MailList->topLevelItemCount(), 2);
        EXPECT_EQ(f.Status(), "");
    });
    // Web mail says so and lists nothing.
    UseAccount(ckHTTP);
    // A ckHTTP account gets POP3's port and name from UseAccount. The reader goes by kind alone,
    // says web mail is not read here, and lists nothing.
    RunReader([&](TfrmMessBody &f) {
        EXPECT_EQ(f.MailList->topLevelItemCount(), 0);
        EXPECT_TRUE(Contains(f.Status(), "Web mail"));
    });
}

// A corner below and right of the screen, and a size saved as large as the
// work area: the window comes up, smaller, with its frame on the work area.
// The new-mail popup does not cover it: it waits until the reader closes.
TEST_F(MessageReaderTest, OpensInsideTheWorkArea) {
    // availableGeometry is the screen minus panels. The saved size fills it completely, so a
    // window with a frame only fits if the reader shrinks it.
    UseAccount(ckPOP3);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    WriteTestFile(Dir.File("Tarnwick.ini"), "[MessReader]\nHeight=" + std::to_string(area.height()) +
                                                "\nWidth=" + std::to_string(area.width()) + "\n");
    IniFileCacheClear();
    // A nonzero new-mail count gives the popup something to show before the reader opens.
    Main->State.Accounts.TotalNew = 1;
    ShowMailHint("You got 1 new mails", 10000);
    TfrmHint *popup = MailHintForm();
    ASSERT_NE(popup, nullptr);
    RunReader([&](TfrmMessBody &f) {
        // While the reader is open the popup is hidden within two seconds. The check after
        // RunReader shows it returns once the reader closes.
        EXPECT_TRUE(WaitUntil([&] { return !popup->isVisible(); }, 2000));
        EXPECT_TRUE(area.contains(f.frameGeometry())) << f.frameGeometry().x() << "," << f.frameGeometry().y();
        EXPECT_LT(f.height(), area.height());
    });
    EXPECT_TRUE(WaitUntil([&] { return popup->isVisible(); }, 2000));
    // The popup is closed so it does not outlive the test.
    CloseMailHint();
}

TEST_F(MessageReaderTest, ClosesItselfAfterTheQuietTimeAndOnEscape) {
    Dc->FillMailbox(Dc->UserName(), 1);
    UseAccount(ckPOP3);
    // CloseTime=2 sets the quiet time, and the saved size is 700 by 400.
    WriteTestFile(Dir.File("Tarnwick.ini"), "[MessReader]\nCloseTime=2\nHeight=400\nWidth=700\n");
    IniFileCacheClear();
    RunReader([&](TfrmMessBody &f) {
        EXPECT_TRUE(f.Timer2->Enabled());
        EXPECT_EQ(f.size(), QSize(700, 400));
        // Placed by its bottom-right corner, kept inside the work area.
        EXPECT_EQ(f.frameGeometry().right(), QGuiApplication::primaryScreen()->availableGeometry().right());
        // Two units of 0.0007 day ahead.
        EXPECT_NEAR(f.CloseTime - Now(), 2 * 0.0007, 0.0001);
        // CloseTime and Now() count in days, as the 1.0/86400 below is one second. Two units of
        // 0.0007 day make 0.0014 day, about 121 s. Moving the time a whole day ahead keeps the
        // window open on this tick.
        f.CloseTime = Now() + 1;
        f.Timer2Timer();
        EXPECT_TRUE(f.isVisible());
        // A key pushes the time forward again; then the time runs out.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        // Zeroing the time first makes any reset by the key show up as a time later than now.
        f.CloseTime = 0;
        QApplication::sendEvent(f.MailList, &key);
        EXPECT_GT(f.CloseTime, Now());
        // One second in the past: the next tick closes the window, and the test expects BitBtn1Tag
        // to read 1 after this timed close.
        f.CloseTime = Now() - 1.0 / 86400;
        f.Timer2Timer();
        EXPECT_FALSE(f.isVisible());
        EXPECT_EQ(f.BitBtn1Tag, 1);
    });
    RunReader([&](TfrmMessBody &f) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Escape is sent to the body editor rather than the list, and it still closes the reader.
        QApplication::sendEvent(f.RichEdit1, &esc);
        EXPECT_FALSE(f.isVisible());
    });
    // The second run's close wrote the width back, still 700.
    EXPECT_EQ(IniReadString(SettingsFilePath(), "MessReader", "Width", ""), "700");
}

TEST_F(MessageReaderTest, AddSenderOffersTheSelectedSender) {
    Dc->FillMailbox(Dc->UserName(), 2);
    UseAccount(ckPOP3);
    // The rule file starts with an empty EMails section, so the added sender becomes key "0".
    WriteTestFile(Dir.File("rules/Spam.rul"), "[EMails]\n");
    std::string offered;
    // One hook serves both dialogs. The blacklist dialog opens while the reader is modal, so the
    // hook is re-entered for it and accepts the offer with OK.
    SetModalHook([&](QDialog &d) {
        if (auto *a = dynamic_cast<TfrmToBlackList *>(&d)) {
            offered = a->ComboBox1->currentText().toStdString();
            a->btOk->click();
            return;
        }
        auto *f = dynamic_cast<TfrmMessBody *>(&d);
        ASSERT_TRUE(f && WaitLoaded(*f));
        f->SelectRow(1);
        f->ToolButton8Click();
    });
    ShowMessageReader(1200, 900);
    SetModalHook({});
    EXPECT_EQ(offered, "sender1@example.org");
    EXPECT_EQ(IniReadString(Dir.File("rules/Spam.rul"), "EMails", "0", ""), "sender1@example.org");
}

TEST_F(MessageReaderTest, SenderSubjectAndBodyStayReadableUnderADarkDesktopTheme) {
    // The dark desktop is declared first so it stays in force for the whole reader run.
    TDarkDesktop dark;
    Dc->FillMailbox(Dc->UserName(), 1);
    UseAccount(ckPOP3);
    RunReader([&](TfrmMessBody &f) {
        // The window is shown so the labels and editor are really painted before their colours are
        // sampled.
        f.show();
        f.SelectRow(0);
        f.ToolButton6Click();
        ASSERT_TRUE(Contains(ShownBody(f), "Line 1 of message 1."));
        for (QLabel *l : {f.Label1, f.Label2, f.Label3, f.Label4}) {
            TPaintedColours painted = PaintedColours(l);
            // Each label's ink must contrast with the background it is painted on by at least 3 to
            // 1.
            EXPECT_GE(ContrastRatio(painted.Ink, painted.Background), 3.0) << l->objectName().toStdString();
        }
        // The message in the colour of its font, on the page the box paints.
        QColor text = f.RichEdit1->document()->firstBlock().begin().fragment().charFormat().foreground().color();
        // The body's first text colour is compared with the background painted by the editor's
        // viewport, not with a palette value.
        EXPECT_GE(ContrastRatio(text, PaintedColours(f.RichEdit1->viewport()).Background), 3.0);
    });
}
