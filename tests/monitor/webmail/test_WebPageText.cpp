// The page-text rules of the web-mail route, on plain lines.

#include <gtest/gtest.h>

#include "NetMessage.h"
#include "TestSupport.h"
#include "webmail/WebPageText.h"

namespace {

// Builds a list script where every row starts on a line holding "row" and an unread row also holds
// "new". Each field is read a fixed number of lines below its row's first line, between one token
// pair for unread rows and another for read ones. For kList, the row at index 1 has its identifier
// at index 2, time at 3, sender at 4 and subject at 5.
THostScript ListScript() {
    THostScript s;
    s.NewMail = "new";
    s.DelRealN = "row";
    s.DelLn = 1;
    s.MsReadLn = 0;
    s.Id = {1, "id=", "|", "rid=", "|"};
    s.Time = {2, "t=", "|", "rt=", "|"};
    s.Sender = {3, "f=", "|", "rf=", "|"};
    s.Subject = {4, "s=", "|", "rs=", "|"};
    s.GetTime = true;
    return s;
}

// Two messages: an unread one and a read one with its own tokens.
const std::vector<std::string> kList = {
    "head",
    "row new", "id=m1|", "t=9:05|", "f=Ann &lt;ann@x.org|", "s=Hello|",
    "row", "rid=m2|", "rt=2024-02-29|", "rf=Bob|", "rs=Old notes|",
};

TEST(WebPageText, LinesSplitAtEveryLineEnd) {
    EXPECT_EQ(SplitPageLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitPageLines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(SplitPageLines("").empty());
}

TEST(WebPageText, EntriesInBothModesWithTheirReadState) {
    THostScript s = ListScript();
    // NewMail and DelRealN are each counted as text found on a line. An empty token counts nothing
    // rather than every line.
    EXPECT_EQ(CountWebMessages(kList, "new"), 1);
    EXPECT_EQ(CountWebMessages(kList, "row"), 2);
    EXPECT_EQ(CountWebMessages(kList, ""), 0);

    // The last argument picks the mode. With false, message 1 is the first row carrying "new".
    // With true, it is the first line holding "row". Positions start at 1, so 0 and 3 below find
    // nothing.
    TWebListEntry e = ReadWebListEntry(kList, s, 1, false);
    ASSERT_TRUE(e.Found);
    EXPECT_FALSE(e.Read);
    EXPECT_EQ(e.Id, "m1");
    e = ReadWebListEntry(kList, s, 1, true);
    EXPECT_EQ(e.Id, "m1");
    EXPECT_EQ(e.Time, "9:05");
    EXPECT_EQ(e.Sender, "Ann &lt;ann@x.org");
    // The second row lacks "new", so it is read with the "rid=", "rt=", "rf=" and "rs=" tokens,
    // and its end token "|" is dropped.
    e = ReadWebListEntry(kList, s, 2, true);
    ASSERT_TRUE(e.Found);
    EXPECT_TRUE(e.Read);
    EXPECT_EQ(e.Id, "m2");
    EXPECT_EQ(e.Subject, "Old notes");
    EXPECT_FALSE(ReadWebListEntry(kList, s, 3, true).Found);
    EXPECT_FALSE(ReadWebListEntry(kList, s, 0, true).Found);
    // The whole list in page order, with each entry's read state as ReadWebListEntry gives it.
    const std::vector<TWebListEntry> all = ReadWebListEntries(kList, s, true);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].Id, "m1");
    EXPECT_TRUE(all[1].Read);
    EXPECT_EQ(all[1].Subject, "Old notes");

    // DelLn moves every field with field 1, in "all messages" mode only.
    THostScript shifted = s;
    // With DelLn 2, the identifier of row 1 comes from index 3, the time line, instead of index 2.
    // In new-only mode the same script still reads index 2.
    shifted.DelLn = 2;
    EXPECT_EQ(ReadWebListEntry(kList, shifted, 1, true).Id, "t=9:05");
    EXPECT_EQ(ReadWebListEntry(kList, shifted, 1, false).Id, "m1");
    // Offsets that leave the page read empty lines.
    THostScript far = s;
    // Offsets a million lines past either end of the page give empty fields rather than a failure.
    far.Subject.Line = 1000000;
    far.Sender.Line = -1000000;
    e = ReadWebListEntry(kList, far, 2, true);
    EXPECT_EQ(e.Subject, "");
    EXPECT_EQ(e.Sender, "");
    // The line checked for NewMail lies beyond the page, so "new" is never found and the message
    // reads as read.
    far.MsReadLn = INT32_MAX;
    EXPECT_TRUE(ReadWebListEntry(kList, far, 1, true).Read) << "no NewMail on a line beyond the page";

    // Without NewMail every message counts as unread.
    THostScript noNew = s;
    noNew.NewMail.clear();
    EXPECT_FALSE(ReadWebListEntry(kList, noNew, 2, true).Read);
}

TEST(WebPageText, SenderTexts) {
    // An escaped "<" is decoded. A missing ">" is added. A sender without an "@", or whose domain
    // has no dot as with localhost, gets " <...>" for its address part.
    EXPECT_EQ(FormatWebSender("Ann &lt;ann@x.org"), "Ann <ann@x.org>");
    EXPECT_EQ(FormatWebSender("Ann &lt;ann@x.org&gt;"), "Ann <ann@x.org>");
    EXPECT_EQ(FormatWebSender("Bob"), "Bob <...>");
    EXPECT_EQ(FormatWebSender("bob@x.org"), "bob@x.org");
    EXPECT_EQ(FormatWebSender("bob@localhost"), "bob@localhost <...>");
    EXPECT_EQ(FormatWebSender("Cy <cy@x.org"), "Cy <cy@x.org>");
    EXPECT_EQ(FormatWebSender("Cy <cy@x.org>"), "Cy <cy@x.org>");
    EXPECT_EQ(FormatWebSender(""), " <...>");
}

TEST(WebPageText, FieldsReadAsTextWhateverTheirMarkup) {
    // One pass: what an entity gives is not decoded again.
    EXPECT_EQ(DecodeWebText("Q&amp;A &lt;draft&gt; &quot;x&quot; &amp;lt;"), "Q&A <draft> \"x\" &lt;");
    EXPECT_EQ(DecodeWebText("a&nbsp;b\xC2\xA0" "c&#160;d"), "a b c d") << "a non-breaking space is a space";
    EXPECT_EQ(DecodeWebText("&#233;&#xE9;&#X1F600;"), "\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80");
    // References that decode to no valid character are left exactly as written. That covers zero,
    // a surrogate, a value past U+10FFFF, stray digits, an empty number, an unknown name or a lone
    // "&".
    EXPECT_EQ(DecodeWebText("&#0; &#xD800; &#x110000; &#12a; &#; &bogus; & ;"),
              "&#0; &#xD800; &#x110000; &#12a; &#; &bogus; & ;");
    // "&amp" without its ";" is not decoded. The 4 + 100000 characters come back unchanged.
    EXPECT_EQ(DecodeWebText("&amp" + std::string(100000, 'x')).size(), 100004u);

    // A ">" in a quoted attribute value is no tag's end.
    EXPECT_EQ(StripPageTags("<strong title=\"a <b> c\"><a href=\"/m?x=1&amp;p=2\">Carol</a></strong>"), "Carol");
    // A <br> becomes CRLF, and a comment is removed whole even though a ">" stands inside it.
    EXPECT_EQ(StripPageTags("a<br>b<!-- c > d -->e"), "a\r\nbe");
    EXPECT_EQ(StripPageTags("text<a href=\"cut off"), "text") << "a tag the line cuts off is markup";
    EXPECT_EQ(StripPageTags("x<!-- to the end"), "x");
    EXPECT_EQ(StripPageTags("\">Lunch"), "\">Lunch") << "no tag, nothing taken";

    // WebFieldText strips tags, decodes entities and turns tabs, line breaks and non-breaking
    // spaces into single spaces.
    EXPECT_EQ(WebFieldText("<span>2024-03-09&nbsp;14:05</span>"), "2024-03-09 14:05");
    EXPECT_EQ(WebFieldText("Ann<br>ann@x.org\t!"), "Ann ann@x.org !");
    EXPECT_EQ(WebFieldText("Ann &lt;ann@x.org"), "Ann <ann@x.org");
    EXPECT_EQ(WebFieldText("plain"), "plain");

    // Whitespace runs, non-breaking spaces included, fold to one space and the ends are trimmed.
    // All-blank text gives "".
    EXPECT_EQ(LinkTextKey("  Log\xC2\xA0Out \n\t now "), "Log Out now");
    EXPECT_EQ(LinkTextKey(" \xC2\xA0 "), "");
}

TEST(WebPageText, DatesOfTheList) {
    // A bare time is put on the date of now, 2024-05-06. With the time flag false, only that date
    // at midnight is kept.
    const TDateTime now = EncodeDate(2024, 5, 6) + EncodeTime(15, 30, 0, 0);
    const TDateTime today = EncodeDate(2024, 5, 6);
    EXPECT_EQ(WebFieldDate("9:05", false, now), today);
    EXPECT_DOUBLE_EQ(WebFieldDate("9:05", true, now), today + EncodeTime(9, 5, 0, 0));
    EXPECT_DOUBLE_EQ(WebFieldDate("21:07:33", true, now), today + EncodeTime(21, 7, 33, 0));
    EXPECT_DOUBLE_EQ(WebFieldDate("9:05 PM", true, now), today + EncodeTime(21, 5, 0, 0));
    // 12 AM maps to hour 0, and 9:05 PM to 21:05.
    EXPECT_DOUBLE_EQ(WebFieldDate("12:10 AM", true, now), today + EncodeTime(0, 10, 0, 0));
    EXPECT_EQ(WebFieldDate("2024-02-29", true, now), EncodeDate(2024, 2, 29));
    EXPECT_EQ(WebFieldDate("29.2.2024", true, now), EncodeDate(2024, 2, 29));
    EXPECT_EQ(WebFieldDate("2/29/2024", true, now), EncodeDate(2024, 2, 29));
    EXPECT_DOUBLE_EQ(WebFieldDate("2024-02-29 08:15", true, now), EncodeDate(2024, 2, 29) + EncodeTime(8, 15, 0, 0));
    // Month names in English, whatever the desktop's language.
    EXPECT_EQ(WebFieldDate("09 Mar 2024", true, now), EncodeDate(2024, 3, 9));
    EXPECT_EQ(WebFieldDate("Mar 9, 2024", true, now), EncodeDate(2024, 3, 9));
    EXPECT_DOUBLE_EQ(WebFieldDate("9 Mar 2024 14:05", true, now), EncodeDate(2024, 3, 9) + EncodeTime(14, 5, 0, 0));
    // What cannot be read is today at midnight, never an error.
    EXPECT_EQ(WebFieldDate("25:99", true, now), today);
    EXPECT_EQ(WebFieldDate("-9:07", true, now), today);
    EXPECT_EQ(WebFieldDate("2024-02-29 9:-5", true, now), today);
    EXPECT_EQ(WebFieldDate("yesterday", true, now), today);
    EXPECT_EQ(WebFieldDate("2024-02-30", true, now), today);
    EXPECT_EQ(WebFieldDate("", true, now), today);
}

TEST(WebPageText, EntryFillsTheMessage) {
    THostScript s = ListScript();
    s.Id.Line = 1;
    auto m = NetCreateNoOwner<TNetMessage>();
    const TDateTime now = EncodeDate(2024, 5, 6);
    // The identifier is wrapped in angle brackets. The decoded sender is parsed into an address,
    // and an unread entry leaves the flags empty.
    ApplyWebListEntry(ReadWebListEntry(kList, s, 1, true), s, *m, now);
    EXPECT_EQ(m->MessageId(), "<m1>");
    EXPECT_EQ(m->From().Address, "ann@x.org");
    EXPECT_EQ(m->Subject, "Hello");
    EXPECT_TRUE(m->Flags.Empty());
    // Applied to the same message, the read entry replaces the identifier, sets mfSeen and takes
    // its date from "2024-02-29".
    ApplyWebListEntry(ReadWebListEntry(kList, s, 2, true), s, *m, now);
    EXPECT_EQ(m->MessageId(), "<m2>");
    EXPECT_TRUE(m->Flags.Has(mfSeen));
    EXPECT_EQ(m->Date, EncodeDate(2024, 2, 29));
    // A sender the address parser refuses stays as a name.
    TWebListEntry odd;
    odd.Found = true;
    odd.Sender = "<a@b> c@d";
    EXPECT_NO_THROW(ApplyWebListEntry(odd, s, *m, now));
}

// The body starts BodyLn lines after the line holding Body and stops before the line holding
// BodyEnd. Here that is indices 2 and 3, stripped of tags and decoded.
TEST(WebPageText, BodyRunsFromTheTokenToTheEndToken) {
    THostScript s;
    s.Body = "<div b>";
    s.BodyLn = 1;
    s.BodyEnd = "</div>";
    std::vector<std::string> page = {"x", "<div b>", "one <b>two</b>", "&gt; quoted", "</div>", "after"};
    TStringList body;
    ASSERT_TRUE(ReadWebBody(page, s, body));
    EXPECT_EQ(body.Items(), (std::vector<std::string>{"one two", "> quoted"}));
    // BodyLn 0 takes the token line itself; an end never met runs to the page end once.
    s.BodyLn = 0;
    s.BodyEnd = "nowhere";
    page.push_back("<div b>");
    body.Clear();
    ASSERT_TRUE(ReadWebBody(page, s, body));
    EXPECT_EQ(body.Count(), 6);
    s.BodyLn = -5;
    body.Clear();
    EXPECT_TRUE(ReadWebBody(page, s, body));
    // An empty or absent Body token reports failure.
    s.Body.clear();
    EXPECT_FALSE(ReadWebBody(page, s, body));
    s.Body = "missing";
    EXPECT_FALSE(ReadWebBody(page, s, body));
}

TEST(WebPageText, LocateUsesEachMessagesOwnTokens) {
    THostScript s = ListScript();
    s.Id.Line = 1;
    // The result is the 1-based row position, found through whichever tokens the row uses: "id="
    // for m1, "rid=" for m2. An unknown or empty identifier gives -1.
    EXPECT_EQ(LocateWebMessage(kList, s, "<m1>"), 1);
    EXPECT_EQ(LocateWebMessage(kList, s, "<m2>"), 2);
    EXPECT_EQ(LocateWebMessage(kList, s, "<m3>"), -1);
    EXPECT_EQ(LocateWebMessage(kList, s, ""), -1);
    // The same identifier twice: both places, the last one for a plain look.
    std::vector<std::string> twice = kList;
    twice.insert(twice.end(), {"row new", "id=m1|"});
    EXPECT_EQ(LocateWebMessages(twice, s, "<m1>"), (std::vector<int>{1, 3}));
    EXPECT_EQ(LocateWebMessage(twice, s, "<m1>"), 3);
}

// An empty result allows the delete. Any other text is the reason the delete is refused.
TEST(WebPageText, DeleteOnlyAMessageItsIdentifierNamesAlone) {
    THostScript s = ListScript();
    s.Id.Line = 1;
    EXPECT_EQ(WebDeleteRefusal(kList, s, "<m2>"), "");
    EXPECT_EQ(WebDeleteRefusal(kList, s, "<m3>"), "the message <m3> is not on the page");
    // A second message sharing m1's identifier: neither may be deleted by it.
    std::vector<std::string> page = kList;
    // Adds row 3, which repeats m1, then rows 4 and 5, whose read identifiers are empty and a
    // single space.
    page.insert(page.end(), {"row new", "id=m1|", "row", "rid=|", "row", "rid= |"});
    EXPECT_EQ(WebDeleteRefusal(page, s, "<m1>"), "the identifier <m1> stands on 2 messages of the page");
    EXPECT_EQ(WebDeleteRefusal(page, s, "<m2>"), "");
    // An empty or blank field reads as "<>" or "< >", which names no message,
    // even where only one row has it.
    EXPECT_EQ(LocateWebMessages(page, s, "<>"), std::vector<int>{4});
    EXPECT_EQ(WebDeleteRefusal(page, s, "<>"), "the message has no identifier on the page");
    EXPECT_EQ(WebDeleteRefusal(page, s, "< >"), "the message has no identifier on the page");
    EXPECT_EQ(WebDeleteRefusal(page, s, ""), "the message has no identifier on the page");
}

}  // namespace
