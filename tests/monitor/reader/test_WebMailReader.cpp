// The message reader on a web-mail account whose host script or site
// misbehaves: a bad number in the script, a delete answered with another
// page than the list. The web-mail test site runs in the real browser
// engine with the route installed as the program installs it.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

#include "mainwindow/MainWindowFixture.h"
#include "ReaderFixture.h"
#include "WebMailSite.h"
#include "webmail/WebMailCalls.h"
#include "webmail/WebMailModule.h"
#include "reader/unShowBody.h"

namespace {

// The route loaded as the program loads it, for one test.
struct TInstalledRoute {
    TInstalledRoute() { LoadWebMailModuleOnFirstUse(); }
    ~TInstalledRoute() {
        FreeWebMailForm();
        SetWebMailLoader(nullptr);
        SetWebMailCalls({});
    }
};

class WebMailReader : public ::testing::Test {
protected:
    static void SetUpTestSuite() { PrepareBrowserTests(); }
    void TearDown() override { SetModalHook({}); }
    // The site's script with one key's line replaced.
    TTestAccount Web(const std::string &line, const std::string &replacement) {
        std::string section = HostSection("testmail", Site.Url("/login"));
        EXPECT_TRUE(Contains(section, line + "\n")) << section;
        WriteTestFile(H->Dir.File("host_data.dat"), StringReplaceAll(section, line + "\n", replacement + "\n"));
        return TestSiteWebAccount();
    }
    void RunReader(const std::function<void(TfrmMessBody &)> &act) {
        H->Start().State.Accounts.ShownIndex = 0;
        EXPECT_TRUE(RunLoadedReader(act)) << "the reader stays busy";
    }

    WebMailSite Site;
    std::unique_ptr<MainWindowHarness> H = std::make_unique<MainWindowHarness>();
    TInstalledRoute Route;
};

}  // namespace

TEST_F(WebMailReader, ABadNumberInTheScriptEndsTheLoadButNotTheWindow) {
    H->WriteSettings({Web("DelLn=2", "DelLn=two")}, {H->LongLog()});
    RunReader([&](TfrmMessBody &f) {
        EXPECT_EQ(f.MailList->topLevelItemCount(), 0);
        EXPECT_FALSE(f.Status().empty()) << "the failure is shown";
        // The window still works: a reload is carried out (and fails the
        // same way), not refused in silence.
        const std::string first = f.Status();
        f.ToolButton1->click();
        EXPECT_FALSE(f.Busy);
        EXPECT_EQ(f.Status(), first);
    });
}

TEST_F(WebMailReader, ADeleteAnsweredWithAnotherPageIsNoDeletion) {
    // Without the confirming link the site stays on its "Delete?" page.
    H->WriteSettings({Web("DelLink=Yes, delete", "DelLink=")}, {H->LongLog()});
    RunReader([&](TfrmMessBody &f) {
        ASSERT_EQ(f.MailList->topLevelItemCount(), 5) << f.Status();
        f.SelectRow(0);
        f.ToolButton1Click(f.ToolButton4);
        EXPECT_FALSE(f.Busy);
        EXPECT_EQ(f.Status(), "Cannot delete this message.");
        EXPECT_EQ(f.MailList->topLevelItemCount(), 5) << "the row stays";
        EXPECT_EQ(Site.State()["deleted"].toArray().size(), 0);
        EXPECT_EQ(Site.State()["delete_posts"].toArray().size(), 1) << "the site was asked once";
    });
}

TEST_F(WebMailReader, ABodyReadsAsTextAndOneThatCannotBeReadSaysWhy) {
    // The "Other view" account's script looks for the body where the message
    // page has none; a1004's subject is no link of the list.
    WebMailSite::TOptions o;
    o.Unlinked = {"a1004"};
    WebMailSite site(o);
    WriteTestFile(H->Dir.File("host_data.dat"),
                  HostSection("testmail", site.Url("/login")) +
                      StringReplaceAll(HostSection("otherview", site.Url("/login")), "Body=class=\"mailbody\"\n",
                                       "Body=class=\"msgbody\"\n"));
    TTestAccount other = TestSiteWebAccount("Other view");
    other.Host = "otherview";
    H->WriteSettings({TestSiteWebAccount(), other}, {H->LongLog()});
    // Every body is fetched in the background, one after another.
    WriteTestFile(H->Dir.File("Tarnwick.ini"),
                  ReadTestFile(H->Dir.File("Tarnwick.ini")) + "[MessReader]\nGetBodys=True\n");
    TFrmMain &m = H->Start();
    const std::string gone = "This message is no longer on the server.";
    const auto body = [](TfrmMessBody &f, int row) { return f.Entries[size_t(f.EntryIndex(row))].Body.Count(); };

    // Each message page lacks the Body line (a1004's is not reached): said
    // once for each, and the list is back for the next one without a new
    // log-in.
    m.State.Accounts.ShownIndex = 1;
    EXPECT_TRUE(RunLoadedReader([&](TfrmMessBody &f) {
        ASSERT_EQ(f.MailList->topLevelItemCount(), 5) << f.Status();
        const std::string why = "Other view: The web-mail message page has no line with Body \"class=\"msgbody\"\" - ";
        ASSERT_TRUE(WaitUntil([&] { return H->LogLinesWith(why) == 4; }, 30000)) << H->Log();
        for (const char *id : {"a1001", "a1002", "a1003", "a1005"})
            EXPECT_EQ(H->LogLinesWith(why + site.Url("/msg?id=") + id), 1) << id << "\n" << H->Log();
        EXPECT_EQ(f.Status(), why.substr(12) + site.Url("/msg?id=a1005"));
        EXPECT_EQ(body(f, 0), 0);
        EXPECT_EQ(site.State()["logins"].toArray().size(), 1);
    }));

    // a1004's body cannot be opened: the fetch goes on past it.
    m.State.Accounts.ShownIndex = 0;
    EXPECT_TRUE(RunLoadedReader([&](TfrmMessBody &f) {
        ASSERT_EQ(f.MailList->topLevelItemCount(), 5) << f.Status();
        ASSERT_TRUE(WaitUntil([&] { return body(f, 4) > 0; }, 30000)) << f.Status() << "\n" << H->Log();
        const std::string why = "The web-mail list page has no link with the subject \"Invoice & receipt\" - " +
                                site.Url("/inbox");
        EXPECT_EQ(f.Status(), why);
        EXPECT_EQ(H->LogLinesWith("Web account: " + why), 1) << H->Log();
        EXPECT_EQ(body(f, 3), 0);

        // The text, not its HTML, and the quote in its own colour.
        f.SelectRow(0);
        const QTextDocument *doc = f.RichEdit1->document();
        std::vector<std::string> lines;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) lines.push_back(b.text().toStdString());
        EXPECT_EQ(lines, (std::vector<std::string>{"Hi Bob,", "> Shall we meet at noon?", "Yes, noon is fine.",
                                                   "Fish & chips after?", "Alice"}));
        ASSERT_EQ(lines.size(), 5u);
        const auto colour = [&](int block) {
            return doc->findBlockByNumber(block).begin().fragment().charFormat().foreground().color();
        };
        EXPECT_NE(colour(1), colour(0));
        EXPECT_EQ(colour(3), colour(0));
    }));
    EXPECT_EQ(H->LogLinesWith(gone), 0) << H->Log();
}
