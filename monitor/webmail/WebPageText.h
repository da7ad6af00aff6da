// Reading a web-mail page as text: the body HTML the browser gives, split
// into lines, searched for the tokens of the host's script ("host_data.dat")
// for the message count, the list fields, the body and a message's place.
// Nothing here touches the browser, so every rule can be checked (and
// fuzzed) on plain text.
#pragma once

#include <string>
#include <vector>

#include "Classes.h"
#include "settings/HostData.h"
#include "SysUtils.h"

class TNetMessage;

// The page's lines, split at CR LF, LF or CR.
std::vector<std::string> SplitPageLines(const std::string &html);

// The number of lines that hold the token (none for an empty token).
int CountWebMessages(const std::vector<std::string> &lines, const std::string &token);

// One message of a list page as its fields stand in the HTML.
struct TWebListEntry {
    bool Found = false;
    bool Read = false;
    std::string Id, Time, Sender, Subject;  // raw fields
};

// The Position-th message (1-based) of the page: in "new messages" mode the
// Position-th line holding NewMail, every message unread; in "all messages"
// mode (All) the Position-th line holding DelRealN, read when the line
// MsReadLn below it does not hold NewMail. Fields come from the lines their
// offsets name, with the unread or the read tokens; a line beyond the page
// gives an empty field.
TWebListEntry ReadWebListEntry(const std::vector<std::string> &lines, const THostScript &script,
                               int Position, bool All);
// Every message of the page, in one pass over it.
std::vector<TWebListEntry> ReadWebListEntries(const std::vector<std::string> &lines, const THostScript &script,
                                              bool All);

// The sender field as an address text: "&lt;" stands for "<" (and ">" is
// added), a bare name without "@" and "." gets " <...>", and an open "<"
// is closed.
std::string FormatWebSender(const std::string &Field);

// A text of the page as it reads: the browser writes "&", "<", ">" and the
// non-breaking space of a text as entities, and "&quot;" in attribute
// values. Those, "&apos;" and numeric references are decoded in one pass
// ("&amp;lt;" reads "&lt;"); a non-breaking space, written as an entity or
// not, is a plain space. Anything else stays as it stands.
std::string DecodeWebText(const std::string &Text);

// The page's HTML without its tags: each "<" of it opens a tag, a comment or
// a declaration (the browser writes a "<" of a text as "&lt;"), and a tag
// ends at the first ">" outside its double-quoted attribute values, which
// hold ">" as it stands. A "<br>" becomes CR LF; a tag or comment the text
// cuts off is dropped to the end. (The shared StripHtmlTags knows none of
// that: it ends a tag at any ">" and keeps what is not a whole tag as text.)
std::string StripPageTags(const std::string &Html);

// A sender, subject or date field as the list shows it: its tags removed,
// then its entities decoded, line breaks and tabs as spaces. A field with no
// tag, entity, line break or tab stays as it is.
std::string WebFieldText(const std::string &Field);

// A link's text as the route compares it with a text of the script or a
// subject: a non-breaking space is a space, each run of white space one
// space, none at either end. The route's link scripts fold the page's link
// texts the same way.
std::string LinkTextKey(const std::string &Text);

// The date a list gives a message. Without GetTime: today at 00:00:00. A
// field shorter than 9 characters is a time of today ("9:41", "21:07:33",
// "9:41 PM"); a longer one a date ("2024-03-17", "17.3.2024", "3/17/2024",
// or the form of this desktop's locale), optionally followed by a time.
// What cannot be read counts as today at 00:00:00, so one odd field does
// not cost the whole list.
TDateTime WebFieldDate(const std::string &Field, bool GetTime, TDateTime Now);

// Fills the message's identifier ("<" + field + ">", as the HTML has it),
// date, sender and subject (each as WebFieldText reads it) and flags (seen
// for a read message, none for an unread one).
void ApplyWebListEntry(const TWebListEntry &Entry, const THostScript &script, TNetMessage &Message,
                       TDateTime Now);

// The body of a message page: from the line BodyLn below the first line
// holding Body, every line as text (its tags removed, its entities decoded),
// until a line holding BodyEnd ends the read. False when no line holds Body
// (or Body is empty).
bool ReadWebBody(const std::vector<std::string> &lines, const THostScript &script, TStringList &Body);

// The 1-based places on the page of the messages with this identifier, in
// page order (none for an empty identifier). Each message's identifier is
// read with the tokens of its read state.
std::vector<int> LocateWebMessages(const std::vector<std::string> &lines, const THostScript &script,
                                   const std::string &MessageId);
// The last of those places, or -1.
int LocateWebMessage(const std::vector<std::string> &lines, const THostScript &script,
                     const std::string &MessageId);

// Why a message may not be deleted, nor its body opened, by its identifier
// on this page: "" when it stands there exactly once under an identifier of
// its own. An empty
// identifier field (the list gives it as "<>") names no message, and an
// identifier two messages share does not say which of them is meant.
std::string WebDeleteRefusal(const std::vector<std::string> &lines, const THostScript &script,
                             const std::string &MessageId);
