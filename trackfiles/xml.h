// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's small XML toolkit, shared by the KML, GPX and pilot-list
// readers. It is not a general XML parser: it reads the plain element trees
// that track, waypoint and pilot files are made of, and refuses the rest.
//
// Safety: the reader is bounded and non-recursive. It never expands entities
// declared in a file (a DOCTYPE with an internal subset is refused, so
// "billion laughs" files cannot grow anything); xml_decode_text knows only
// the five predefined entities and numeric character references. Depth,
// tag length and file size have limits (XmlLimits); going past one is an
// error with a message, never a crash or an allocation that grows with the
// input's nesting.
//
// How a reader uses it:
//
//   XmlReader r = xml_reader(text);           // text must outlive r
//   XmlEvent e;
//   while (xml_read_next(r, e)) {
//       if (e.kind == XmlEvent::Start && e.name == "trkpt") {
//           std::string lat;
//           if (xml_get_attribute(e.attributes, "lat", lat, 40) < 0) ...
//       } else if (e.kind == XmlEvent::End && e.name == "name") {
//           std::string name = xml_element_text(e);   // entities decoded,
//           normalize_whitespace(name);                // blanks collapsed
//       }
//       // r.depth: open elements after this event; e.depth: this element's
//       // level (1 = the root element).
//   }
//   if (r.error < 0) show_error("Parsing track log file", r.message);
//
// Comments, processing instructions, "<?xml ...?>" and a leading UTF-8
// byte-order mark are skipped. An empty-element tag (<a/>) gives a Start and
// an End event. Text mixed with child elements ("<a>x<b/></a>") is refused,
// as are text after the last element and unclosed elements.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/read_progress.h"
#include "core/records.h"

namespace kestrum {

// ---- Tokenizer --------------------------------------------------------------

enum XmlTokenResult : int {
    kXmlTokenTag = 0,         // start or end tag (end tags: `tag` begins with '/')
    kXmlTokenEmptyTag = 1,    // <name .../>; the '/' is not part of tag or attributes
    kXmlTokenEnd = -1,        // end of the text; `data` holds any trailing text
    kXmlTokenEofInTag = -2,   // the text ends inside a tag, comment or CDATA section
    kXmlTokenTooLong = -3,    // a tag longer than XmlLimits::maxTagBytes
    kXmlTokenDoctype = -4,    // <!DOCTYPE ... [ ... ]> with an internal subset
};

struct XmlToken {
    std::string_view tag;         // name after '<' ("Folder", "/Folder", "!--", "?xml")
    std::string_view attributes;  // text after the name's blank up to '>' (may be empty)
    std::string_view data;        // text before the '<' from its first non-blank; or the
                                  // content of a CDATA section that came before the tag
    bool cdata = false;           // `data` is CDATA content: use it as it stands
    size_t offset = 0;            // offset of the tag's '<' in the text
    size_t endOffset = 0;         // offset just after the tag's '>'
};

struct XmlLimits {
    size_t maxTextBytes = size_t{1} << 30;  // whole file: 1 GiB
    size_t maxTagBytes = size_t{1} << 20;   // one tag with its attributes: 1 MiB
    int maxDepth = 19;                      // open elements
};

struct XmlCursor {
    std::string_view text;
    size_t pos = 0;
    size_t maxTagBytes = XmlLimits{}.maxTagBytes;
};

// Reads the next token from the cursor. Never reads outside `c.text`.
int xml_next_token(XmlCursor& c, XmlToken& t);

// ---- Structure reader -------------------------------------------------------

enum XmlReadError : int {
    kXmlOk = 0,
    kXmlNoTags = -1,           // "No tags found"
    kXmlUnknownBom = -2,       // "Unknown BOM before opening tag"
    kXmlNestingLimit = -3,     // "Nesting limit exceeded at tag <%s>"
    kXmlDataBeforeTag = -4,    // "Data found before tag <%s>"
    kXmlTagMismatch = -5,      // "Tag <%s> is terminated by <%s>"
    kXmlEndAtRoot = -6,        // "Terminating tag <%s> encountered at root level"
    kXmlDataAfterLast = -7,    // "Data found after last tag"
    kXmlNestingNotZero = -8,   // "Nesting level not zero at end-of-file"
    kXmlEofInTag = -9,         // "End-of-file encountered within a tag"
    kXmlTooLarge = -10,        // file larger than maxTextBytes
    kXmlTagTooLong = -11,      // one tag larger than maxTagBytes
    kXmlDoctype = -12,         // entity declarations
};

struct XmlEvent {
    enum Kind { Start, End } kind = Start;
    std::string_view name;        // element name, without '/'
    std::string_view attributes;  // Start: attribute text; End: empty
    std::string_view text;        // End: the element's content as written (entities not
                                  // decoded, blanks kept); see xml_element_text
    bool cdata = false;           // End: `text` came from a CDATA section
    bool emptyTag = false;        // written as <name/>
    int depth = 0;                // the element's level, 1 = root
    size_t offset = 0;            // offset of this tag's '<'
    size_t endOffset = 0;         // offset just after this tag's '>'
};

constexpr int kXmlMaxStack = 64;  // hard cap on XmlLimits::maxDepth

struct XmlReader {
    XmlCursor cursor;
    XmlLimits limits;
    std::string_view stack[kXmlMaxStack];
    int depth = 0;
    int error = kXmlOk;          // < 0 after a failure
    std::string message;         // the user's text for `error`
    size_t errorOffset = 0;      // where it is: the offending tag's '<', the stray
                                 // text, an unclosed element's start tag, or the end
    bool started = false;        // the first tag has been seen
    bool done = false;
    bool pendingEnd = false;     // an empty-element tag still owes its End event
    XmlEvent pending;
    std::string_view pendingText;  // content seen before a comment inside an element
    bool pendingCdata = false;
};

XmlReader xml_reader(std::string_view text, const XmlLimits& limits = {});

// Next Start or End event; false at the end of the text or after an error
// (then `r.error` < 0 and `r.message` says what is wrong).
bool xml_read_next(XmlReader& r, XmlEvent& e);

// The message for a structure error; names longer than 20 characters are cut
// to 20 followed by "...".
std::string xml_error_message(int error, std::string_view name = {}, std::string_view other = {});

// "line 12, column 5" of a byte offset in `text` (both from 1; the column
// counts characters of UTF-8).
std::string xml_line_column(std::string_view text, size_t offset);

// ---- Text helpers -----------------------------------------------------------

// Every run of spaces, CR, LF and TAB becomes one space; a leading and a
// trailing space are dropped.
// With `progress` (a long element text), each run of blanks is a tick at
// `base` + its offset; told to stop, it returns false with `s` half done.
bool normalize_whitespace(std::string& s, ReadProgress* progress = nullptr, size_t base = 0);
// Appends code point `cp` as UTF-8 (1 to 4 bytes; the caller keeps it at
// or below 0x10FFFF).
void append_utf8(std::string& out, uint32_t cp);

// Reads name="value" or name='value' (no blank around '=', case-sensitive
// names) from an attribute text; copies at most `limit` characters of the
// value as written (entities not decoded). 0 with the value, or -1 when the
// name is not there or the quoting is broken.
int xml_get_attribute(std::string_view attributes, std::string_view name, std::string& value,
                      size_t limit);

// Replaces &lt; &gt; &amp; &quot; &apos; and &#n; / &#xh; (as UTF-8) in a
// text; any other '&' sequence stays as written. The result is never longer
// than the input.
std::string xml_decode_text(std::string_view raw);

// An element's content from its End event: CDATA as it stands, otherwise
// with entities decoded.
std::string xml_element_text(const XmlEvent& e);

// Escapes & < > " ' for element content and attribute values.
std::string xml_escape(std::string_view text);

// ISO 8601 date and time: digits-digits-digitsTdigits:digits:digits, an
// optional fraction (0.5 or more rounds up a second), then nothing (has_zone
// false, taken as UTC), "Z", or +hh[:mm[:ss]] / -hh[:mm[:ss]] (has_zone
// true; the result is UTC). 0 with the time, or -1.
int parse_iso_time(std::string_view text, GarminTime& out, bool& has_zone);

}  // namespace kestrum
