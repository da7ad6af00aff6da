/*
 * Reads a web-mail page's HTML as plain text, with no browser involved. SplitPageLines turns the
 * HTML into lines, and the host script's tokens pick the lines that stand for messages. The list
 * functions take each message's fields from lines at offsets below its token line.
 * ApplyWebListEntry then cleans those fields through WebFieldText (tags stripped first, then
 * entities decoded), FormatWebSender and WebFieldDate. LocateWebMessages finds a message by its
 * bracketed identifier, and LocateWebMessage and WebDeleteRefusal are built on it; ReadWebBody
 * collects a message page's body lines.
 */
#include "WebPageText.h"

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>
#include <algorithm>
#include <climits>
#include <cstdint>

#include "NetMessage.h"
#include "settings/VeskRutins.h"

namespace {

// The line at a computed index; offsets come from the data file, so any
// index is possible and one outside the page reads as an empty line.
const std::string &LineAt(const std::vector<std::string> &lines, int64_t index) {
    // Static, so the reference returned for an index outside the page stays valid after the call.
    static const std::string empty;
    if (index < 0 || index >= int64_t(lines.size())) return empty;
    return lines[size_t(index)];
}

// A message is read when the line MsReadLn below its DelRealN line lacks
// NewMail; without a NewMail token every message counts as unread.
bool LineMarksRead(const std::vector<std::string> &lines, const THostScript &script, int tokenLine) {
    if (script.NewMail.empty()) return false;
    // Widened before the offset is added, so a large offset from the data file cannot overflow
    // int.
    return !Contains(LineAt(lines, int64_t(tokenLine) + script.MsReadLn), script.NewMail);
}

std::string Field(const std::vector<std::string> &lines, const THostScript &script, int tokenLine,
                  const THostScript::TField &field, bool all, bool read) {
    const std::string &line = LineAt(lines, HostFieldLine(script, tokenLine, field.Line, all));
    // Read messages are cut out with ReadStart/ReadEnd, unread ones with Start/End.
    return read ? ExtractHostField(line, field.ReadStart, field.ReadEnd)
                : ExtractHostField(line, field.Start, field.End);
}

bool ParseTime(const std::string &text, int &hour, int &min, int &sec) {
    QString t = QString::fromStdString(Trim(text));
    bool pm = false, am = false;
    if (t.endsWith("PM", Qt::CaseInsensitive)) pm = true;
    else if (t.endsWith("AM", Qt::CaseInsensitive)) am = true;
    // "9:41 PM" becomes "9:41" with pm set.
    if (pm || am) t = t.left(t.size() - 2).trimmed();
    const QStringList parts = t.split(':');
    // Hours and minutes are required; seconds are optional and stay 0.
    if (parts.size() < 2 || parts.size() > 3) return false;
    int v[3] = {0, 0, 0};
    for (int i = 0; i < parts.size(); ++i) {
        bool ok = false;
        v[i] = parts[i].toInt(&ok);
        // "-1" converts too; a page's time never holds a sign.
        if (!ok || parts[i].isEmpty() || parts[i].size() > 2 || v[i] < 0) return false;
    }
    hour = v[0];
    min = v[1];
    sec = v[2];
    if (am || pm) {
        if (hour < 1 || hour > 12) return false;
        // 12 AM gives 0, 12 PM gives 12, and 9 PM gives 9 + 12 = 21.
        hour = hour % 12 + (pm ? 12 : 0);
    }
    return hour < 24 && min < 60 && sec < 60;
}

bool ParseDate(const std::string &text, TDateTime &out) {
    const QString t = QString::fromStdString(Trim(text));
    // Month names are read in English, whatever this desktop's language.
    const QString formats[] = {QLocale::system().dateFormat(QLocale::ShortFormat),
                               "yyyy-MM-dd",
                               "d.M.yyyy",
                               "M/d/yyyy",
                               "d.M.yy",
                               "M/d/yy",
                               "d MMM yyyy",
                               "MMM d, yyyy"};
    // The first format that yields a valid date decides. The locale's short format comes first, so
    // it settles any text it can read.
    for (const QString &f : formats) {
        QDate d = QDate::fromString(t, f);
        if (!d.isValid()) continue;
        // Two-digit years are of this century.
        if (f.count('y') == 2 && d.year() < 2000) d = d.addYears(100);
        // A date Qt accepts but TryEncodeDate refuses ends the search with false; later formats
        // are not tried.
        return TryEncodeDate(d.year(), d.month(), d.day(), out);
    }
    return false;
}

TDateTime Today(TDateTime now) {
    int y, m, d;
    // Keeps only the calendar day of now, so the result is midnight.
    DecodeDate(now, y, m, d);
    return EncodeDate(y, m, d);
}

}  // namespace

std::vector<std::string> SplitPageLines(const std::string &html) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < html.size(); ++i) {
        char c = html[i];
        if (c != '\r' && c != '\n') continue;
        // The line excludes its break character.
        lines.emplace_back(html, start, i - start);
        // CR LF counts as one break, so "a\r\nb" gives two lines, not three.
        if (c == '\r' && i + 1 < html.size() && html[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // A trailing break adds no empty last line: "a\n" gives just {"a"}.
    if (start < html.size()) lines.emplace_back(html, start, std::string::npos);
    return lines;
}

int CountWebMessages(const std::vector<std::string> &lines, const std::string &token) {
    return int(FindTokenLines(lines, token).size());
}

namespace {

// The message whose token stands on line j.
TWebListEntry EntryAt(const std::vector<std::string> &lines, const THostScript &script, int j, bool All) {
    TWebListEntry e;
    e.Found = true;
    // In new-messages mode every entry is unread; only the all-messages list checks the read
    // state.
    e.Read = All && LineMarksRead(lines, script, j);
    e.Id = Field(lines, script, j, script.Id, All, e.Read);
    e.Time = Field(lines, script, j, script.Time, All, e.Read);
    e.Sender = Field(lines, script, j, script.Sender, All, e.Read);
    e.Subject = Field(lines, script, j, script.Subject, All, e.Read);
    return e;
}

}  // namespace

TWebListEntry ReadWebListEntry(const std::vector<std::string> &lines, const THostScript &script,
                               int Position, bool All) {
    const std::vector<int> tokenLines = FindTokenLines(lines, All ? script.DelRealN : script.NewMail);
    // A position outside 1..count returns a default entry whose Found is false.
    if (Position < 1 || size_t(Position) > tokenLines.size()) return {};
    return EntryAt(lines, script, tokenLines[size_t(Position) - 1], All);
}

std::vector<TWebListEntry> ReadWebListEntries(const std::vector<std::string> &lines, const THostScript &script,
                                              bool All) {
    std::vector<TWebListEntry> entries;
    for (int j : FindTokenLines(lines, All ? script.DelRealN : script.NewMail))
        entries.push_back(EntryAt(lines, script, j, All));
    return entries;
}

std::string FormatWebSender(const std::string &Field) {
    std::string s = Field;
    if (!Contains(s, "<") && Contains(s, "&lt;")) {
        // The page wrote the brackets as entities; a closing one is written
        // the same way and must not stay behind as text in the address.
        s = StringReplaceAll(StringReplaceAll(s, "&lt;", "<"), "&gt;", ">");
        if (!Contains(s, ">")) s += ">";
    } else if (!Contains(s, "<") && !(Contains(s, "@") && Contains(s, "."))) {
        s += " <...>";
    }
    if (Contains(s, "<") && !Contains(s, ">")) s += ">";
    return s;
}

std::string DecodeWebText(const std::string &Text) {
    // With no '&' and no UTF-8 non-breaking space, there is nothing to decode.
    if (!Contains(Text, "&") && !Contains(Text, "\xC2\xA0")) return Text;
    static const struct {
        std::string_view Name;
        char Char;
    } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '}};
    std::string out;
    out.reserve(Text.size());
    const std::string_view t(Text);
    size_t i = 0;
    while (i < t.size()) {
        const size_t amp = t.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(t.substr(i));
            break;
        }
        out.append(t.substr(i, amp - i));
        i = amp + 1;
        // The longest reference read is "&#x10FFFF;" or "&#1114111;": the
        // scan for its ";" stops there, however long the text runs on.
        const size_t semi = t.substr(i, 9).find(';');
        // "&;" or a reference with no ';' within 9 characters keeps its '&' literally, and the
        // scan goes on right after it.
        if (semi == std::string_view::npos || semi == 0) {
            out += '&';
            continue;
        }
        const std::string_view name = t.substr(i, semi);
        bool done = false;
        for (const auto &n : kNamed)
            if (name == n.Name) {
                out += n.Char;
                done = true;
                break;
            }
        // A numeric reference, either decimal "&#233;" or hex "&#xE9;".
        if (!done && name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            uint32_t cp = 0;
            bool ok = !digits.empty();
            for (char c : digits) {
                int v = c >= '0' && c <= '9' ? c - '0'
                        : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                      : -1;
                if (v < 0) {
                    ok = false;
                    break;
                }
                // The 9-character window limits the name to 8 characters, so there are at most 7
                // decimal or 6 hex digits, and cp cannot overflow.
                cp = cp * (hex ? 16 : 10) + uint32_t(v);
            }
            // No NUL, no half of a surrogate pair, nothing beyond Unicode.
            if (ok && cp != 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                // A non-breaking space written as "&#160;" becomes a plain space, just like
                // "&nbsp;".
                if (cp == 0xA0)
                    out += ' ';
                else
                    AppendUtf8(out, cp);
                done = true;
            }
        }
        if (done)
            i += semi + 1;
        else
            out += '&';
    }
    // Literal non-breaking-space bytes in the text become plain spaces too.
    return StringReplaceAll(out, "\xC2\xA0", " ");
}

std::string StripPageTags(const std::string &Html) {
    std::string out;
    out.reserve(Html.size());
    const std::string_view h(Html);
    size_t i = 0;
    while (i < h.size()) {
        const size_t lt = h.find('<', i);
        if (lt == std::string_view::npos) {
            out.append(h.substr(i));
            break;
        }
        out.append(h.substr(i, lt - i));
        // A comment is skipped through its "-->"; an unclosed one drops the rest of the text.
        if (h.substr(lt, 4) == "<!--") {
            const size_t end = h.find("-->", lt + 4);
            i = end == std::string_view::npos ? h.size() : end + 3;
            continue;
        }
        size_t j = lt + 1;
        bool quoted = false;
        // Double quotes toggle, so a '>' inside a quoted value does not end the tag; single quotes
        // are not tracked.
        while (j < h.size() && (quoted || h[j] != '>')) {
            if (h[j] == '"') quoted = !quoted;
            ++j;
        }
        // A tag the text cuts off drops everything after its '<'.
        if (j >= h.size()) break;
        // Only exactly "<br>", in any letter case, gives a line break; "<br/>" and "<br >" are
        // dropped like other tags.
        if (j - lt == 3 && SameText(h.substr(lt + 1, 2), "br")) out += "\r\n";
        i = j + 1;
    }
    return out;
}

std::string WebFieldText(const std::string &Field) {
    std::string s = DecodeWebText(StripPageTags(Field));
    if (s.find_first_of("\r\n\t") == std::string::npos) return s;
    // CR LF is replaced first, so "a\r\nb" becomes "a b" rather than "a  b".
    s = StringReplaceAll(s, "\r\n", " ");
    for (char &c : s)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    return s;
}

std::string LinkTextKey(const std::string &Text) {
    std::string out;
    out.reserve(Text.size());
    bool blank = false;
    for (size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        const bool nbsp = c == '\xC2' && i + 1 < Text.size() && Text[i + 1] == '\xA0';
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || nbsp) {
            if (nbsp) ++i;
            blank = true;
            continue;
        }
        // A space is written only between two words, so "  Re:\xC2\xA0 hi " becomes "Re: hi".
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

TDateTime WebFieldDate(const std::string &Field, bool GetTime, TDateTime Now) {
    const TDateTime today = Today(Now);
    if (!GetTime) return today;
    int h = 0, m = 0, s = 0;
    // Fields of up to 8 characters are read as a time only: "21:07:33" has 8 characters, "9:41 PM"
    // has 7.
    if (Field.size() < 9) return ParseTime(Field, h, m, s) ? today + EncodeTime(h, m, s, 0) : today;
    TDateTime date = 0;
    // A date standing alone is midnight of that day.
    if (ParseDate(Field, date)) return date;
    // A date followed by a time.
    const std::string text = Trim(Field);
    // The last blank splits "17.3.2024 21:07" into a date and a time.
    size_t blank = text.rfind(' ');
    if (blank != std::string::npos && ParseDate(text.substr(0, blank), date) &&
        ParseTime(text.substr(blank + 1), h, m, s))
        return date + EncodeTime(h, m, s, 0);
    if (blank != std::string::npos) {
        // "9:41 PM" after the date.
        size_t before = text.rfind(' ', blank - 1);
        if (before != std::string::npos && ParseDate(text.substr(0, before), date) &&
            ParseTime(text.substr(before + 1), h, m, s))
            return date + EncodeTime(h, m, s, 0);
    }
    // An unreadable field falls back to today at midnight.
    return today;
}

void ApplyWebListEntry(const TWebListEntry &Entry, const THostScript &script, TNetMessage &Message,
                       TDateTime Now) {
    // The brackets match the form LocateWebMessages compares against.
    Message.SetMessageId("<" + Entry.Id + ">");
    Message.Date = WebFieldDate(WebFieldText(Entry.Time), script.GetTime, Now);
    const std::string sender = FormatWebSender(WebFieldText(Entry.Sender));
    try {
        Message.From().SetText(sender);
    } catch (const Exception &) {
        // A sender the address parser cannot read is kept as a name.
        Message.From().Address.clear();
        Message.From().Name = sender;
    }
    Message.Subject = WebFieldText(Entry.Subject);
    // Clearing first means a message object that is reused loses its earlier flags.
    Message.Flags.Clear();
    if (Entry.Read) Message.Flags.Include(mfSeen);
}

bool ReadWebBody(const std::vector<std::string> &lines, const THostScript &script, TStringList &Body) {
    if (script.Body.empty()) return false;
    const int64_t n = int64_t(lines.size());
    for (int64_t i = 0; i < n; ++i) {
        if (!Contains(lines[size_t(i)], script.Body)) continue;
        // BodyLn may be negative; the start is clamped to the page's first line.
        for (int64_t k = std::max<int64_t>(0, i + script.BodyLn); k < n; ++k) {
            // The end token is checked before the line is added, so the BodyEnd line itself is
            // never part of the body.
            if (Contains(lines[size_t(k)], script.BodyEnd)) return true;
            Body.Add(DecodeWebText(StripPageTags(lines[size_t(k)])));
        }
        // The page ran out before the end token: everything after the body
        // line has been taken once, and is not taken again.
        return true;
    }
    // No line holds the Body token.
    return false;
}

std::vector<int> LocateWebMessages(const std::vector<std::string> &lines, const THostScript &script,
                                   const std::string &MessageId) {
    std::vector<int> places;
    // An empty identifier matches nothing.
    if (MessageId.empty()) return places;
    // Always uses DelRealN, so the places count the way the all-messages list counts them.
    const std::vector<int> tokenLines = FindTokenLines(lines, script.DelRealN);
    for (size_t k = 0; k < tokenLines.size(); ++k) {
        const int j = tokenLines[k];
        // The identifier is read as the full list read it: with the tokens of
        // the message's read state.
        const bool read = LineMarksRead(lines, script, j);
        // The identifier is taken from the line DelLn below the token line.
        const std::string &line = LineAt(lines, int64_t(j) + script.DelLn);
        std::string id = read ? ExtractHostField(line, script.Id.ReadStart, script.Id.ReadEnd)
                              : ExtractHostField(line, script.Id.Start, script.Id.End);
        // The place is the message's 1-based rank among the token lines; the third DelRealN line
        // gives 3.
        if ("<" + id + ">" == MessageId) places.push_back(int(k) + 1);
    }
    return places;
}

int LocateWebMessage(const std::vector<std::string> &lines, const THostScript &script,
                     const std::string &MessageId) {
    const std::vector<int> places = LocateWebMessages(lines, script, MessageId);
    // When several messages share the identifier, the last place is returned.
    return places.empty() ? -1 : places.back();
}

std::string WebDeleteRefusal(const std::vector<std::string> &lines, const THostScript &script,
                             const std::string &MessageId) {
    // "<>" and "< >" are what an empty or blank field gives.
    std::string bare = MessageId;
    // Removes one enclosing pair of angle brackets, so "< >" leaves " ".
    if (bare.size() >= 2 && bare.front() == '<' && bare.back() == '>') bare = bare.substr(1, bare.size() - 2);
    if (Trim(bare).empty()) return "the message has no identifier on the page";
    const size_t places = LocateWebMessages(lines, script, MessageId).size();
    if (places == 0) return "the message " + MessageId + " is not on the page";
    if (places > 1)
        return Format("the identifier %s stands on %d messages of the page", MessageId.c_str(), int(places));
    // The empty text means the identifier stands on exactly one message.
    return "";
}
