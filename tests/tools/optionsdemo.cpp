// optionsdemo: Tarnwick's Options dialog on a program folder of sample data
// (three accounts, two skins, two rules, provider presets and a coloured
// log), opened the way the tray menu opens it. scripts/optionsdemo.sh runs
// it on a virtual display.
//
//   optionsdemo FOLDER [--screenshots PREFIX] [--language english.lng]
//               [--shot-after SECONDS FILE]
//
// FOLDER becomes the program folder (sample files are written into it).
// With --screenshots it shows every page in turn, saves the whole screen as
// PREFIX-NN-page.png for each, and ends; without it the dialog stays open,
// and with --shot-after it saves the screen to FILE after that many seconds
// (someone else moved the mouse meanwhile) and ends.
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DemoLanguage.h"
#include "mainwindow/FrmMain.h"
#include "updates/Kel_Files.h"
#include "settings/ProgramPaths.h"
#include "SysUtils.h"
#include "settings/Tiedot.h"
#include "options/asetukset.h"
#include "settings/unLanguage.h"

namespace {

// Creates the parent folders first, because a new FOLDER has none of the sample subfolders (Lang/,
// skins/NAME/, rules/) that the writes below aim into.
void Write(const std::string &path, const std::string &text) {
    ForceDirectories(ExtractFileDir(path));
    WriteFileAtomic(path, text);
}

// Writes one skin under skins/NAME/: the .skn about text and two 273×153 bitmaps in the skin's
// colour. The screenshot gets a white frame inset 4 pixels and "Tarnwick - NAME" centred, and
// back.bmp stays a plain fill.
void SampleSkin(const std::string &folder, const std::string &name, QColor colour, const std::string &author) {
    Write(folder + "skins/" + name + "/" + name + ".skn",
          "[About]\r\nVersion=1.2\r\nAuthor=" + author + "\r\nAuthorEmail=skins@tarnwick.example.org\r\n"
          "Other=A sample skin for the demo.\r\n");
    QImage shot(273, 153, QImage::Format_RGB32);
    shot.fill(colour);
    QPainter p(&shot);
    p.setPen(Qt::white);
    p.drawRect(4, 4, 264, 144);
    p.drawText(QRect(0, 0, 273, 153), Qt::AlignCenter, QString::fromStdString("Tarnwick - " + name));
    p.end();
    shot.save(QString::fromStdString(folder + "skins/" + name + "/screenshot.bmp"), "BMP");
    QImage back(273, 153, QImage::Format_RGB32);
    back.fill(colour);
    back.save(QString::fromStdString(folder + "skins/" + name + "/back.bmp"), "BMP");
}

// The Lang files are copied from the demo's own folder, so the languages page lists the same files
// that HasLanguageFile checked.
void SampleFolder(const std::string &folder) {
    const std::string lang = ApplicationFolder() + "Lang/";
    for (const auto &f : ListDirectory(lang, true, false))
        Write(folder + "Lang/" + f, ReadFileToString(lang + f));
    // An existing Tarnwick.ini is kept, so a second run on the same FOLDER opens on the settings
    // the first run left.
    if (!FileExists(folder + "Tarnwick.ini"))
        Write(folder + "Tarnwick.ini",
              "[Accounts]\r\nNum=2\r\n"
              "[0]\r\nName=Home\r\nHost=pop.example.net\r\nPort=110\r\nUserName=anna\r\nEnabled=True\r\n"
              "Connection=POP3\r\nOwnColor=clBlue\r\n"
              "[1]\r\nName=Work\r\nHost=imap.example.com\r\nPort=143\r\nUserName=anna.k\r\nEnabled=True\r\n"
              "Connection=IMAP4\r\nInbox=INBOX\r\nOwnSkin=blue\r\n"
              "[2]\r\nName=Web mail\r\nHost=webmail\r\nPort=0\r\nEnabled=False\r\nConnection=HTTP\r\n"
              "[Options]\r\nLanguage=english.lng\r\nSkin=Default\r\nCheckTime=10\r\n");
    SampleSkin(folder, "Default", QColor(40, 90, 160), "Tarnwick team");
    SampleSkin(folder, "blue", QColor(20, 40, 200), "A. Painter");
    // This skin folder gets no files at all, beside the two complete skins.
    ForceDirectories(folder + "skins/broken");
    Write(folder + "rules/Spam.rul", "[Rule]\r\nRule1=0\r\nEnabled=True\r\n");
    Write(folder + "rules/Newsletters.rul", "[Rule]\r\nRule1=1\r\nEnabled=False\r\n");
    // Provider presets: three named hosts with port, connection and SSL values.
    Write(folder + "host_data.dat",
          "[Example POP3]\r\nHost=pop.example.net\r\nPort=110\r\n"
          "[Example IMAP4]\r\nHost=imap.example.net\r\nPort=143\r\nConnection=IMAP4\r\n"
          "[Example secure]\r\nHost=pop.example.net\r\nPort=995\r\nSSL=True\r\n");
}

// processEvents lets the page just selected paint before the whole screen is grabbed. With prefix
// "out", n = 3 and name "account-web", the file is out-03-account-web.png.
void Shot(const std::string &prefix, int n, const char *name) {
    QApplication::processEvents();
    QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    std::string file = prefix + Format("-%02d-", n) + name + ".png";
    screen.save(QString::fromStdString(file));
    std::printf("optionsdemo: %s\n", file.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tarnwick");
    // Closing the dialog must not end the run: it ends only through the quit() calls in the timers
    // below, or when the event loop is otherwise stopped.
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 2) {
        std::fprintf(stderr, "usage: optionsdemo FOLDER [--screenshots PREFIX] [--language FILE]\n");
        return 2;
    }
    // With the trailing delimiter added, folder + "Lang/" and the other concatenations form paths.
    std::string folder = IncludeTrailingPathDelimiter(argv[1]), shots, language, lateShot;
    int lateSeconds = 0;
    // Unknown arguments are skipped. An option with too few values after it is ignored.
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--screenshots" && i + 1 < argc) shots = argv[++i];
        else if (a == "--language" && i + 1 < argc) language = argv[++i];
        else if (a == "--shot-after" && i + 2 < argc) {
            // atoi gives 0 for text that is not a number, so the late shot then fires as soon as
            // the event loop runs.
            lateSeconds = std::atoi(argv[++i]);
            lateShot = argv[++i];
        }
    }
    // With no --language, the check is on english.lng, the language the sample settings name.
    if (!HasLanguageFile("optionsdemo", language.empty() ? "english.lng" : language)) return 2;
    ForceDirectories(folder);
    SetProgramFolder(folder);
    SampleFolder(folder);

    auto *main = new TFrmMain();
    // A skin name counts as present only when the folder skins/NAME exists in the program folder.
    LoadSettings(main->State.Accounts, main->State.Options, SettingsFilePath(), HostDataFilePath(),
                 [](const std::string &s) { return DirectoryExists(ProgramFile("skins/" + s)); });
    // A given language overrides the settings file's Language=english.lng, both in the options and
    // in the language file in use.
    if (!language.empty()) {
        main->State.Options.Language = language;
        SetLanguageFileName(language);
    }
    // The next check is set a little ahead of now, by 7 × 0.0007 = 0.0049 in Now()'s units.
    main->State.Options.NextCheck = Now() + 7 * 0.0007;
    auto *options = new TFormAsetukset(nullptr);
    // Log lines in four colours. The last one mixes ä, ö, an en dash and € to show that non-ASCII
    // text comes through.
    main->ReportEvent("pop.example.net", 10, 4, TEventReporter::clBlack);
    main->ReportEvent("You got 2 new mails", 11, 2, TEventReporter::clBlue);
    main->ReportEvent("imap.example.com", 10, 4, TEventReporter::clBlack);
    main->ReportEvent("Socket Error # 111 Connection refused.", 0, 1, TEventReporter::clRed);
    main->ReportEvent("Päivitys – ääkköset ja € toimivat", 0, 5, TEventReporter::clGreen);

    // The tray menu's "Options" item.
    main->Asetukset1->trigger();
    if (!lateShot.empty()) {
        // Where the first and the third account lines are, for a drag.
        QTimer::singleShot(200, [&] {
            TCheckListBox *list = options->lbAccounts;
            if (list->count() < 3) return;
            QPoint a = list->viewport()->mapToGlobal(list->visualItemRect(list->item(0)).center());
            QPoint b = list->viewport()->mapToGlobal(list->visualItemRect(list->item(2)).center());
            std::printf("optionsdemo: lines %d %d %d %d\n", a.x(), a.y(), b.x(), b.y());
            std::fflush(stdout);
        });
        // The lambdas capture by reference. The captured locals live on while app.exec() runs, and
        // these timers fire only inside that loop.
        QTimer::singleShot(lateSeconds * 1000, [&] {
            QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(lateShot));
            std::printf("optionsdemo: %s\n", lateShot.c_str());
            std::fflush(stdout);
            options->close();
            QApplication::quit();
        });
    }
    // Interactive run. The --shot-after timer, when set, still ends it.
    if (shots.empty()) {
        int rc = app.exec();
        delete options;
        delete main;
        return rc;
    }

    // The 300 ms delay lets the dialog show before the first page is selected. The loop stops at
    // the first missing node, so names[k] only labels nodes that exist.
    QTimer::singleShot(300, [&] {
        const char *names[] = {"accounts", "account-home", "account-work", "account-web", "message",
                               "message-other", "other", "languages", "skins", "about", "log",
                               "log-options", "new", "reader", "rules"};
        for (int k = 0; k < 15; ++k) {
            QTreeWidgetItem *node = options->NodeAt(k);
            if (!node) break;
            options->TreeView1->setCurrentItem(node);
            Shot(shots, k, names[k]);
        }
        // The language the dialog is not in yet.
        const int other = options->CheckListBox1->Checked(1) ? 0 : 1;
        options->CheckListBox1->setCurrentRow(other);
        // The click handler is called directly, as a user's click would call it, because
        // setCurrentRow alone does not apply the language.
        options->CheckListBox1Click(options->CheckListBox1, other);
        // Nodes 2 and 5 are the pages named "account-work" and "message" above. Their shots take
        // numbers 15 and 16, after the loop's 0 to 14.
        options->TreeView1->setCurrentItem(options->NodeAt(2));
        Shot(shots, 15, "account-work-other-language");
        options->TreeView1->setCurrentItem(options->NodeAt(5));
        Shot(shots, 16, "message-other-language");
        // Closing before quitting lets exec() return. Then options is deleted before main, as in
        // the interactive branch.
        options->close();
        QApplication::quit();
    });
    int rc = app.exec();
    delete options;
    delete main;
    return rc;
}
