// The rule editor driven as a user would: through its controls, with the
// questions and messages it raises answered through the dialog seam, and the
// file it writes read back by the rules engine.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <deque>
#include <functional>
#include <memory>

#include "settings/CryptStr.h"
#include "dialogs/DialogSeam.h"
#include "DovecotServer.h"
#include "IniFile.h"
#include "settings/Kel_Reg.h"
#include "NetMessage.h"
#include "NetPOP3.h"
#include "settings/ProgramPaths.h"
#include "QtTestApp.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "settings/unDecodes.h"
#include "settings/unLanguage.h"
#include "options/unBrowse.h"
#include "dialogs/unFrmGetText.h"
#include "dialogs/unMessYesNo.h"
#include "settings/unRules.h"
#include "options/unRulesForm.h"
#include "dialogs/unitMessages.h"

namespace {

// Fixture that drives the rule editor from tests. SetUp makes a temporary program folder whose
// settings file has three account sections but Num=1; the first test checks that the editor lists
// only Home and Work. Edit runs a script inside the editor and answers every dialog it raises from
// the Answers, Typed and Folder queues. Afterwards, Key and Section read back what was written. A
// test that calls Edit more than once must clear Questions, Messages or Prompts itself, since each
// run appends to them.
class RuleEditorTest : public ::testing::Test {
protected:
    // The program folder and file names are set before the settings file is written. The ini cache
    // is cleared last, so the editor reads this test's accounts rather than anything cached from
    // an earlier test.
    void SetUp() override {
        EnsureQApplication();
        SetProgramFolder(Dir.Path());
        SetSettingsFileName("Tarnwick.ini");
        SetLanguageFileName("test.lng");
        WriteTestFile(Dir.File("Tarnwick.ini"),
                      "[Accounts]\r\nNum=1\r\n[0]\r\nName=Home\r\n[1]\r\nName=Work\r\n[2]\r\nName=Ghost\r\n");
        IniFileCacheClear();
    }
    // Resets the modal hook and restores the program folder and language file, so the next test's
    // dialogs neither reach this fixture nor use its language file.
    void TearDown() override {
        SetModalHook({});
        SetProgramFolder("");
        SetLanguageFileName(DefaultLanguageFile);
    }
    // Rule files live under rules/<name>.rul in the temporary folder. ApplyRules is given that
    // folder and reads every rule in it.
    std::string RuleFile(const std::string &name) { return Dir.File("rules/" + name + ".rul"); }
    // Rule1=-1 is a rule with no job ticked. Tests tell whether a save happened by whether Rule1
    // is still -1.
    void NewRule(const std::string &name) { WriteTestFile(RuleFile(name), "[Rule]\r\nRule1=-1\r\n"); }

    // Opens the editor on a rule, runs the script in it, then closes it as
    // by its close box. Questions take the next of Answers (0 Yes, 1 No, 2
    // close box); every question and message is recorded.
    void Edit(const std::string &name, const std::function<void(TfrmBlackList &)> &script) {
        // The hook is called with each modal dialog and dispatches on its concrete type. Dialogs
        // of any other type return untouched.
        SetModalHook([&](QDialog &d) {
            // The editor's own modal run: the script acts on the live window, and when the hook
            // returns the window is closed as by its close box.
            if (auto *f = qobject_cast<TfrmBlackList *>(&d)) {
                EXPECT_TRUE(RuleEditorOpen());
                script(*f);
            } else if (auto *q = qobject_cast<TfrmMessYesNo *>(&d)) {
                Questions.push_back(d.windowTitle().toStdString() + "|" + q->Label1->text().toStdString());
                // An empty queue gives 2, so neither button is clicked and the question ends as if
                // its close box were used.
                int answer = Answers.empty() ? 2 : Answers.front();
                if (!Answers.empty()) Answers.pop_front();
                if (answer == 0) q->BitBtn1->click();
                if (answer == 1) q->BitBtn2->click();
            } else if (auto *m = qobject_cast<TForm1 *>(&d)) {
                Messages.push_back(m->Label2->text().toStdString());
            } else if (auto *t = qobject_cast<TfrmGetText *>(&d)) {
                // Recorded as title|label|prefilled text, for example "Tarnwick /
                // Rule|Word:|sale". With Typed empty, OK is never clicked, so the prompt ends as a
                // cancel.
                Prompts.push_back(d.windowTitle().toStdString() + "|" + t->Label1->text().toStdString() + "|" +
                                  t->Edit1->text().toStdString());
                if (!Typed.empty()) {
                    t->Edit1->setText(QString::fromStdString(Typed.front()));
                    Typed.pop_front();
                    t->BitBtn1->click();
                }
            } else if (auto *b = qobject_cast<TfrmBrowse *>(&d)) {
                // An empty Folder leaves the browser unanswered, which the editor takes as Cancel.
                if (!Folder.empty()) {
                    b->SelectPath(Folder);
                    b->btOk->click();
                }
            }
        });
        // Blocks until the editor has closed. The cache is then cleared so that Key and Section
        // see the bytes the editor wrote, not values read before the run.
        ShowRuleEditor(name);
        EXPECT_FALSE(RuleEditorOpen());
        IniFileCacheClear();
    }
    // Only fills the combo's edit field. An entry reaches a list only when the matching add button
    // is clicked.
    static void Type(QComboBox *box, const std::string &text) { box->setEditText(QString::fromStdString(text)); }
    static std::vector<std::string> Lines(QListWidget *list) {
        std::vector<std::string> out;
        for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
        return out;
    }
    // Ticking the box is what the editor reacts to, just as a user's click would be.
    static void Tick(QListWidget *list, int row) { list->item(row)->setCheckState(Qt::Checked); }
    // Returns the section's values in file order, which the tests compare with the order of the
    // list.
    TStringList Section(const std::string &rule, const std::string &section) {
        TStringList values;
        IniReadSection(RuleFile(rule), section, values);
        return values;
    }
    std::string Key(const std::string &rule, const std::string &section, const std::string &key) {
        // "(none)" marks a missing key, so an absent key can be told apart from one written empty.
        return IniReadString(RuleFile(rule), section, key, "(none)");
    }

    TempDir Dir;
    std::deque<int> Answers;
    std::deque<std::string> Typed;  // answers of the text input dialog
    std::string Folder;             // the folder browser's choice; empty: Cancel
    // Each dialog seen during Edit appends here. Tests that run Edit more than once clear them in
    // between.
    std::vector<std::string> Questions, Messages, Prompts;
};

}  // namespace

// Covers the state a new rule opens in and how the job, account and sender choices enable the
// groups below them.
TEST_F(RuleEditorTest, NewRuleOpensOnTheDefaultsAndTheJobUnlocksTheGroups) {
    NewRule("Spam");
    Edit("Spam", [&](TfrmBlackList &f) {
        EXPECT_EQ(f.windowTitle().toStdString(), "Rule: Spam");
        const int room = QGuiApplication::primaryScreen()->availableGeometry().width();
        EXPECT_LE(f.frameGeometry().width(), room);
        // The window is at least its design width, or the available width less the frame allowance
        // when the screen is narrower. With a 1024-wide screen that means at least 913.
        EXPECT_GE(f.width(), std::min(913, room - kWindowFrameAllowance));
        // Rule1=-1 in the file leaves no job ticked, and with no job every group below stays
        // disabled.
        EXPECT_EQ(f.CheckedJob(), -1);
        EXPECT_EQ(f.TxtPort->text().toStdString(), "25");
        EXPECT_TRUE(f.CheckBox2->isChecked());
        EXPECT_FALSE(f.CheckBox1->isChecked());
        // Ghost's section stands beyond the account count and is not offered.
        EXPECT_EQ(Lines(f.CheckListBox1), (std::vector<std::string>{"Home", "Work"}));
        EXPECT_FALSE(f.GroupBox4->isEnabled());
        EXPECT_FALSE(f.GroupBox1->isEnabled());
        EXPECT_FALSE(f.GroupBox2->isEnabled());
        EXPECT_FALSE(f.BitBtn7->isEnabled());

        // Choosing a job: accounts and senders open; the account list only
        // without "all accounts"; the subject waits for a sender.
        f.CheckListBox2Click(TfrmBlackList::jobDelete);
        EXPECT_TRUE(f.BitBtn7->isEnabled());
        EXPECT_TRUE(f.GroupBox4->isEnabled());
        EXPECT_TRUE(f.GroupBox1->isEnabled());
        EXPECT_FALSE(f.CheckListBox1->isEnabled());
        EXPECT_TRUE(f.ListBox1->isEnabled());
        EXPECT_FALSE(f.GroupBox2->isEnabled());
        f.CheckBox2->setChecked(false);
        EXPECT_TRUE(f.CheckListBox1->isEnabled());
        f.CheckBox1->setChecked(true);
        EXPECT_FALSE(f.ListBox1->isEnabled());
        EXPECT_FALSE(f.ComboBox3->isEnabled());
        EXPECT_TRUE(f.GroupBox2->isEnabled());
        EXPECT_TRUE(f.ListBox2->isEnabled());
        // These three subject tests leave no words to compare, so the word list is disabled while
        // the test itself stays selectable.
        for (int test : {TfrmBlackList::wrBlanc, TfrmBlackList::wrNotBlanc, TfrmBlackList::wrAll}) {
            f.ComboBox1->setCurrentIndex(test);
            EXPECT_FALSE(f.ListBox2->isEnabled());
            EXPECT_TRUE(f.ComboBox1->isEnabled());
        }
        f.ComboBox1->setCurrentIndex(TfrmBlackList::wrSame);
        EXPECT_TRUE(f.ComboBox4->isEnabled());

        // A click on the other job moves the tick; unticking the ticked one keeps it.
        f.CheckListBox2->item(TfrmBlackList::jobHide)->setCheckState(Qt::Checked);
        EXPECT_EQ(f.CheckedJob(), TfrmBlackList::jobHide);
        EXPECT_EQ(f.CheckListBox2->item(TfrmBlackList::jobDelete)->checkState(), Qt::Unchecked);
        f.CheckListBox2->item(TfrmBlackList::jobHide)->setCheckState(Qt::Unchecked);
        EXPECT_EQ(f.CheckedJob(), TfrmBlackList::jobHide);
        // A successful save disables Save again, which is how later tests see that the file was
        // written.
        f.BitBtn7->click();
        EXPECT_FALSE(f.BitBtn7->isEnabled());
    });
    // Nothing is left unsaved, so closing asks nothing.
    EXPECT_TRUE(Questions.empty());
    EXPECT_EQ(Key("Spam", "Rule", "Rule1"), "0");
    EXPECT_EQ(Key("Spam", "Rule", "AllAccounts"), "False");
    EXPECT_EQ(Key("Spam", "Rule", "AllEMails"), "True");
    // The subject test is stored as the combo's index: wrSame was chosen last and reads back as 2.
    EXPECT_EQ(Key("Spam", "Rule", "WordsRule"), "2");
    // The editor writes no Enabled key for a new rule.
    EXPECT_EQ(Key("Spam", "Rule", "Enabled"), "(none)");
}

// Entries are trimmed and lowercased before they are stored, and duplicates are checked after that
// folding.
TEST_F(RuleEditorTest, EntriesAreStoredAsTheRulesCompareThem) {
    NewRule("News");
    Edit("News", [&](TfrmBlackList &f) {
        f.CheckListBox2Click(TfrmBlackList::jobHide);
        Type(f.ComboBox2, "  Ann.Example@Mail.ORG ");
        f.BitBtn1->click();
        Type(f.ComboBox2, "  ann.example@mail.org ");
        f.BitBtn1->click();  // the same entry: refused
        Type(f.ComboBox2, "   ");
        f.BitBtn1->click();  // blank: nothing, no message
        EXPECT_EQ(Lines(f.ListBox1), (std::vector<std::string>{"ann.example@mail.org"}));
        EXPECT_TRUE(f.GroupBox2->isEnabled());
        // Folding covers letters beyond ASCII: "Weekly ÄÖ Letter" and " weekly äö letter" both
        // become "weekly äö letter".
        Type(f.ComboBox4, "Weekly ÄÖ Letter");
        f.BitBtn4->click();
        Type(f.ComboBox4, " weekly äö letter");
        f.BitBtn4->click();
        EXPECT_EQ(Lines(f.ListBox2), (std::vector<std::string>{"weekly äö letter"}));
        f.BitBtn7->click();
    });
    EXPECT_EQ(Messages, (std::vector<std::string>{"This entry is already in the list.",
                                                 "This word is already in the list."}));
    EXPECT_EQ(Section("News", "EMails"), (TStringList{"ann.example@mail.org"}));
    EXPECT_EQ(Section("News", "Words"), (TStringList{"weekly äö letter"}));
    // What the cycle passes for a message the user meant.
    TRuleMessage m{"Home", Utf8LowerCase("Ann Example"), Utf8LowerCase("Ann.Example@MAIL.org"),
                   Utf8LowerCase("Re: WEEKLY ÄÖ LETTER #12")};
    EXPECT_EQ(ApplyRules(Dir.File("rules"), m).Action, raHide);
}

// Entries an older editor stored with capitals are the same entries to the
// rules: adding or renaming to one of them is refused as well.
TEST_F(RuleEditorTest, OlderMixedCaseEntriesAreDuplicatesToo) {
    WriteTestFile(RuleFile("Old"), "[Rule]\r\nRule1=0\r\n[EMails]\r\n0=Ann@X.FI\r\n1=bob@x.fi\r\n"
                                   "[Words]\r\n0=Big Sale\r\n");
    Edit("Old", [&](TfrmBlackList &f) {
        Type(f.ComboBox2, "ann@x.fi");
        f.BitBtn1->click();
        f.ListBox1->setCurrentRow(1);
        Typed = {"ANN@x.fi"};
        f.BitBtn3->click();
        Type(f.ComboBox4, "big sale");
        f.BitBtn4->click();
        // All three edits were refused, so nothing changed: Save stays disabled and closing asks
        // no question.
        EXPECT_FALSE(f.BitBtn7->isEnabled());
    });
    EXPECT_EQ(Messages, (std::vector<std::string>{"This entry is already in the list.", "This entry is already in the list.",
                                                 "This word is already in the list."}));
    EXPECT_TRUE(Questions.empty());
}

// Values an older Windows install wrote in Windows-1252 are shown by their
// letters, offer no Save while untouched, and are written back byte for
// byte beside a change elsewhere; a value the user changes is written as typed.
TEST_F(RuleEditorTest, ValuesThatAreNotUtf8ComeBackByteForByte) {
    // Every value holds single bytes of 0x80 and above that are not valid UTF-8 on their own.
    const std::string host = "sm\xE9tp.example", port = "25\xB2", user = "J\xFCrgen", pass = "p\xE4ss",
                      path = "/home/m\xE4il";
    WriteTestFile(RuleFile("Old"), "[Rule]\r\nRule1=0\r\nAllEMails=False\r\n[Options]\r\nHost=" + host +
                                       "\r\nPort=" + port + "\r\nUser=" + user + "\r\nPass=" + pass +
                                       "\r\nPath=" + path + "\r\n");
    Edit("Old", [&](TfrmBlackList &f) {
        // The bytes are shown as the letters Windows-1252 gives them, so the user sees é, ü and ä.
        EXPECT_EQ(f.TxtHost->text().toStdString(), "sm\u00e9tp.example");
        EXPECT_EQ(f.TxtUser->text().toStdString(), "J\u00fcrgen");
        EXPECT_EQ(f.Edit1->text().toStdString(), "/home/m\u00e4il");
        EXPECT_FALSE(f.BitBtn7->isEnabled());
        // Choosing the job the rule has changes nothing either.
        f.CheckListBox2Click(TfrmBlackList::jobHide);
        EXPECT_FALSE(f.BitBtn7->isEnabled());
    });
    EXPECT_TRUE(Questions.empty());  // nothing to save on closing
    // Only AllEMails changes. Every other value must come back as the original bytes, not
    // re-encoded as UTF-8.
    Edit("Old", [&](TfrmBlackList &f) {
        f.CheckBox1->setChecked(true);
        f.BitBtn7->click();
    });
    TRuleDefinition r = ReadRuleDefinition(RuleFile("Old"));
    EXPECT_TRUE(r.AllEMails);
    EXPECT_EQ(r.Host, host);
    EXPECT_EQ(r.Port, port);
    EXPECT_EQ(r.User, user);
    EXPECT_EQ(r.Pass, pass);
    EXPECT_EQ(r.Path, path);

    // A value the user edits is written as UTF-8, while the untouched host keeps its old bytes.
    Edit("Old", [&](TfrmBlackList &f) {
        f.TxtUser->setText("J\u00fcrgen M");
        f.BitBtn7->click();
    });
    r = ReadRuleDefinition(RuleFile("Old"));
    EXPECT_EQ(r.User, "J\u00fcrgen M");
    EXPECT_EQ(r.Host, host);
}

TEST_F(RuleEditorTest, RenamedEntriesAreStoredAsTheRulesCompareThem) {
    WriteTestFile(RuleFile("Ren"), "[Rule]\r\nRule1=0\r\n[EMails]\r\n0=ann@x.fi\r\n1=bob@x.fi\r\n[Words]\r\n0=sale\r\n");
    Edit("Ren", [&](TfrmBlackList &f) {
        f.ListBox1->setCurrentRow(0);
        Typed = {"  Ann.New@X.FI "};
        f.BitBtn3->click();
        f.ListBox1->setCurrentRow(1);
        Typed = {"ANN.NEW@x.fi"};  // the same as the other entry: refused
        f.BitBtn3->click();
        f.ListBox2->setCurrentRow(0);
        Typed = {"Big SALE"};
        emit f.ListBox2->itemDoubleClicked(f.ListBox2->item(0));  // a double click renames too
        f.ListBox2->setCurrentRow(0);
        Typed = {"   "};  // nothing given: nothing changes
        f.BitBtn6->click();
        f.BitBtn7->click();
    });
    // Four prompts are raised: ann, bob, sale, and the blank rename of "big sale". Each one is
    // prefilled with the entry being renamed.
    ASSERT_GE(Prompts.size(), 3u);
    EXPECT_EQ(Prompts[0], "Tarnwick / Rule|Sender address or name:|ann@x.fi");
    EXPECT_EQ(Prompts[2], "Tarnwick / Rule|Word:|sale");
    EXPECT_EQ(Messages, (std::vector<std::string>{"This entry is already in the list."}));
    EXPECT_EQ(Section("Ren", "EMails"), (TStringList{"ann.new@x.fi", "bob@x.fi"}));
    EXPECT_EQ(Section("Ren", "Words"), (TStringList{"big sale"}));
    // The renamed address and word, folded, match a message the engine sees in lower case.
    TRuleMessage m{"Home", "", "ann.new@x.fi", Utf8LowerCase("BIG SALE today")};
    EXPECT_EQ(ApplyRules(Dir.File("rules"), m).Action, raHide);
}

TEST_F(RuleEditorTest, TheFolderBrowserFillsTheSavePath) {
    NewRule("Save");
    ForceDirectories(Dir.File("saved mail"));
    Edit("Save", [&](TfrmBlackList &f) {
        f.Edit1->setText("/old");
        // The browser's choice is stored without a trailing delimiter, and the path field is
        // compared against that form.
        Folder = ExcludeTrailingPathDelimiter(Dir.File("saved mail"));
        f.bbBrowse->click();
        EXPECT_EQ(f.Edit1->text().toStdString(), Folder);
        Folder.clear();  // Cancel keeps what stands
        // The second browse is cancelled, so the field keeps the folder chosen by the first.
        f.bbBrowse->click();
        EXPECT_EQ(f.Edit1->text().toStdString(), ExcludeTrailingPathDelimiter(Dir.File("saved mail")));
        f.BitBtn7->click();
    });
    EXPECT_EQ(Key("Save", "Options", "Path"), ExcludeTrailingPathDelimiter(Dir.File("saved mail")));
}

// Each case is run with Yes, No and the close box to the warning. A case with no warning runs only
// once, because there is no question to vary.
TEST_F(RuleEditorTest, DeleteEverythingIsSavedOnlyOnAClearYes) {
    // job, all senders, words, subject test, all accounts, one account ticked -> warning key
    struct Case {
        int job;
        bool allSenders;
        bool words;
        int test;
        bool allAccounts, oneAccount;
        const char *warning;
    } cases[] = {
        {TfrmBlackList::jobDelete, true, false, TfrmBlackList::wrSame, true, false, "every account"},
        {TfrmBlackList::jobDelete, true, false, TfrmBlackList::wrAll, false, true, "the chosen accounts"},
        {TfrmBlackList::jobDelete, true, false, TfrmBlackList::wrInclude, false, true, "the chosen accounts"},
        {TfrmBlackList::jobDelete, true, false, TfrmBlackList::wrBlanc, true, false, nullptr},
        {TfrmBlackList::jobDelete, true, false, TfrmBlackList::wrAll, false, false, nullptr},
        {TfrmBlackList::jobDelete, true, true, TfrmBlackList::wrNotInclude, true, false, nullptr},
        // Words the subject test ignores (the list is disabled) narrow nothing.
        {TfrmBlackList::jobDelete, true, true, TfrmBlackList::wrAll, true, false, "every account"},
        {TfrmBlackList::jobDelete, true, true, TfrmBlackList::wrNotBlanc, false, true, "the chosen accounts"},
        {TfrmBlackList::jobDelete, true, true, TfrmBlackList::wrBlanc, true, false, nullptr},
        {TfrmBlackList::jobDelete, false, false, TfrmBlackList::wrAll, true, false, nullptr},
        {TfrmBlackList::jobHide, true, false, TfrmBlackList::wrAll, true, false, nullptr},
    };
    // Counts runs so that every run gets its own rule file R0, R1 and so on.
    int n = 0;
    for (const Case &c : cases) {
        for (int answer : {0, 1, 2}) {
            std::string name = "R" + IntToStr(n++);
            SCOPED_TRACE(name);
            NewRule(name);
            Questions.clear();
            Answers = {answer};
            bool savedInside = false;
            // Set-up order follows the dependencies: the job unlocks the groups, the accounts come
            // next, and the senders come before the word list, which they enable.
            Edit(name, [&](TfrmBlackList &f) {
                f.CheckListBox2Click(c.job);
                f.CheckBox2->setChecked(c.allAccounts);
                if (c.oneAccount) Tick(f.CheckListBox1, 1);
                if (c.allSenders) {
                    f.CheckBox1->setChecked(true);
                } else {
                    Type(f.ComboBox2, "bob@example.org");
                    f.BitBtn1->click();
                }
                if (c.words) {
                    Type(f.ComboBox4, "invoice");
                    f.BitBtn4->click();
                    EXPECT_EQ(f.ListBox2->count(), 1);
                }
                f.ComboBox1->setCurrentIndex(c.test);
                f.BitBtn7->click();
                // Save is disabled only after a write, so this records whether the warning let the
                // save go through.
                savedInside = !f.BitBtn7->isEnabled();
                // Whatever happened, the close question is then left unanswered.
                Answers = {1};
            });
            // Case two, for example: delete, all senders, all subjects and one ticked account
            // gives a warning naming "the chosen accounts", and Rule1 is written only on Yes. Case
            // five ticks no account and is saved with no question.
            bool saved = Key(name, "Rule", "Rule1") != "-1";
            if (c.warning) {
                ASSERT_GE(Questions.size(), 1u);
                EXPECT_NE(Questions[0].find(c.warning), std::string::npos) << Questions[0];
                EXPECT_NE(Questions[0].find("Warning: this rule deletes"), std::string::npos);
                EXPECT_EQ(saved, answer == 0);
                EXPECT_EQ(savedInside, answer == 0);
            } else {
                EXPECT_TRUE(saved);
                EXPECT_TRUE(Questions.empty());
            }
            // Without a warning the three answers would test the same thing, so the loop moves on
            // to the next case.
            if (!c.warning) break;
        }
    }
}

// The offscreen screen is narrower than the editor's design size: the window
// shrinks to it and keeps its frame, title bar and job list on it.
TEST_F(RuleEditorTest, TheEditorFitsAScreenSmallerThanItsDesign) {
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    // Needs the offscreen platform's screen to be narrower than the 913-wide design, otherwise the
    // shrinking is never exercised.
    ASSERT_LT(area.width(), 913) << "the test needs a screen narrower than the editor";
    NewRule("Small");
    bool seen = false;
    Edit("Small", [&](TfrmBlackList &f) {
        seen = true;
        const QRect frame = f.frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                          << frame.height();
        // The bottom-right corner stays where the design puts it.
        EXPECT_EQ(frame.bottomRight(), area.bottomRight());
        // The job list is mapped to screen coordinates so it can be checked against the available
        // area, just as the frame is.
        const QRect jobs(f.CheckListBox2->mapToGlobal(QPoint(0, 0)), f.CheckListBox2->size());
        EXPECT_TRUE(area.contains(jobs));
        // BitBtn8 is the Close button. A new rule left unchanged closes without a question.
        f.BitBtn8->click();
    });
    EXPECT_TRUE(seen);
}

// Covers the three outcomes of closing with unsaved changes: No, Yes, and changes that are undone
// again.
TEST_F(RuleEditorTest, ClosingWithChangesAsksToSave) {
    NewRule("Ask");
    // No: closes without writing.
    Answers = {1};
    // The script only picks a job, so the close box that follows finds a change and asks.
    Edit("Ask", [&](TfrmBlackList &f) { f.CheckListBox2Click(TfrmBlackList::jobHide); });
    ASSERT_EQ(Questions.size(), 1u);
    // The question's title and text are matched exactly, including the three leading line breaks.
    EXPECT_EQ(Questions[0], "Tarnwick / Save...|\r\n\r\n\r\nThe rule has been changed.\r\nDo you want to save it?");
    EXPECT_EQ(Key("Ask", "Rule", "Rule1"), "-1");
    // Yes: saves, then closes.
    Questions.clear();
    // Yes writes both the job and the host before the window closes.
    Answers = {0};
    Edit("Ask", [&](TfrmBlackList &f) {
        f.CheckListBox2Click(TfrmBlackList::jobHide);
        f.TxtHost->setText("smtp.example.org");
    });
    EXPECT_EQ(Questions.size(), 1u);
    EXPECT_EQ(Key("Ask", "Rule", "Rule1"), "0");
    EXPECT_EQ(Key("Ask", "Options", "Host"), "smtp.example.org");
    // Nothing changed, or a change undone: no question. A list edit counts
    // even when undone, as the lists are not compared with the file.
    Questions.clear();
    Edit("Ask", [&](TfrmBlackList &f) {
        EXPECT_FALSE(f.BitBtn7->isEnabled());
        f.CheckBox2->setChecked(false);
        f.CheckBox2->setChecked(true);
        // Toggling the box away and back leaves Save enabled.
        EXPECT_TRUE(f.BitBtn7->isEnabled());  // the change itself enabled Save
    });
    // So closing still asks once. Answers is empty, so the question gets the close box and nothing
    // is written.
    EXPECT_EQ(Questions.size(), 1u);
}

TEST_F(RuleEditorTest, LoadShowsTheFileAndSaveKeepsWhatTheEditorDoesNotShow) {
    // The file holds values the editor cannot show (Rule1=3, EMailRule=7, WordsRule=x), keys it
    // never shows (Enabled, Note), and an account stored under key 5.
    WriteTestFile(RuleFile("Keep"),
                  "[Rule]\r\nRule1=3\r\nEnabled=False\r\nAllAccounts=False\r\nEMailRule=7\r\nAllEMails=False\r\n"
                  "WordsRule=x\r\n[Accounts]\r\n5=Work\r\n[EMails]\r\n0=a@x.fi\r\n1=b@y.fi\r\n"
                  "[Words]\r\n0=hello\r\n[Options]\r\nPath=/tmp/saved\r\nPass=plain pw\r\nNote=mine\r\n");
    Edit("Keep", [&](TfrmBlackList &f) {
        EXPECT_EQ(f.CheckedJob(), -1);  // the save job has no line here
        EXPECT_FALSE(f.CheckBox2->isChecked());
        EXPECT_EQ(f.CheckListBox1->item(0)->checkState(), Qt::Unchecked);
        // The account is found by name, not by the key 5, so Work on row 1 is ticked.
        EXPECT_EQ(f.CheckListBox1->item(1)->checkState(), Qt::Checked);
        // The out-of-range EMailRule=7 and the unreadable WordsRule=x both open at index 0.
        EXPECT_EQ(f.ComboBox3->currentIndex(), 0);
        EXPECT_EQ(f.ComboBox1->currentIndex(), 0);
        EXPECT_EQ(Lines(f.ListBox1), (std::vector<std::string>{"a@x.fi", "b@y.fi"}));
        EXPECT_EQ(f.Edit1->text().toStdString(), "/tmp/saved");
        EXPECT_EQ(f.TxtPassword->text().toStdString(), "plain pw");
        EXPECT_FALSE(f.BitBtn7->isEnabled());  // out-of-range tests read as the boxes show them
        f.TxtPassword->setText("sekret");
        f.BitBtn7->click();
    });
    // No job was ticked, so Rule1 keeps its stored 3. Enabled and Note are kept because the editor
    // does not write over them.
    EXPECT_EQ(Key("Keep", "Rule", "Rule1"), "3");
    EXPECT_EQ(Key("Keep", "Rule", "Enabled"), "False");
    EXPECT_EQ(Key("Keep", "Options", "Note"), "mine");
    EXPECT_EQ(Section("Keep", "Accounts"), (TStringList{"Work"}));
    // Accounts are rewritten under their row index, so Work moves from key 5 to key 1.
    EXPECT_EQ(Key("Keep", "Accounts", "1"), "Work");  // under the account's index
    // Scrambled like every stored password, and read back by the editor.
    std::string stored = Key("Keep", "Options", "Pass");
    // Stored passwords carry the "0_" prefix of the scrambled form. The plain "plain pw" did not
    // have it, yet still loaded as typed.
    EXPECT_EQ(stored.rfind("0_", 0), 0u);
    EXPECT_EQ(UnscrambleStr(stored), "sekret");
    EXPECT_EQ(ReadRuleDefinition(RuleFile("Keep")).Pass, "sekret");
    Edit("Keep", [&](TfrmBlackList &f) { EXPECT_EQ(f.TxtPassword->text().toStdString(), "sekret"); });
}

TEST_F(RuleEditorTest, RemovingAndDraggingEntries) {
    WriteTestFile(RuleFile("List"), "[Rule]\r\nRule1=0\r\n[EMails]\r\n0=a\r\n1=b\r\n2=c\r\n[Words]\r\n0=w\r\n");
    Edit("List", [&](TfrmBlackList &f) {
        // The entry under the mouse-down point goes where it is dropped.
        f.DragSource = 0;
        // Dropping row 0 on row 2 moves "a" to the end: a, b, c becomes b, c, a.
        f.ListBoxDragDrop(f.ListBox1, 2);
        EXPECT_EQ(Lines(f.ListBox1), (std::vector<std::string>{"b", "c", "a"}));
        f.DragSource = 1;
        f.ListBoxDragDrop(f.ListBox1, -1);  // dropped below the entries: nothing
        EXPECT_EQ(Lines(f.ListBox1), (std::vector<std::string>{"b", "c", "a"}));
        f.ListBox1->setCurrentRow(2);
        // Removing the last row selects the new last row. Removing row 0 keeps row 0 selected.
        f.BitBtn2->click();
        EXPECT_EQ(Lines(f.ListBox1), (std::vector<std::string>{"b", "c"}));
        EXPECT_EQ(f.ListBox1->currentRow(), 1);
        f.ListBox1->setCurrentRow(0);
        f.BitBtn2->click();
        EXPECT_EQ(f.ListBox1->currentRow(), 0);
        f.ListBox2->setCurrentRow(0);
        f.BitBtn5->click();
        EXPECT_EQ(f.ListBox2->count(), 0);
        // An emptied list has no current row.
        EXPECT_EQ(f.ListBox2->currentRow(), -1);
        // The last sender gone: the subject group keeps its state only while
        // "all senders" is on.
        f.ListBox1->setCurrentRow(0);
        f.BitBtn2->click();
        // The file sets no AllEMails, so "all senders" is off and the empty sender list disables
        // the subject group.
        EXPECT_FALSE(f.GroupBox2->isEnabled());
        f.BitBtn7->click();
    });
    // The emptied lists are saved as empty sections.
    EXPECT_TRUE(Section("List", "EMails").Empty());
    EXPECT_TRUE(Section("List", "Words").Empty());
}

TEST_F(RuleEditorTest, CaptionsComeFromTheLanguageFile) {
    // Only some keys are translated, so the remaining captions must fall back to their English
    // defaults.
    WriteTestFile(Dir.File("Lang/test.lng"),
                  "[Rule]\r\nRule=Sääntö\r\nBox1=Työ:\r\nRule2=Poista\r\nAdd=<- Lisää\r\nWordRule7=Kaikki\r\n"
                  "Mess_1=Jo listalla\r\n[Options]\r\nHost=Palvelin\r\nClose=Sulje\r\n[Messages]\r\n54=Tarnwick!\r\n");
    NewRule("Kieli");
    Edit("Kieli", [&](TfrmBlackList &f) {
        // The title is the translated "Rule", a colon and the rule's name.
        EXPECT_EQ(f.windowTitle().toStdString(), "Sääntö: Kieli");
        EXPECT_EQ(f.GroupBox3->title().toStdString(), "Työ:");
        EXPECT_EQ(f.CheckListBox2->item(1)->text().toStdString(), "Poista");
        EXPECT_EQ(f.CheckListBox2->item(0)->text().toStdString(), "Do not show messages");
        EXPECT_EQ(f.BitBtn1->text().toStdString(), "<- Lisää");
        EXPECT_EQ(f.BitBtn4->text().toStdString(), "<- Lisää");
        EXPECT_EQ(f.ComboBox1->itemText(6).toStdString(), "Kaikki");
        // The editor appends the colon to the label: "Palvelin" is shown as "Palvelin:".
        EXPECT_EQ(f.LblHost->text().toStdString(), "Palvelin:");
        EXPECT_EQ(f.LblPort->text().toStdString(), "Port Number:");
        EXPECT_EQ(f.BitBtn8->text().toStdString(), "Sulje");
        f.CheckListBox2Click(0);
        Type(f.ComboBox2, "x");
        f.BitBtn1->click();
        // The second add of "x" is refused, and the message text comes from Mess_1 in the language
        // file.
        f.BitBtn1->click();
        f.BitBtn7->click();
    });
    EXPECT_EQ(Messages, (std::vector<std::string>{"Jo listalla"}));
}

TEST_F(RuleEditorTest, ARuleThatCannotBeWrittenKeepsTheWindow) {
    NewRule("Stuck");
    Edit("Stuck", [&](TfrmBlackList &f) {
        f.TxtHost->setText("smtp.example.org");
        // Something else took the file's place meanwhile.
        DeleteFile(RuleFile("Stuck"));
        ForceDirectories(RuleFile("Stuck"));
        f.BitBtn7->click();
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].rfind("The rule could not be saved.", 0), 0u) << Messages[0];
        // A failed save leaves Save enabled, so the change is not taken as written.
        EXPECT_TRUE(f.BitBtn7->isEnabled());
        // Yes to saving at close fails the same way: the window stays.
        Answers = {0};
        // Yes to the close question tries the same write, fails with a second message, and keeps
        // the window open.
        f.close();
        EXPECT_TRUE(f.isVisible());
        EXPECT_EQ(Questions.size(), 1u);
        EXPECT_EQ(Messages.size(), 2u);
        // Once the place is free again the close question saves.
        RemoveDir(RuleFile("Stuck"));
        // Once the script returns, the hook closes the window. That close asks again, and this Yes
        // now saves.
        Answers = {0};
    });
    EXPECT_EQ(Key("Stuck", "Options", "Host"), "smtp.example.org");
}

// A rule made in the editor from what the user saw in a message, checked by
// the engine against the header a real server hands out.
TEST_F(RuleEditorTest, EditorRuleMatchesHeadersFromAServer) {
    std::string why = DovecotServer::Unavailable();
    // Skipped when no local mail server can be started, with the reason given.
    if (!why.empty()) GTEST_SKIP() << why;
    DovecotServer dc;
    // The subject arrives as a MIME encoded-word, so the rule's word is matched against the
    // decoded header.
    dc.AddMessage(dc.UserName(),
                  "From: \"Ann Example\" <Ann.Example@Mail.Example.ORG>\r\nTo: tester@localhost\r\n"
                  "Subject: =?UTF-8?Q?Weekly_=C3=84=C3=96_NEWS?=\r\nMessage-ID: <1@x>\r\n\r\nbody\r\n");
    dc.AddMessage(dc.UserName(),
                  "From: Bob <bob@other.example>\r\nTo: tester@localhost\r\nSubject: Weekly news\r\n"
                  "Message-ID: <2@x>\r\n\r\nbody\r\n");
    NewRule("Ann");
    Edit("Ann", [&](TfrmBlackList &f) {
        f.CheckListBox2Click(TfrmBlackList::jobDelete);
        // Mixed case as copied from the header. The editor folds it on adding, so it matches the
        // lowered address below.
        Type(f.ComboBox2, "Ann.Example@Mail.Example.ORG");  // as the user copied it
        f.BitBtn1->click();
        Type(f.ComboBox4, "Weekly ÄÖ");
        f.BitBtn4->click();
        f.BitBtn7->click();
    });
    std::unique_ptr<TNetPOP3> pop(NetCreate<TNetPOP3>(nullptr));
    pop->SetHost(dc.Host());
    pop->SetPort(dc.Pop3Port());
    pop->Username = dc.UserName();
    pop->Password = dc.Password();
    pop->Connect();
    auto msg = NetCreateNoOwner<TNetMessage>();
    std::vector<uint8_t> actions;
    for (int n = 1; n <= 2; ++n) {
        msg->Clear();
        // Fetches only the header of message n, which is all the engine needs.
        ASSERT_TRUE(pop->RetrieveHeaders(n, *msg));
        TNetEMailAddressItem &from = msg->From();
        // Lowercased the way the mail cycle passes a message to the rules.
        TRuleMessage m{"Home", Utf8LowerCase(from.Name), Utf8LowerCase(from.Address), Utf8LowerCase(msg->Subject)};
        actions.push_back(ApplyRules(Dir.File("rules"), m).Action);
    }
    pop->Disconnect();
    // Ann's message matches both the sender and the word, so it is deleted. Bob's address is not
    // in the list, so no rule acts.
    EXPECT_EQ(actions, (std::vector<uint8_t>{raDelete, raNone}));
}
