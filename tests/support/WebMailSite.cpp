/*
 * Runs the web-mail test site as a Python child process and prepares what a browser engine test
 * needs. PrepareBrowserTests, guarded by gHome, gives the process a private home with a runtime
 * folder and an NSS database holding the test authority, then makes the QApplication;
 * BrowserTrustsTestCA reports how that went. WebMailSite turns its options into command-line
 * flags, starts the script with a state file in its own temporary folder, and stops it with
 * SIGTERM when destroyed; State reads that file back. HostSection builds a host_data.dat section
 * aimed at a test site.
 */
#include "WebMailSite.h"

#include <QJsonDocument>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ChildProcess.h"
#include "OpenSSLServer.h"
#include "QtTestApp.h"
#include "SysUtils.h"

namespace {

// Set on the first preparation: non-null means done, and it keeps the home folder alive until the
// process ends.
std::unique_ptr<TempDir> gHome;
bool gTrusted = false;
// Holds the reason trust is missing; it stays "not prepared" only until the first call.
std::string gTrustError = "not prepared";

}  // namespace

void PrepareBrowserTests() {
    // Later calls return at once, so a failed certutil step is not tried again.
    if (gHome) return;
    // Chromium refuses to start its sandbox as root; a normal user keeps it.
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    gHome = std::make_unique<TempDir>();
    const std::string home = gHome->Path();
    // Set before the QApplication and the engine start, so they look for their files under this
    // home.
    setenv("HOME", home.c_str(), 1);
    const std::string runtime = home + "runtime";
    WriteTestFile(runtime + "/.keep", "");
    // Writing the placeholder makes the folder exist; it then gets owner-only access, as a runtime
    // folder is expected to have.
    chmod(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // The engine verifies certificates with NSS, whose database of trusted
    // authorities is $HOME/.pki/nssdb.
    const std::string db = home + ".pki/nssdb";
    WriteTestFile(db + "/.keep", "");
    std::string out;
    try {
        const std::string ca = TestPKI::Get().CAFile;
        // -N makes an empty database with no password and -A adds the test authority trusted as a
        // certificate authority ("C"); a failing step's output becomes the reason.
        if (RunProgram({"certutil", "-N", "-d", "sql:" + db, "--empty-password"}, &out) != 0)
            gTrustError = "certutil -N failed (libnss3-tools): " + out;
        else if (RunProgram({"certutil", "-A", "-d", "sql:" + db, "-n", "tarnwick-test-ca", "-t", "C,,", "-i", ca},
                            &out) != 0)
            gTrustError = "certutil -A failed: " + out;
        else
            gTrusted = true;
    } catch (const std::exception &e) {
        // An exception from TestPKI or from running certutil leaves gTrusted false, with its
        // message as the reason.
        gTrustError = e.what();
    }
    // Done last, so the environment set above is in place when the application is made.
    EnsureQApplication();
}

bool BrowserTrustsTestCA(std::string *why) {
    PrepareBrowserTests();
    if (why) *why = gTrusted ? "" : gTrustError;
    return gTrusted;
}

WebMailSite::WebMailSite() : WebMailSite(TOptions{}) {}

// Both spellings are set because programs read one or the other; local addresses then skip any
// proxy.
WebMailSite::WebMailSite(const TOptions &options) : FTls(options.Tls) {
    ::setenv("no_proxy", "127.0.0.1,::1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,::1,localhost", 1);
    std::vector<std::string> args = {PythonProgram(), std::string(TW_SOURCE_DIR) + "/tests/support/webmail_site.py",
                                     "--state", FDir.File("state.json")};
    if (FTls) {
        const TestPKI &pki = TestPKI::Get();
        // Cert replaces only the certificate; the key is always TestPKI's, so another certificate
        // must belong to that key.
        args.insert(args.end(), {"--cert", options.Cert.empty() ? pki.ServerCert : options.Cert, "--key", pki.Key});
    }
    if (options.ExtraCheckbox) args.push_back("--extra-checkbox");
    if (!options.LoginAction.empty()) args.insert(args.end(), {"--login-action", options.LoginAction});
    if (options.BigKb > 0) args.insert(args.end(), {"--big-kb", std::to_string(options.BigKb)});
    if (!options.LoginTrick.empty()) args.insert(args.end(), {"--login-trick", options.LoginTrick});
    if (options.ShiftyList) args.push_back("--shifty-list");
    for (const std::string &id : options.ShowIds) args.push_back("--show-id=" + id);
    if (!options.SessionHost.empty()) args.insert(args.end(), {"--session-host", options.SessionHost});
    if (options.PageSize > 0) args.insert(args.end(), {"--page-size", std::to_string(options.PageSize)});
    if (options.NewMailAtLogIn > 0)
        args.insert(args.end(), {"--new-mail-at-login", std::to_string(options.NewMailAtLogIn)});
    if (options.Rerender) args.push_back("--rerender");
    if (options.DeleteExpires) args.push_back("--delete-expires");
    if (!options.KeepSession.empty()) args.insert(args.end(), {"--keep-session", options.KeepSession});
    if (options.NoConfirm) args.push_back("--no-confirm");
    if (options.Messages != 0)
        args.insert(args.end(), {"--messages", std::to_string(std::max(0, options.Messages))});
    if (!options.DeleteButton.empty()) args.insert(args.end(), {"--delete-button", options.DeleteButton});
    if (options.ConfirmButton) args.push_back("--confirm-button");
    if (!options.RefusedAt.empty()) args.insert(args.end(), {"--refused-at", options.RefusedAt});
    if (options.UnnamedButtons) args.push_back("--unnamed-buttons");
    if (options.ScriptLink) args.push_back("--script-link");
    if (!options.HiddenRelogin.empty()) args.insert(args.end(), {"--hidden-relogin", options.HiddenRelogin});
    if (!options.LoginLayout.empty()) args.insert(args.end(), {"--login-layout", options.LoginLayout});
    if (options.MarkedUp) args.push_back("--marked-up");
    if (options.HideDeletedLink) args.push_back("--hide-deleted-link");
    for (const std::string &id : options.Unlinked) args.insert(args.end(), {"--unlinked", id});
    if (options.CutLogIn) args.push_back("--cut-log-in");
    if (!options.Picture.empty()) args.insert(args.end(), {"--picture", options.Picture});
    if (!options.Framed.empty()) args.insert(args.end(), {"--framed", options.Framed});
    if (options.Advert) args.push_back("--advert");
    // FPort is handed over so the start-up can set it to the port the site reports.
    FPid = StartPeerProcess(args, "PORT ", FPort, 15000);
}

WebMailSite::~WebMailSite() { StopPeerProcess(FPid, SIGTERM); }

std::string WebMailSite::Url(const std::string &path) const {
    return std::string(FTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(FPort) + path;
}

QJsonObject WebMailSite::State() const {
    // Read anew on every call; a file that is not valid JSON yields an empty object.
    return QJsonDocument::fromJson(QByteArray::fromStdString(ReadTestFile(FDir.File("state.json")))).object();
}

std::string HostSection(const std::string &name, const std::string &loginUrl) {
    std::string file = ReadTestFile(std::string(TW_SOURCE_DIR) + "/host_data.dat");
    size_t start = file.find("[webmail.demo]");
    if (start == std::string::npos) return {};
    // The section ends at the next line starting with "[", keeping the newline before it; with
    // none it runs to the end of the file.
    size_t end = file.find("\n[", start + 1);
    std::string section = file.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
    section = StringReplaceAll(section, "[webmail.demo]", "[" + name + "]");
    // Only an AHost line matching this exact text is replaced; the added newline lets sections be
    // joined one after another.
    return StringReplaceAll(section, "AHost=http://127.0.0.1:8931/login", "AHost=" + loginUrl) + "\n";
}
