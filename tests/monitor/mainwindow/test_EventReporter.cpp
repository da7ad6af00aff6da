/*
 * Tests the event reporter, which turns each report (argument text, message number, kind, colour)
 * into a time-stamped line in a rich-text log, keeps an error flag and error kind, drives the tray
 * icon's hint and animation, and trims the log to a set length. The fixture replaces every outside
 * dependency: a fixed clock, message and option lookups backed by maps, and a recording tray
 * backend that is swapped in during SetUp and restored in TearDown. The last two tests drop these
 * replacements and let the reporter read real language and settings files from a temporary program
 * folder.
 */
#include <gtest/gtest.h>

#include <QTextEdit>
#include <map>
#include <memory>

#include "mainwindow/EventReporter.h"
#include "mainwindow/MainWindowFixture.h"
#include "ImgList.h"
#include "QtTestApp.h"
#include "settings/ProgramPaths.h"
#include "TestSupport.h"
#include "settings/unLanguage.h"
#include "settings/Tiedot.h"
#include "TrayIcon.h"

namespace {

// Counts calls to the log's add hook, so a test can tell a report that reached the log from one
// dropped before it.
class RecordingLog : public TRichEditLog {
public:
    using TRichEditLog::TRichEditLog;
    void LogLineAdded() override { ++Added; }
    int Added = 0;
};

// A reporter writing into a real rich-text box, with its language texts and
// settings in maps and a tray icon on a recording notification area.
class EventReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureQApplication();
        // The previous backend is kept for TearDown; the tray icon is built after the switch, so
        // its tip and icon calls go to Shell.
        FPrevious = SetTrayBackend(&Shell);
        Tray = std::make_unique<TTrayIcon>(nullptr);
        Tray->SetIconVisible(true);
        ErrorImages.Add(QIcon());
        ErrorImages.Add(QIcon());
        // Clearing writes the two header lines (the title and 26 dashes), so an empty log has a
        // LineCount of 2.
        Log.Clear();
        R.Log = &Log;
        R.LogReady = true;
        R.TrayIcon = Tray.get();
        R.ErrorImages = &ErrorImages;
        // Every line then starts "14:03:22" followed by two blanks.
        R.Clock = [] { return EncodeDate(2026, 12, 8) + EncodeTime(14, 3, 22, 0); };
        // An unknown number gives an empty text, not an error; the line still carries the time and
        // the argument, e.g. "14:03:22" plus three blanks before "pop.example.org".
        R.MessageText = [this](int n) {
            auto it = Messages.find(n);
            return it == Messages.end() ? std::string() : it->second;
        };
        // An absent key returns the caller's default, so tests change MyErrors, LogValue or
        // UseColors only by adding entries.
        R.OptionText = [this](const std::string &key, const std::string &def) {
            auto it = Options.find(key);
            return it == Options.end() ? def : it->second;
        };
    }
    // The icon goes first so its teardown still reaches Shell.
    void TearDown() override {
        Tray.reset();
        SetTrayBackend(FPrevious);
    }
    std::string Last() const { return Log.Line(Log.LineCount() - 1); }

    // Widgets below need the application object before they are built.
    struct AppFirst {
        AppFirst() { EnsureQApplication(); }
    } App;

    TRecordingTrayBackend Shell;
    std::unique_ptr<TTrayIcon> Tray;
    TImageList ErrorImages;
    // Declared after App, so it is built after EnsureQApplication; Log wraps it and so must follow
    // it.
    QTextEdit Edit;
    RecordingLog Log{&Edit};
    TEventReporter R;
    std::map<int, std::string> Messages{{1, "Bad login!"},       {2, "Connection error!"},
                                        {4, "Could not connect"}, {6, "Settings saved"},
                                        {10, "Checking"},         {11, "Ready."},
                                        {13, "Unable to log in"}};
    std::map<std::string, std::string> Options;

private:
    TTrayBackend *FPrevious = nullptr;
};

}  // namespace

// While LogReady is false, both reports leave only the header, no flag and no tip. A null Log
// swallows the report, and only the last call adds a line.
TEST_F(EventReporterTest, ReportsAreDroppedUntilTheLogIsReadyAndAfterItIsGone) {
    R.LogReady = false;
    R.ReportEvent("mail.example.org", 10, 4, TEventReporter::clBlack);
    R.ReportEvent(" Bad login", 0, 1, 0);
    EXPECT_EQ(Log.LineCount(), 2);
    EXPECT_FALSE(R.ErrorFlag);
    EXPECT_EQ(Shell.Current(Tray->Id()).szTip, "");
    R.LogReady = true;
    R.Log = nullptr;
    R.ReportEvent("mail.example.org", 10, 4, 0);  // no crash without a view
    R.Log = &Log;
    R.ReportEvent("mail.example.org", 10, 4, 0);
    EXPECT_EQ(Log.LineCount(), 3);
    EXPECT_EQ(Log.Added, 1);
}

// Kind 3 shows the message without its argument, kinds 2 and 4 put the argument after the message,
// and kind 5 shows the argument alone. The header plus six reports make 8 lines.
TEST_F(EventReporterTest, EachKindBuildsItsLine) {
    R.ReportEvent("ignored", 6, 3, TEventReporter::clBlue);
    EXPECT_EQ(Last(), "14:03:22  Settings saved");
    R.ReportEvent("mail.example.org", 10, 4, 0);
    EXPECT_EQ(Last(), "14:03:22  Checking mail.example.org");
    R.ReportEvent("You got 2 new mails", 11, 2, 0);
    EXPECT_EQ(Last(), "14:03:22  Ready. You got 2 new mails");
    R.ReportEvent("Update found", 99, 5, 0);
    EXPECT_EQ(Last(), "14:03:22  Update found");
    // A number the language file lacks: time and argument still appear.
    R.ReportEvent("pop.example.org", 77, 4, 0);
    EXPECT_EQ(Last(), "14:03:22   pop.example.org");
    EXPECT_EQ(Log.Line(0), "Tarnwick Log:");
    EXPECT_EQ(Log.Line(1), std::string(26, '-'));
    EXPECT_EQ(Log.Added, 5);
    // Server text stays one line of plain text.
    R.ReportEvent("-ERR <b>no</b>\r\nsecond", 0, 1, TEventReporter::clRed);
    EXPECT_EQ(Log.LineCount(), 8);
    // Each of CR and LF becomes a blank, and the markup stays as literal text.
    EXPECT_EQ(Last(), "14:03:22  -ERR <b>no</b>  second");
}

// Kind 6 is logged only for the exact value "True"; "true" or no setting drops the report before
// the add hook runs.
TEST_F(EventReporterTest, OwnErrorsAreLoggedOnlyWhenMyErrorsIsExactlyTrue) {
    R.ReportEvent("Error: #0054", 0, 6, TEventReporter::clRed);
    Options["MyErrors"] = "true";
    R.ReportEvent("Error: #0054", 0, 6, TEventReporter::clRed);
    EXPECT_EQ(Log.LineCount(), 2);
    EXPECT_EQ(Log.Added, 0);  // nothing at all, not even the hook
    Options["MyErrors"] = "True";
    R.ReportEvent("Error: #0054", 0, 6, TEventReporter::clRed);
    EXPECT_EQ(Last(), "14:03:22  Error: #0054");
}

// Known error texts are replaced by a language message, set the flag and record a kind (111 or
// 222, or 0). Any other text is logged as it is, without the flag. In every case the tray tip
// equals the logged line.
TEST_F(EventReporterTest, ErrorTextsMapToTheirMessagesFlagsAndTrayHint) {
    struct Case {
        const char *text;
        std::string line;
        bool flag;
        int kind;
    };
    const Case cases[] = {
        {" Bad login or password", "14:03:22  Bad login!", true, 111},
        {"Socket Error # 10061", "14:03:22  Connection error!", true, 222},
        {"Cannot connect to the host", "14:03:22  Connection error!", true, 222},
        {"Could not resolve host", "14:03:22  Could not connect", true, 0},
        {"Unable to read the greeting", "14:03:22  Unable to log in", true, 0},
        {"-ERR [AUTH] Authentication failed.", "14:03:22  -ERR [AUTH] Authentication failed.", false, 0},
        {"Bad login", "14:03:22  Bad login", false, 0},  // the known text begins with a blank
        {"", "14:03:22  ", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Both are reset so that no case inherits the flag or kind of the one before.
        R.ErrorFlag = false;
        R.LastErrorKind = 0;
        R.ReportEvent(c.text, 0, 1, TEventReporter::clRed);
        EXPECT_EQ(Last(), c.line);
        EXPECT_EQ(R.ErrorFlag, c.flag);
        EXPECT_EQ(R.LastErrorKind, c.kind);
        EXPECT_EQ(Shell.Current(Tray->Id()).szTip, c.line);
    }
}

// A login error (kind 111) switches the tray to ErrorImages, cycling every 200 ms. The later
// good-account report (message 11, kind 2) clears the flag.
TEST_F(EventReporterTest, AGoodAccountAfterALoginOrSocketErrorEndsTheErrorSignal) {
    R.ReportEvent(" Bad login", 0, 1, TEventReporter::clRed);
    EXPECT_TRUE(R.ErrorFlag);
    EXPECT_EQ(Tray->IconList(), &ErrorImages);
    EXPECT_EQ(Tray->CycleInterval(), 200u);
    EXPECT_TRUE(Tray->CycleIcons());
    R.ReportEvent("You got 0 new mails", 11, 2, TEventReporter::clBlack);
    EXPECT_FALSE(R.ErrorFlag);

    // Other errors are not ended by the next account.
    R.LastErrorKind = 0;
    R.ReportEvent("Could not ", 0, 1, TEventReporter::clRed);
    R.ReportEvent("You got 0 new mails", 11, 2, TEventReporter::clBlack);
    EXPECT_TRUE(R.ErrorFlag);

    // Without AnimError the flag never stays set and the icon is left alone.
    TMainOptions options;
    // AnimError off: the kind is still recorded as 222, but the flag stays false and the icon list
    // is left as null.
    options.AnimError = false;
    R.MainOptions = &options;
    Tray->SetIconList(nullptr);
    R.ReportEvent("Socket Error # 10060", 0, 1, TEventReporter::clRed);
    EXPECT_FALSE(R.ErrorFlag);
    EXPECT_EQ(R.LastErrorKind, 222);
    EXPECT_EQ(Tray->IconList(), nullptr);
}

// The log page is chosen only when the dialog is showing and the flag is set. The second report is
// not an error; it triggers the choice because the first report's flag is still set.
TEST_F(EventReporterTest, AnErrorWhileTheOptionsDialogShowsSelectsTheLogPage) {
    bool showing = false;
    int selected = 0;
    R.OptionsShowing = [&] { return showing; };
    R.SelectLogPage = [&] { ++selected; };
    R.ReportEvent(" Bad login", 0, 1, 0);
    EXPECT_EQ(selected, 0);
    showing = true;
    R.ReportEvent("mail.example.org", 10, 4, 0);  // the flag is still set
    EXPECT_EQ(selected, 1);
}

TEST_F(EventReporterTest, TheLogKeepsItsHeaderAndAtMostLogValueLines) {
    Options["LogValue"] = "3";
    for (int i = 1; i <= 6; ++i)
        R.ReportEvent("line " + std::to_string(i), 0, 5, 0);
    ASSERT_EQ(Log.LineCount(), 5);
    EXPECT_EQ(Log.Line(0), "Tarnwick Log:");
    EXPECT_EQ(Log.Line(2), "14:03:22  line 4");
    EXPECT_EQ(Last(), "14:03:22  line 6");

    Options["LogValue"] = "0";
    // A limit of 0 trims right down to the header.
    R.ReportEvent("gone at once", 0, 5, 0);
    EXPECT_EQ(Log.LineCount(), 2);
    EXPECT_EQ(Log.Line(1), std::string(26, '-'));

    // Negative, unreadable or too-large values must never remove the header.
    for (const char *bad : {"-5", "many", "99999999999999"}) {
        SCOPED_TRACE(bad);
        Options["LogValue"] = bad;
        R.ReportEvent("x", 0, 5, 0);
        EXPECT_GE(Log.LineCount(), 2);
    }
    // The largest number there is keeps every line (and does not overflow).
    Options["LogValue"] = "9223372036854775807";
    const int before = Log.LineCount();
    R.ReportEvent("kept", 0, 5, 0);
    EXPECT_EQ(Log.LineCount(), before + 1);
    // 40 reports with the default of 30 leave 2 + 30 = 32 lines.
    Options["LogValue"] = "many";  // unreadable: the default of 30
    for (int i = 0; i < 40; ++i)
        R.ReportEvent("y", 0, 5, 0);
    EXPECT_EQ(Log.LineCount(), 32);
}

TEST_F(EventReporterTest, LinesAreColouredUnlessUseColorsIsOff) {
    R.ReportEvent("blue", 0, 5, TEventReporter::clBlue);
    R.ReportEvent("green", 0, 5, TEventReporter::clGreen);
    EXPECT_EQ(Log.LineColour(Log.LineCount() - 2), TEventReporter::clBlue);
    EXPECT_EQ(Log.LineColour(Log.LineCount() - 1), TEventReporter::clGreen);
    // With colours off, every line is black whatever colour was asked for.
    Options["UseColors"] = "False";
    R.ReportEvent("plain", 0, 5, TEventReporter::clRed);
    EXPECT_EQ(Log.LineColour(Log.LineCount() - 1), TEventReporter::clBlack);
}

TEST_F(EventReporterTest, ALogBoxAlreadyFreedOrAFailingLookupIsNoCrash) {
    // At exit the Options dialog, and with it the log box, may go before the
    // main window makes its last reports.
    auto *edit = new QTextEdit;
    TRichEditLog log(edit);
    log.Clear();
    R.Log = &log;
    R.ReportEvent("mail.example.org", 10, 4, TEventReporter::clBlue);
    EXPECT_EQ(log.LineCount(), 3);
    // Once the box is freed, the log reads as empty: LineCount 0, an empty Line and colour -1.
    delete edit;
    EXPECT_NO_THROW(R.ReportEvent("Error: #0031", 0, 5, TEventReporter::clRed));
    EXPECT_EQ(log.LineCount(), 0);
    // So may the tray icon and its pictures.
    auto *images = new TImageList;
    R.ErrorImages = images;
    delete images;
    Tray.reset();
    R.Log = &Log;
    // With a freed image list and no tray icon, the flag is still set.
    EXPECT_NO_THROW(R.ReportEvent(" Bad login", 0, 1, TEventReporter::clRed));
    EXPECT_TRUE(R.ErrorFlag);
    EXPECT_EQ(log.Line(0), "");
    EXPECT_EQ(log.LineColour(0), -1);
    log.Clear();
    // Nor does a failing lookup escape the reporter.
    R.MessageText = [](int) -> std::string { throw std::runtime_error("language file gone"); };
    EXPECT_NO_THROW(R.ReportEvent("x", 10, 4, 0));
}

// Without seams the reporter reads the current language file and the
// settings file in the program folder, at the moment of each report.
TEST(EventReporterFiles, ReadsTheLanguageFileAndSettingsAtEachReport) {
    EnsureQApplication();
    TempDir dir;
    SetProgramFolder(dir.Path());
    SetSettingsFileName("Tarnwick.ini");
    SetLanguageFileName("test.lng");
    // The name was set in lower case while the file on disk is "Test.LNG", and message 10 is still
    // found.
    WriteTestFile(dir.File("Lang/Test.LNG"), "[Messages]\r\n10=Checking\r\n2=No connection\r\n");
    WriteTestFile(dir.File("Tarnwick.ini"), "[Options]\r\nLogValue=1\r\nMyErrors=True\r\n");

    QTextEdit edit;
    TRichEditLog log(&edit);
    log.Clear();
    TEventReporter r;
    r.Log = &log;
    r.LogReady = true;
    r.ReportEvent("pop.example.org", 10, 4, 0);
    EXPECT_TRUE(EndsText("  Checking pop.example.org", log.Line(2)));
    r.ReportEvent("Socket Error # 10061", 0, 1, 255);
    // LogValue=1 keeps only the newest line after the header, so every report replaces Line(2).
    EXPECT_EQ(log.LineCount(), 3);  // LogValue 1
    EXPECT_TRUE(EndsText("  No connection", log.Line(2)));
    r.ReportEvent("Error: #0051", 0, 6, 255);
    EXPECT_TRUE(EndsText("  Error: #0051", log.Line(2)));

    // A language switch shows at the next report; a vanished settings file
    // gives the readers' defaults.
    WriteTestFile(dir.File("Lang/other.lng"), "[Messages]\r\n10=Tarkistetaan\r\n");
    SetLanguageFileName("other.lng");
    // With no settings file, the limit falls back to 30, so lines accumulate. MyErrors is no
    // longer "True", so the kind 6 report at the end adds nothing.
    DeleteFile(dir.File("Tarnwick.ini"));
    r.ReportEvent("pop.example.org", 10, 4, 0);
    EXPECT_TRUE(EndsText("  Tarkistetaan pop.example.org", log.Line(log.LineCount() - 1)));
    EXPECT_EQ(log.LineCount(), 4);
    r.ReportEvent("Error: #0051", 0, 6, 255);
    EXPECT_EQ(log.LineCount(), 4);

    // Resets the process-wide paths so later tests do not read this folder.
    SetProgramFolder("");
    SetLanguageFileName(DefaultLanguageFile);
}

// A language file that cannot be read costs the log no words: the program's
// own English stands in, and one line names the file, from the start-up on.
TEST(EventReporterFiles, ALanguageFileThatCannotBeReadLeavesTheLogInEnglishAndSaysSoOnce) {
    MainWindowHarness h;
    h.WriteSettings({}, {MainWindowHarness::LongLog()});
    const std::string file = h.Dir.File("Lang/english.lng");
    // An empty language file cannot be read, so the program's built-in English texts are used.
    WriteTestFile(file, "");
    TFrmMain &main = h.Start();
    main.Timer5Timer();
    main.ReportEvent("pop.example.org", 10, 4, 0);
    main.ReportEvent(" Bad login", 0, 1, 255);
    main.SaveSettings();
    EXPECT_EQ(h.LogLinesWith("  Log started"), 1) << h.Log();
    EXPECT_EQ(h.LogLinesWith("  Could not load the language file " + file), 1) << h.Log();
    EXPECT_EQ(h.LogLinesWith("  Checking pop.example.org"), 1) << h.Log();
    EXPECT_EQ(h.LogLinesWith("  Login failed: wrong user name or password"), 1) << h.Log();
    EXPECT_EQ(h.LogLinesWith("  Settings saved"), 1) << h.Log();
    // Exactly five lines: the notice about the language file appears once, not once per report.
    EXPECT_EQ(h.LogLines().size(), 5u) << h.Log();
}
