/*
 * Matches each message against the rule files of a folder, and reads, writes, renames and
 * re-points those files. ApplyRules opens each listed "*.rul" file as an INI and asks
 * MatchesAccount, MatchesSender and MatchesSubject in turn; the last file that passes all three
 * sets the action through RuleActionFromJob, and a file that throws is named in Problems. Values
 * of [EMails] and [Words] pass through TextValue, so Windows-1252 bytes compare as UTF-8. The
 * editor side reads a rule into a TRuleDefinition and writes it back with one UpdateFile.
 * KeepRulesOnTheirAccounts saves each file's old text before it writes any, so a failure can put
 * the earlier files back.
 */
#include "unRules.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CryptStr.h"
#include "IniFile.h"
#include "SysUtils.h"
#include "VeskRutins.h"
#include "unDecodes.h"

uint8_t RuleActionFromJob(int job) {
    switch (job) {
    case -1: return raNone;
    case 0: return raHide;
    case 1: return raDelete;
    case 2: return raJob2;
    case 3: return raSave;
    case 4: return raJob4;
    // ApplyRules skips a rule whose job is -1 before it gets here, so from there raNone never
    // comes out of this mapping.
    default: return raUnknown;
    }
}

namespace {

// Values of a numbered-key section ("0", "1", ...), in file order.
TStringList SectionValues(TIniFile &ini, const std::string &section) {
    TStringList keys, values;
    ini.ReadSection(section, keys);
    // Each key is read back by name, so the numbers of the keys are dropped and only their order
    // survives.
    for (const auto &k : keys) values.Add(ini.ReadString(section, k, ""));
    return values;
}

// Sender entries and words as message texts are compared: UTF-8. Rule and
// blacklist files written on the original platform hold Windows-1252 bytes;
// such a value is taken as that, as language files are.
std::string TextValue(const std::string &s) { return IsValidUtf8(s) ? s : Cp1252ToUtf8(s); }

TStringList TextValues(TIniFile &ini, const std::string &section) {
    TStringList values = SectionValues(ini, section);
    for (int i = 0; i < values.Count(); ++i) values[i] = TextValue(values[i]);
    return values;
}

}  // namespace

std::string RuleEntryKey(const std::string &entry) { return Utf8LowerCase(Trim(TextValue(entry))); }

namespace {

// The part after the first "@", or "" when there is no "@".
bool DomainOf(const std::string &s, std::string &domain) {
    int p = Pos("@", s);
    if (p == 0) return false;
    domain = Copy(s, p + 1);
    return true;
}

bool MatchesAccount(TIniFile &ini, const TRuleMessage &m) {
    if (StrToBoolean(ini.ReadString("Rule", "AllAccounts", "False"))) return true;
    // With AllAccounts off and no [Accounts] section, the list is empty and no message matches.
    return SectionValues(ini, "Accounts").IndexOf(m.AccountName) >= 0;
}

bool MatchesSender(TIniFile &ini, const TRuleMessage &m) {
    if (StrToBoolean(ini.ReadString("Rule", "AllEMails", "False"))) return true;
    TStringList entries = TextValues(ini, "EMails");
    // With AllEMails off and no entries, the rule can never fire, whatever EMailRule says.
    if (entries.Empty()) return false;
    // A non-numeric EMailRule throws here; ApplyRules turns that into a Problems line.
    switch (StrToInt(ini.ReadString("Rule", "EMailRule", "0"))) {
    case 0:
        // An empty entry (a blank line the editor let through) must not
        // catch every sender that came without a display name.
        for (const auto &e : entries)
            if (!e.empty() && (e == m.SenderName || e == m.SenderAddress)) return true;
        return false;
    case 1: {
        std::string domain;
        if (!DomainOf(m.SenderAddress, domain) || domain.empty()) return false;
        for (const auto &e : entries) {
            std::string entryDomain;
            if (DomainOf(e, entryDomain) ? entryDomain == domain : e == domain) return true;
        }
        return false;
    }
    case 2:
        for (const auto &e : entries)
            if (Contains(m.SenderName, e)) return true;
        return false;
    default: return false;
    }
}

bool MatchesSubject(TIniFile &ini, const TRuleMessage &m) {
    TStringList words = TextValues(ini, "Words");
    int rule = StrToInt(ini.ReadString("Rule", "WordsRule", "0"));
    auto anyInside = [&] {
        for (const auto &w : words)
            if (Contains(m.Subject, w)) return true;
        return false;
    };
    // Empty words never match, not even an empty subject: "no words" is
    // the only way to ask for that.
    auto anyEqual = [&] { return !m.Subject.empty() && words.IndexOf(m.Subject) >= 0; };
    // Words ["sale"] and subject "big sale": rule 0 passes and rule 1 fails. With no words, rule 0
    // passes every subject and rule 1 none.
    switch (rule) {
    case 0: return words.Empty() || anyInside();
    case 1: return !words.Empty() && !anyInside();
    case 2: return (words.Empty() && m.Subject.empty()) || anyEqual();
    // Rule 3 is the exact negation of rule 2: (no words and empty subject) or an equal word.
    case 3: return !(words.Empty() && m.Subject.empty()) && !anyEqual();
    // Rules 4 and 5 trim, so a subject of blanks counts as empty here, but not in rules 2 and 3.
    case 4: return Trim(m.Subject).empty();
    case 5: return !Trim(m.Subject).empty();
    case 6: return true;
    default: return false;
    }
}

}  // namespace

// Each of these loads the file afresh, so testing all three reads it three times.
bool RuleMatchesAccount(const std::string &ruleFile, const TRuleMessage &m) {
    TMemIniFile ini(ruleFile);
    return MatchesAccount(ini, m);
}

bool RuleMatchesSender(const std::string &ruleFile, const TRuleMessage &m) {
    TMemIniFile ini(ruleFile);
    return MatchesSender(ini, m);
}

bool RuleMatchesSubject(const std::string &ruleFile, const TRuleMessage &m) {
    TMemIniFile ini(ruleFile);
    return MatchesSubject(ini, m);
}

TRuleResult ApplyRules(const std::string &rulesFolder, const TRuleMessage &m) {
    return ApplyRules(rulesFolder, ListDirectory(IncludeTrailingPathDelimiter(rulesFolder), true, false), m);
}

TRuleResult ApplyRules(const std::string &rulesFolder, const std::vector<std::string> &ruleFiles,
                       const TRuleMessage &m) {
    TRuleResult r;
    // No rules (the common case, asked for every message): not even the
    // folder's name is made.
    if (ruleFiles.empty()) return r;
    std::string folder = IncludeTrailingPathDelimiter(rulesFolder);
    for (const auto &name : ruleFiles) {
        // Any other file in the listing, such as a backup, is passed over.
        if (!MatchesMask(name, "*.rul")) continue;
        try {
            TMemIniFile ini(folder + name);
            // A rule without an Enabled key counts as enabled.
            if (!StrToBoolean(ini.ReadString("Rule", "Enabled", "True"))) continue;
            int job = StrToInt(ini.ReadString("Rule", "Rule1", "-1"));
            // A missing or -1 Rule1 skips the rule before matching, so it never becomes
            // MatchedRule. A non-numeric Rule1 throws and is reported.
            if (job == -1) continue;
            // There is no break, so a later match overwrites an earlier one. The && skips the
            // sender and subject tests when the account fails, so their bad settings raise nothing
            // then.
            if (MatchesAccount(ini, m) && MatchesSender(ini, m) && MatchesSubject(ini, m)) {
                r.Action = RuleActionFromJob(job);
                r.MatchedRule = name;
            }
        } catch (const Exception &e) {
            // The result of an earlier match is kept; only this file is dropped.
            r.Problems.Add("Rule \"" + name + "\" skipped: " + e.Message());
        }
    }
    return r;
}

namespace {

// The stored form of a scrambled password: "0_" and then a multiple of three
// byte codes, each followed by "_".
bool IsScrambledForm(const std::string &s) {
    if (s.size() < 2 || s[0] != '0' || s[1] != '_') return false;
    int codes = 0;
    size_t i = 2;
    while (i < s.size()) {
        size_t j = i;
        int v = 0;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j - i < 3) v = v * 10 + (s[j++] - '0');
        // "0_065_066_067_" passes: three codes, each at most 255, each closed by "_". A code that
        // is not closed fails at j >= size; "0_" alone ends with zero codes and fails.
        if (j == i || j >= s.size() || s[j] != '_' || v > 255) return false;
        ++codes;
        i = j + 1;
    }
    return codes >= 3 && codes % 3 == 0;
}

int NumberOr(const std::string &s, int def) {
    int v;
    // Unlike StrToInt in the engine, a bad number never throws: " 2 " gives 2, and "x" gives def.
    return TryStrToInt(Trim(s), v) ? v : def;
}

void WriteNumbered(TIniFile &ini, const std::string &section, const TStringList &values) {
    // The section is erased first, so old keys above the new count vanish: five old entries and
    // two new leave only "0" and "1".
    ini.EraseSection(section);
    for (int i = 0; i < values.Count(); ++i) ini.WriteString(section, IntToStr(i), values[i]);
}

}  // namespace

TRuleDefinition ReadRuleDefinition(const std::string &ruleFile) {
    TRuleDefinition r;
    TMemIniFile ini(ruleFile);
    r.Job = NumberOr(ini.ReadString("Rule", "Rule1", "-1"), -1);
    r.Host = ini.ReadString("Options", "Host", r.Host);
    r.Port = ini.ReadString("Options", "Port", r.Port);
    r.User = ini.ReadString("Options", "User", r.User);
    std::string pass = ini.ReadString("Options", "Pass", "");
    // Only the scrambled form is unscrambled; any other text, a plain password among them, is
    // kept.
    if (IsScrambledForm(pass)) {
        try {
            pass = UnscrambleStr(pass);
        } catch (const Exception &) {
            // Not ours after all: keep it as it stands.
        }
    }
    r.Pass = pass;
    r.Path = ini.ReadString("Options", "Path", r.Path);
    r.AllAccounts = StrToBoolean(ini.ReadString("Rule", "AllAccounts", "True"));
    // Account names are compared as the settings file holds them (old
    // files hold Windows-1252 bytes), so they stay as they are.
    r.Accounts = SectionValues(ini, "Accounts");
    r.AllEMails = StrToBoolean(ini.ReadString("Rule", "AllEMails", "False"));
    r.EMailRule = NumberOr(ini.ReadString("Rule", "EMailRule", "0"), 0);
    r.EMails = TextValues(ini, "EMails");
    r.WordsRule = NumberOr(ini.ReadString("Rule", "WordsRule", "0"), 0);
    r.Words = TextValues(ini, "Words");
    return r;
}

void WriteRuleDefinition(const std::string &ruleFile, const TRuleDefinition &rule) {
    TMemIniFile ini(ruleFile, 0600);
    // The file's existing keys were loaded, so with Job -1 any Rule1 already there stays, and so
    // does every key not written here.
    if (rule.Job >= 0) ini.WriteString("Rule", "Rule1", IntToStr(rule.Job));
    ini.WriteString("Options", "Host", rule.Host);
    ini.WriteString("Options", "Port", rule.Port);
    ini.WriteString("Options", "User", rule.User);
    // The password is always stored scrambled, so saving a rule with a plain one converts it.
    ini.WriteString("Options", "Pass", ScrambleStr(rule.Pass));
    ini.WriteString("Options", "Path", rule.Path);
    ini.WriteString("Rule", "AllAccounts", BooleanToStr(rule.AllAccounts));
    ini.EraseSection("Accounts");
    for (int i = 0; i < rule.Accounts.Count(); ++i) {
        // Accounts {"a","b"} with AccountKeys {0,3} are written under "0" and "3"; where
        // AccountKeys runs short, the position is the key.
        int key = size_t(i) < rule.AccountKeys.size() ? rule.AccountKeys[i] : i;
        ini.WriteString("Accounts", IntToStr(key), rule.Accounts[i]);
    }
    ini.WriteString("Rule", "EMailRule", IntToStr(rule.EMailRule));
    ini.WriteString("Rule", "AllEMails", BooleanToStr(rule.AllEMails));
    WriteNumbered(ini, "EMails", rule.EMails);
    ini.WriteString("Rule", "WordsRule", IntToStr(rule.WordsRule));
    WriteNumbered(ini, "Words", rule.Words);
    // Nothing reaches the file before this call.
    ini.UpdateFile();
}

std::string RuleFilePath(const std::string &rulesFolder, const std::string &ruleName) {
    return ResolvePathCI(IncludeTrailingPathDelimiter(rulesFolder) + ruleName + ".rul");
}

bool RuleExists(const std::string &rulesFolder, const std::string &ruleName) {
    struct stat st;
    // lstat counts a symbolic link as a rule even when its target is gone.
    return ::lstat(RuleFilePath(rulesFolder, ruleName).c_str(), &st) == 0;
}

TRuleRename RenameRule(const std::string &rulesFolder, const std::string &oldName,
                       const std::string &newName) {
    std::string from = RuleFilePath(rulesFolder, oldName);
    std::string to = RuleFilePath(rulesFolder, newName);
    struct stat a, b;
    if (::lstat(from.c_str(), &a) != 0) return TRuleRename::Failed;
    // The new name resolved to an existing file, with any letter case.
    if (::lstat(to.c_str(), &b) == 0) {
        // Only the letter case changes: the name found is the file itself.
        if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) return TRuleRename::Exists;
        // ResolvePathCI returned the existing file's spelling, so the target is built again from
        // its folder and newName exactly: renaming "spam" to "Spam" resolves both to "spam.rul",
        // the same inode, then renames it to "Spam.rul".
        to = IncludeTrailingPathDelimiter(ExtractFileDir(from)) + newName + ".rul";
        if (from == to) return TRuleRename::Renamed;
        return ::rename(from.c_str(), to.c_str()) == 0 ? TRuleRename::Renamed : TRuleRename::Failed;
    }
    // A rule that appears under the new name meanwhile is not replaced either.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return TRuleRename::Renamed;
    if (errno == EEXIST) return TRuleRename::Exists;
    // Only EINVAL and ENOSYS fall through to the hard link; every other error fails.
    if (errno != EINVAL && errno != ENOSYS) return TRuleRename::Failed;
    // A file system without the no-replace rename: a hard link cannot
    // replace either.
    if (::link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? TRuleRename::Exists : TRuleRename::Failed;
    ::unlink(from.c_str());
    return TRuleRename::Renamed;
}

void KeepRulesOnTheirAccounts(const std::string &rulesFolder, const std::vector<std::string> &Before,
                              const std::vector<TAccountAfter> &After) {
    struct TChange {
        std::string File, Old;
        std::vector<int> Accounts;  // positions in After
    };
    std::vector<TChange> changes;
    const std::string folder = IncludeTrailingPathDelimiter(rulesFolder);
    for (const auto &name : ListDirectory(folder, true, false)) {
        if (!MatchesMask(name, "*.rul")) continue;
        TChange c;
        c.File = folder + name;
        TStringList named;
        try {
            TMemIniFile ini(c.File);
            named = SectionValues(ini, "Accounts");
        } catch (const Exception &) {
            // The engine skips a file it cannot read: it names no account.
            continue;
        }
        // A rule that names no account follows none by name, so a change of accounts leaves it
        // unchanged.
        if (named.Empty()) continue;
        bool same = true;
        for (size_t i = 0; i < After.size(); ++i) {
            const int before = After[i].Before;
            // Before {"Home","Work"}, After [{"Job",1},{"Home",0}], rule names "Work": for i = 0
            // "Work" is named, so its is true and 0 is kept. "Job" is not named, so same turns
            // false and the file is rewritten with "0" = "Job".
            const bool its = before >= 0 && size_t(before) < Before.size() && named.IndexOf(Before[before]) >= 0;
            if (its) c.Accounts.push_back(int(i));
            if (its != (named.IndexOf(After[i].Name) >= 0)) same = false;
        }
        if (same) continue;
        // The old text is read before any file is written, so every change can be undone.
        c.Old = ReadFileToString(c.File);
        changes.push_back(std::move(c));
    }
    size_t written = 0;
    try {
        for (; written < changes.size(); ++written) {
            TMemIniFile ini(changes[written].File, 0600);
            ini.EraseSection("Accounts");
            // The keys are positions in After, not the rule's old keys.
            for (int i : changes[written].Accounts) ini.WriteString("Accounts", IntToStr(i), After[size_t(i)].Name);
            ini.UpdateFile();
        }
    } catch (...) {
        // Only the files whose UpdateFile finished are put back; errors while restoring are
        // swallowed so that the first error is the one rethrown.
        for (size_t k = 0; k < written; ++k) {
            try {
                WriteFileAtomic(changes[k].File, changes[k].Old, 0600);
            } catch (const Exception &) {
            }
        }
        throw;
    }
}

bool RuleNameHasForbiddenChar(const std::string &name) {
    if (HasForbiddenFileNameChar(name)) return true;
    for (char c : name)
        if (static_cast<unsigned char>(c) < ' ' || c == '\x7f') return true;
    return false;
}

void WriteRuleFile(const std::string &rulesFolder, const std::string &ruleName, int job,
                   bool allSenders, bool subjectFlag, const std::string &senderEntry,
                   const TStringList &words) {
    // The existing file is loaded, so several blacklist entries with the same action gather in one
    // rule: two Hide sections give "Hide.rul" with entries 0 and 1.
    TMemIniFile ini(IncludeTrailingPathDelimiter(rulesFolder) + ruleName + ".rul", 0600);
    ini.WriteString("Rule", "Rule1", IntToStr(job));
    ini.WriteString("Rule", "AllAccounts", "True");
    ini.WriteString("Rule", "EMailRule", "0");
    ini.WriteString("Rule", "AllEMails", BooleanToStr(allSenders));
    if (!allSenders) {
        TStringList entries = TextValues(ini, "EMails");
        entries.Add(TextValue(senderEntry));
        ini.EraseSection("EMails");
        for (int i = 0; i < entries.Count(); ++i)
            ini.WriteString("EMails", IntToStr(i), Utf8LowerCase(entries[i]));
    }
    // Without subjects the rule matches every subject (6); with them, any word inside (0). One
    // file name always has the same subjectFlag, so the two never mix.
    ini.WriteString("Rule", "WordsRule", "6");
    if (subjectFlag) {
        ini.WriteString("Rule", "WordsRule", "0");
        ini.EraseSection("Words");
        for (int i = 0; i < words.Count(); ++i)
            ini.WriteString("Words", IntToStr(i), Utf8LowerCase(TextValue(words[i])));
    }
    ini.UpdateFile();
}

bool ImportBlacklistFile(const std::string &programFolder, TStringList &problems,
                         const std::function<void()> &idle) {
    std::string folder = IncludeTrailingPathDelimiter(programFolder);
    std::string file = ResolvePathCI(folder + "blacklist.dat");
    // No blacklist means nothing to import, which counts as success.
    if (!FileExists(file)) return true;
    bool allWritten = true;
    try {
        TMemIniFile ini(file);
        TStringList sections;
        ini.ReadSections(sections);
        std::string rules = ResolvePathCI(folder + "rules");
        if (!DirectoryExists(rules)) ForceDirectories(rules);
        for (const auto &sec : sections) {
            int job = -1;
            // Hide wins over Del; with neither the job stays -1 and the rule is named "Nothing",
            // one ApplyRules skips.
            if (StrToBoolean(ini.ReadString(sec, "Hide", "False"))) job = 0;
            else if (StrToBoolean(ini.ReadString(sec, "Del", "False"))) job = 1;
            std::string subjects = ini.ReadString(sec, "Subjects", "");
            // BLJobSubs without any subjects adds no subject test.
            bool subjectFlag = StrToBoolean(ini.ReadString(sec, "BLJobSubs", "False")) && !subjects.empty();
            TStringList words;
            if (subjectFlag) SplitToList(words, subjects);
            std::string name;
            if (job == 0) name = subjectFlag ? "Hide_If" : "Hide";
            else if (job == 1) name = subjectFlag ? "Del_If" : "Del";
            else name = "Nothing";
            // The "?" section stands for every sender and becomes the rule "All".
            bool all = sec == "?";
            if (all) name = "All";
            try {
                WriteRuleFile(rules, name, job, all, subjectFlag, sec, words);
            } catch (const Exception &e) {
                allWritten = false;
                problems.Add("Blacklist entry \"" + sec + "\" not converted: " + e.Message());
            }
            if (idle) idle();
        }
    } catch (const Exception &e) {
        problems.Add("Blacklist not converted: " + e.Message());
        // A blacklist that cannot be read is kept, and nothing after this point runs.
        return false;
    }
    if (!allWritten) return false;
    // Deleted only when every entry was written; the result is whether the delete succeeded.
    return DeleteFile(file);
}
