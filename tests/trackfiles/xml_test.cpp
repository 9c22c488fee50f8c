// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trackfiles/xml.h"

namespace kestrum {
namespace {

// Reads a whole text; returns "S:name" / "E:name=text" events, or the error
// message as the last entry.
std::vector<std::string> events(std::string_view text, XmlLimits limits = {}) {
    std::vector<std::string> out;
    XmlReader r = xml_reader(text, limits);
    XmlEvent e;
    while (xml_read_next(r, e)) {
        // Start events carry their depth, and the outermost element is 1. End events carry the
        // element's text from xml_element_text.
        if (e.kind == XmlEvent::Start) out.push_back("S:" + std::string(e.name) + "@" + std::to_string(e.depth));
        else out.push_back("E:" + std::string(e.name) + "=" + xml_element_text(e));
    }
    // A negative error puts the message last, so last() yields either the final event or the
    // error.
    if (r.error < 0) out.push_back("ERR:" + r.message);
    return out;
}

std::string last(const std::vector<std::string>& v) { return v.empty() ? "" : v.back(); }

TEST(XmlTokenizer, TokensOfOneDocument) {
    const std::string text =
        "<?xml version=\"1.0\"?>\n<kml a=\"x>y\">\n <!-- a -- comment -->"
        "<name>  A &amp; B </name><e/><f k='1' /><d><![CDATA[<raw> & ]]></d></kml>";
    XmlCursor c{text};
    XmlToken t;
    // A result of 0 means an opening, closing or special tag, 1 a self-closing tag, and -1 the end
    // of the text. data is the text before the tag: leading whitespace is dropped, trailing
    // whitespace is kept, and entities stay undecoded.
    struct Want { int result; const char* tag; const char* attributes; const char* data; };
    const Want want[] = {
        {0, "?xml", "version=\"1.0\"?", ""}, {0, "kml", "a=\"x>y\"", ""}, {0, "!--", "", ""},
        {0, "name", "", ""},                  {0, "/name", "", "A &amp; B "}, {1, "e", "", ""},
        {1, "f", "k='1' ", ""},               {0, "d", "", ""},              {0, "/d", "", "<raw> & "},
        {0, "/kml", "", ""},                  {-1, "", "", ""},
    };
    for (const Want& w : want) {
        const int r = xml_next_token(c, t);
        EXPECT_EQ(r, w.result) << w.tag;
        EXPECT_EQ(t.tag, w.tag);
        EXPECT_EQ(t.attributes, w.attributes) << w.tag;
        EXPECT_EQ(t.data, w.data) << w.tag;
        // For tokens with result 0, offset points at the '<' that opened the tag.
        if (r == 0) {
            EXPECT_EQ(text[t.offset], '<');
        }
    }
    EXPECT_TRUE(t.data.empty());
}

TEST(XmlTokenizer, EndsInsideTagCommentOrCdata) {
    for (const char* text : {"<a", "<a b=\"c>", "<a><!-- x", "<a><![CDATA[x]]", "<!DOCTYPE x"}) {
        XmlCursor c{text};
        XmlToken t;
        int r = 0;
        // Reading goes on until a negative result. Each of these texts must end with
        // kXmlTokenEofInTag, not the plain end (-1); a '>' inside quotes does not close the tag.
        while ((r = xml_next_token(c, t)) >= 0) {}
        EXPECT_EQ(r, kXmlTokenEofInTag) << text;
    }
}

TEST(XmlReader, StructureRulesAndMessages) {
    struct Case { const char* text; const char* lastEvent; };
    const Case cases[] = {
        {"", "ERR:No tags found"},
        {"  \r\n", "ERR:No tags found"},
        {"x<a/>", "ERR:Unknown BOM before opening tag"},
        {"\xEF\xBB\xBF<a>t</a>", "E:a=t"},
        {"\xEF\xBB\xBF\r\n<a/>", "E:a="},
        {"<a>x<b/></a>", "ERR:Data found before tag <b>"},
        {"<a><b></a>", "ERR:Tag <b> is terminated by <a>"},
        {"<a></a></b>", "ERR:Terminating tag <b> encountered at root level"},
        {"<a></a>tail", "ERR:Data found after last tag"},
        {"<a><b></b>", "ERR:Nesting level not zero at end-of-file"},
        {"<a><b x=\"1\"", "ERR:End-of-file encountered within a tag"},
        {"<a><abcdefghijklmnopqrstuvwxyz></a>",
         "ERR:Tag <abcdefghijklmnopqrst...> is terminated by <a>"},
        {"<a><!-- c --><?pi x?><b>1</b><!-- d --></a>\n<!-- end -->\n", "E:a="},
        {"<a>text<!-- c --></a>", "E:a=text"},
        {"<a><![CDATA[ <&> ]]></a>", "E:a= <&> "},
        {"<!DOCTYPE kml><a/>", "E:a="},
    };
    // An accepted text ends with its root's end event. A UTF-8 BOM is allowed, but other leading
    // text is refused. Long tag names are cut to 20 characters plus "...", and comments,
    // processing instructions and a DOCTYPE without brackets are passed over.
    for (const Case& c : cases) EXPECT_EQ(last(events(c.text)), c.lastEvent) << c.text;

    EXPECT_EQ(events("<a><b k='v'/></a>"),
              (std::vector<std::string>{"S:a@1", "S:b@2", "E:b=", "E:a="}));
}

TEST(XmlReader, NestingLimitIsNineteen) {
    auto nested = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "<e" + std::to_string(i) + ">";
        for (int i = n - 1; i >= 0; --i) s += "</e" + std::to_string(i) + ">";
        return s;
    };
    // nested(n) opens n elements. With the default limit 19 levels pass, and the 20th tag, <e19>,
    // is refused; maxDepth raises the limit.
    EXPECT_EQ(last(events(nested(19))), "E:e0=");
    EXPECT_EQ(last(events(nested(20))), "ERR:Nesting limit exceeded at tag <e19>");
    XmlLimits deeper;
    deeper.maxDepth = 30;
    EXPECT_EQ(last(events(nested(25), deeper)), "E:e0=");
}

TEST(XmlReader, HostileInputIsRefused) {
    const std::string laughs =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n"
        " <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
        " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n]>\n"
        "<lolz>&lol3;</lolz>";
    // A DOCTYPE with an internal subset is refused outright, so no entity is ever defined.
    EXPECT_EQ(last(events(laughs)), "ERR:Entity declarations (<!DOCTYPE ... [...]>) are not accepted");
    // Without the declaration a reference is text as written, never expanded.
    EXPECT_EQ(last(events("<a>&lol3;&amp;</a>")), "E:a=&lol3;&");

    std::string deep;
    // Ten MiB of "<a>" (three bytes each) is reported as a nesting error, not as a size error.
    for (int i = 0; i < 10 * 1024 * 1024 / 3; ++i) deep += "<a>";
    EXPECT_EQ(last(events(deep)), "ERR:Nesting limit exceeded at tag <a>");

    // 2 << 20 is 2 MiB of attribute text inside a single tag.
    const std::string longTag = "<a " + std::string(2 << 20, 'x') + "/>";
    EXPECT_EQ(last(events(longTag)), "ERR:Tag too long at <a>");

    XmlLimits small;
    small.maxTextBytes = 10;
    // The 17-byte text is over maxTextBytes = 10.
    EXPECT_EQ(last(events("<a>0123456789</a>", small)), "ERR:File too large to read");
}

TEST(XmlText, GetAttribute) {
    struct Case { const char* attrs; const char* name; size_t limit; int result; const char* value; };
    // Names match whole and case-sensitively, so "ab" is not "b". CR, LF and tab separate
    // attributes. limit cuts the value ("12345" to "123"). Spaces around '=', an unquoted value
    // and an unterminated value all give -1.
    const Case cases[] = {
        {"a=\"1\" b='two' c=\"\"", "b", 79, 0, "two"},
        {"a=\"1\" b='two' c=\"\"", "c", 79, 0, ""},
        {"a=\"1\" b='two'", "B", 79, -1, ""},
        {"ab=\"1\" b=\"2\"", "b", 79, 0, "2"},
        {"a=\"1\"\r\n\tb=\"x y\"", "b", 79, 0, "x y"},
        {"a=\"12345\"", "a", 3, 0, "123"},
        {"a = \"1\"", "a", 79, -1, ""},
        {"a=1", "a", 79, -1, ""},
        {"a=\"1", "a", 79, -1, ""},
        {"", "a", 79, -1, ""},
    };
    for (const Case& c : cases) {
        std::string v;
        EXPECT_EQ(xml_get_attribute(c.attrs, c.name, v, c.limit), c.result) << c.attrs << " " << c.name;
        if (c.result == 0) {
            EXPECT_EQ(v, c.value) << c.attrs;
        }
    }
}

TEST(XmlText, WhitespaceEntitiesAndEscapes) {
    struct Norm { const char* in; const char* out; };
    for (const Norm& n : {Norm{"  a \r\n\t b  ", "a b"}, Norm{"", ""}, Norm{" \t ", ""}, Norm{"x", "x"}}) {
        std::string s = n.in;
        normalize_whitespace(s);
        EXPECT_EQ(s, n.out);
    }
    struct Dec { const char* in; const char* out; };
    // Named and numeric references decode to UTF-8 (U+00E9 is two bytes, U+1F600 four). Zero,
    // surrogates, values above U+10FFFF, empty numbers, unknown names and a missing ';' are kept
    // as written.
    const Dec dec[] = {
        {"a &lt;b&gt; &amp;&quot;&apos;", "a <b> &\"'"},
        {"&#65;&#x42;&#xe9;&#x20AC;&#x1F600;", "AB\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"&#0; &#xD800; &#x110000; &#; &#x; &unknown; & &amp", "&#0; &#xD800; &#x110000; &#; &#x; &unknown; & &amp"},
    };
    for (const Dec& d : dec) EXPECT_EQ(xml_decode_text(d.in), d.out) << d.in;
    const std::string raw = "Dürr & \"Söhne\" <x> 'y'";
    EXPECT_EQ(xml_decode_text(xml_escape(raw)), raw);
    // The escaped text contains none of the four characters, and it decodes back to the original
    // exactly.
    EXPECT_EQ(xml_escape(raw).find_first_of("<>\"'"), std::string::npos);
}

TEST(XmlText, IsoTime) {
    CalendarTime base;
    base.year = 2021; base.month = 7; base.day = 4; base.hour = 8;
    const uint32_t t0 = calendar_to_garmin_time(base).seconds;  // 2021-07-04 08:00:00 UTC
    struct Case { const char* text; int result; int64_t offset; bool zone; };
    // offset is seconds from t0: 10:00+02:00 is 08:00 UTC, and ".5" rounds up to +1 while ".499"
    // rounds down. zone is set when Z or an offset is given. Single-digit fields are accepted. A
    // space separator, a lowercase z, trailing text, a one-digit offset, a bare dot, month 13 and
    // 1970 are all refused.
    const Case cases[] = {
        {"2021-07-04T08:00:00", 0, 0, false},
        {"2021-07-04T08:00:00Z", 0, 0, true},
        {"2021-07-04T10:00:00+02:00", 0, 0, true},
        {"2021-07-04T06:30:00-01:30", 0, 0, true},
        {"2021-07-04T10:00:00+02", 0, 0, true},
        {"2021-07-04T08:00:10+00:00:10", 0, 0, true},
        {"2021-07-04T08:00:00.5Z", 0, 1, true},
        {"2021-07-04T08:00:00.499", 0, 0, false},
        {"2021-7-4T8:0:0", 0, 0, false},
        {"2021-07-04 08:00:00", -1, 0, false},
        {"2021-07-04T08:00:00z", -1, 0, false},
        {"2021-07-04T08:00:00Zx", -1, 0, false},
        {"2021-07-04T08:00:00+2", -1, 0, false},
        {"2021-07-04T08:00:00.", -1, 0, false},
        {"2021-13-04T08:00:00", -1, 0, false},
        {"1970-01-01T00:00:00Z", -1, 0, false},
        {"99999999999-07-04T08:00:00", -1, 0, false},
        {"", -1, 0, false},
    };
    for (const Case& c : cases) {
        GarminTime t;
        // zone starts as the opposite of the expected value, which proves that parse_iso_time
        // writes it.
        bool zone = !c.zone;
        EXPECT_EQ(parse_iso_time(c.text, t, zone), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(int64_t(t.seconds) - t0, c.offset) << c.text;
            EXPECT_EQ(zone, c.zone) << c.text;
        }
    }
}

}  // namespace
}  // namespace kestrum
