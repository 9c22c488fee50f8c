// SPDX-License-Identifier: GPL-3.0-or-later
#include "trackfiles/xml.h"

#include <algorithm>
#include <cstring>

namespace kestrum {
namespace {

// The four blanks of XML: any other control character or non-ASCII space counts as data.
bool is_blank(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

// The size test comes before the compare, so nothing past the end is read; callers keep `pos` at
// most `s.size()`, because a larger one would wrap the unsigned subtraction.
bool starts_with(std::string_view s, size_t pos, std::string_view prefix) {
    return s.size() - pos >= prefix.size() && s.compare(pos, prefix.size(), prefix) == 0;
}

bool all_blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return is_blank(c); });
}

// A 25-character name becomes its first 20 characters plus "..." (23 in all); a name of 20 or
// fewer comes back unchanged.
std::string cut_name(std::string_view name) {
    if (name.size() <= 20) return std::string(name);
    return std::string(name.substr(0, 20)) + "...";
}

}  // namespace

// Works in two phases over views of `c.text` with no copies: first it walks the text up to the
// next '<', collecting data and swallowing whole CDATA sections; then it classifies what follows
// that '<' as a comment, a DOCTYPE, or a named tag with attributes.
int xml_next_token(XmlCursor& c, XmlToken& t) {
    const std::string_view s = c.text;
    t = XmlToken{};
    // Data text: from the first non-blank up to the '<'.
    size_t pos = c.pos;
    // Stays npos until a non-blank byte turns up, so data that is all blanks reads as empty.
    size_t dataStart = std::string_view::npos;
    bool locked = false;  // `data` was set by a CDATA section
    for (;;) {
        const size_t lt = s.find('<', pos);
        const size_t end = lt == std::string_view::npos ? s.size() : lt;
        // Each pass scans only the new span pos..end, and stops looking once a start has been
        // found or a CDATA section has taken over `data`.
        if (!locked && dataStart == std::string_view::npos) {
            for (size_t i = pos; i < end; ++i) {
                if (!is_blank(s[i])) { dataStart = i; break; }
            }
        }
        // No '<' is left: any trailing text goes into `data` and the cursor moves to the end, so
        // the caller can refuse stray text after the last element.
        if (lt == std::string_view::npos) {
            if (!locked && dataStart != std::string_view::npos) t.data = s.substr(dataStart);
            c.pos = s.size();
            return kXmlTokenEnd;
        }
        // "<![CDATA[" is 9 bytes, so the content starts at lt + 9; the section is skipped whole
        // because its content may hold '<'.
        if (starts_with(s, lt, "<![CDATA[")) {
            const size_t from = lt + 9;
            const size_t close = s.find("]]>", from);
            // A CDATA section with no "]]>" is reported like a tag cut off by the end of the text.
            if (close == std::string_view::npos) { c.pos = s.size(); return kXmlTokenEofInTag; }
            t.data = s.substr(from, close - from);
            t.cdata = true;
            // From here on, plain text before the next tag no longer replaces `data`; a later
            // CDATA section before the same tag replaces it again.
            locked = true;
            pos = close + 3;
            // Text right after the section: hand over the whole span as
            // written rather than drop it (our writers never produce this).
            const size_t next = s.find('<', pos);
            const size_t stop = next == std::string_view::npos ? s.size() : next;
            // For example, "<![CDATA[a]]>b</x>" gives the raw span "<![CDATA[a]]>b" with `cdata`
            // false, so entity decoding later runs over the whole span.
            if (!all_blank(s.substr(pos, stop - pos))) {
                t.cdata = false;
                t.data = s.substr(lt, stop - lt);
            }
            // Loops again from just after "]]>" to find the '<' of the actual tag.
            continue;
        }
        // Plain data runs up to the '<' with its trailing blanks kept; trimming is left to
        // normalize_whitespace.
        if (!locked && dataStart != std::string_view::npos) t.data = s.substr(dataStart, lt - dataStart);
        t.offset = lt;
        // `pos` now sits on the first byte after '<', so the tag name starts here.
        pos = lt + 1;
        break;
    }

    // A comment yields the tag "!--" with no attributes, and the reader skips every tag that
    // starts with '!'.
    if (starts_with(s, pos, "!--")) {
        // Comment: up to the first '>' preceded by two '-'.
        const size_t close = s.find("-->", pos + 3);
        if (close == std::string_view::npos) { c.pos = s.size(); return kXmlTokenEofInTag; }
        t.tag = s.substr(pos, 3);
        t.endOffset = close + 3;
        c.pos = t.endOffset;
        return kXmlTokenTag;
    }
    // Only the all-upper and all-lower spellings are recognised; a '[' before the first '>' means
    // an internal subset, and the whole rest of the text is refused.
    if (starts_with(s, pos, "!DOCTYPE") || starts_with(s, pos, "!doctype")) {
        for (size_t i = pos; i < s.size(); ++i) {
            if (s[i] == '[') { c.pos = s.size(); return kXmlTokenDoctype; }
            if (s[i] == '>') {
                // The 8-byte keyword is the tag; everything after it up to '>' (the root name and
                // any ids) is kept as attributes.
                t.tag = s.substr(pos, 8);
                t.attributes = s.substr(pos + 8, i - pos - 8);
                t.endOffset = i + 1;
                c.pos = t.endOffset;
                return kXmlTokenTag;
            }
        }
        c.pos = s.size();
        return kXmlTokenEofInTag;
    }

    // Name up to the first blank, attributes up to the '>' outside quotes.
    const size_t limit = c.maxTagBytes;
    size_t i = pos;
    // The name ends at the first blank or '>'; a '/' stays in it for now and is trimmed below for
    // "<a/>".
    while (i < s.size() && !is_blank(s[i]) && s[i] != '>') {
        // The length is counted from the name's first byte, so scanning stops after about `limit`
        // bytes instead of walking a huge tag to its end.
        if (i - pos > limit) { c.pos = s.size(); return kXmlTokenTooLong; }
        ++i;
    }
    if (i >= s.size()) { c.pos = s.size(); return kXmlTokenEofInTag; }
    size_t nameEnd = i;
    // One blank after the name is skipped; when the name ends at '>' the attribute span is empty.
    size_t attrStart = i < s.size() && s[i] != '>' ? i + 1 : i;
    char quote = 0;
    for (i = attrStart; i < s.size(); ++i) {
        // Still counted from `pos`, so the limit covers the name and attributes together.
        if (i - pos > limit) { c.pos = s.size(); return kXmlTokenTooLong; }
        const char ch = s[i];
        // A '>' inside a quoted value does not end the tag: `<a b="x>y">` ends at the last '>'.
        if (quote) {
            if (ch == quote) quote = 0;
        } else if (ch == '"' || ch == '\'') {
            quote = ch;
        } else if (ch == '>') {
            break;
        }
    }
    if (i >= s.size()) { c.pos = s.size(); return kXmlTokenEofInTag; }
    const size_t gt = i;
    t.endOffset = gt + 1;
    c.pos = t.endOffset;
    bool empty = false;
    size_t attrEnd = gt;
    // A '/' just before '>' marks an empty-element tag unless the tag is itself an end tag. In
    // "<a/>" the name scan stopped at '>', so the '/' is trimmed from the name; in `<a b='1'/>` it
    // is trimmed from the attributes.
    if (gt > pos && s[gt - 1] == '/' && s[pos] != '/') {
        empty = true;
        if (nameEnd == gt) --nameEnd;  // <name/>
        else attrEnd = gt - 1;
    }
    // Keeps the attribute length below from going negative and wrapping.
    if (attrStart > attrEnd) attrStart = attrEnd;
    t.tag = s.substr(pos, nameEnd - pos);
    t.attributes = s.substr(attrStart, attrEnd - attrStart);
    return empty ? kXmlTokenEmptyTag : kXmlTokenTag;
}

// Codes with no case here, kXmlOk among them, get the generic text.
std::string xml_error_message(int error, std::string_view name, std::string_view other) {
    switch (error) {
    case kXmlNoTags: return "No tags found";
    case kXmlUnknownBom: return "Unknown BOM before opening tag";
    case kXmlNestingLimit: return "Nesting limit exceeded at tag <" + cut_name(name) + ">";
    case kXmlDataBeforeTag: return "Data found before tag <" + cut_name(name) + ">";
    case kXmlTagMismatch:
        return "Tag <" + cut_name(name) + "> is terminated by <" + cut_name(other) + ">";
    case kXmlEndAtRoot: return "Terminating tag <" + cut_name(name) + "> encountered at root level";
    case kXmlDataAfterLast: return "Data found after last tag";
    case kXmlNestingNotZero: return "Nesting level not zero at end-of-file";
    case kXmlEofInTag: return "End-of-file encountered within a tag";
    case kXmlTooLarge: return "File too large to read";
    case kXmlTagTooLong: return "Tag too long at <" + cut_name(name) + ">";
    case kXmlDoctype: return "Entity declarations (<!DOCTYPE ... [...]>) are not accepted";
    default: return "XML error";
    }
}

// The depth is clamped to 1..kXmlMaxStack so the fixed `stack` array cannot overflow: 0 becomes 1
// and 100 becomes 64. A text over the size limit gives a reader that is already done, so the first
// xml_read_next returns false with the error set.
XmlReader xml_reader(std::string_view text, const XmlLimits& limits) {
    XmlReader r;
    r.limits = limits;
    r.limits.maxDepth = std::clamp(limits.maxDepth, 1, kXmlMaxStack);
    r.cursor.text = text;
    r.cursor.maxTagBytes = limits.maxTagBytes;
    if (text.size() > limits.maxTextBytes) {
        r.error = kXmlTooLarge;
        r.message = xml_error_message(kXmlTooLarge);
        r.done = true;
    }
    return r;
}

namespace {

// Marks the reader done, so later calls return false at once; it returns false so callers can
// write `return fail(...)`.
bool fail(XmlReader& r, size_t at, int code, std::string_view name = {}, std::string_view other = {}) {
    r.error = code;
    r.errorOffset = std::min(at, r.cursor.text.size());
    r.message = xml_error_message(code, name, other);
    r.done = true;
    return false;
}

// Offsets of what the reader holds views of.
size_t offset_of(const XmlReader& r, std::string_view piece) {
    // Valid only for views into the reader's own text, which token data and stack names always
    // are.
    return static_cast<size_t>(piece.data() - r.cursor.text.data());
}
// Failing tokens move the cursor to the end, so the error position is found again as the first '<'
// at or after where the token began, or the end of the text.
size_t tag_at(const XmlReader& r, size_t from) { return std::min(r.cursor.text.find('<', from), r.cursor.text.size()); }

}  // namespace

std::string xml_line_column(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const size_t lineStart = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    size_t column = 1;
    for (size_t i = lineStart; i < offset; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Returns one event per call; the loop skips tokens that yield no event (comments, declarations,
// processing instructions).
bool xml_read_next(XmlReader& r, XmlEvent& e) {
    if (r.done) return false;
    // The End event owed by an empty-element tag comes out before any more text is read.
    if (r.pendingEnd) {
        r.pendingEnd = false;
        e = r.pending;
        return true;
    }
    for (;;) {
        XmlToken t;
        // Kept from before the token so that errors can point at the offending tag's '<'.
        const size_t tagStart = r.cursor.pos;
        const int k = xml_next_token(r.cursor, t);
        if (k == kXmlTokenEofInTag) return fail(r, tag_at(r, tagStart), kXmlEofInTag);
        if (k == kXmlTokenDoctype) return fail(r, tag_at(r, tagStart), kXmlDoctype);
        if (k == kXmlTokenTooLong) {
            // The name in the message is at most 21 bytes from after the '<', cut at a blank, '>'
            // or '/'; xml_error_message then shortens it to 20 plus "...".
            std::string_view rest = r.cursor.text.substr(r.cursor.text.find('<', tagStart) + 1);
            rest = rest.substr(0, 21);
            size_t n = 0;
            while (n < rest.size() && !is_blank(rest[n]) && rest[n] != '>' && rest[n] != '/') ++n;
            return fail(r, tag_at(r, tagStart), kXmlTagTooLong, rest.substr(0, n));
        }
        if (k == kXmlTokenEnd) {
            // Text with no tag at all, an empty text included, fails here.
            if (!r.started) return fail(r, r.cursor.text.size(), kXmlNoTags);
            if (!t.data.empty()) return fail(r, offset_of(r, t.data), kXmlDataAfterLast);
            // A stack name begins one byte after its '<', so the - 1 points at the innermost open
            // element's start tag.
            if (r.depth != 0) return fail(r, offset_of(r, r.stack[r.depth - 1]) - 1, kXmlNestingNotZero);
            r.done = true;
            return false;
        }
        // Before the first tag only a UTF-8 byte-order mark may stand (leading blanks are already
        // outside `data`, trailing ones are trimmed here). Any other text, or a CDATA section, is
        // refused.
        if (!r.started) {
            r.started = true;
            if (!t.data.empty()) {
                std::string_view d = t.data;
                while (!d.empty() && is_blank(d.back())) d.remove_suffix(1);
                if (t.cdata || d != "\xEF\xBB\xBF") return fail(r, offset_of(r, t.data), kXmlUnknownBom);
                t.data = {};
            }
        }
        // Comments, declarations and processing instructions carry nothing.
        if (t.tag.empty() || t.tag[0] == '!' || t.tag[0] == '?') {
            if (!t.data.empty()) {
                if (r.depth == 0) return fail(r, offset_of(r, t.data), kXmlDataBeforeTag, t.tag);
                if (r.pendingText.empty()) { r.pendingText = t.data; r.pendingCdata = t.cdata; }
            }
            continue;
        }
        if (t.tag[0] == '/') {
            const std::string_view name = t.tag.substr(1);
            if (r.depth == 0) return fail(r, t.offset, kXmlEndAtRoot, name);
            // The end tag must close the innermost open element; the message names both elements.
            if (r.stack[r.depth - 1] != name) return fail(r, t.offset, kXmlTagMismatch, r.stack[r.depth - 1], name);
            e = XmlEvent{};
            e.kind = XmlEvent::End;
            e.name = name;
            // The element's text is what stands just before its end tag; when that is empty, the
            // text kept from before a comment is used instead.
            e.text = t.data;
            e.cdata = t.cdata;
            if (e.text.empty() && !r.pendingText.empty()) { e.text = r.pendingText; e.cdata = r.pendingCdata; }
            r.pendingText = {};
            // Taken before the decrement, so this is the element's own level (1 for the root).
            e.depth = r.depth;
            e.offset = t.offset;
            e.endOffset = t.endOffset;
            --r.depth;
            return true;
        }
        // Start tag.
        if (!t.data.empty() || !r.pendingText.empty()) return fail(r, t.offset, kXmlDataBeforeTag, t.tag);
        // Checked before the push, so `depth` never exceeds maxDepth and stays within the stack
        // array.
        if (r.depth >= r.limits.maxDepth) return fail(r, t.offset, kXmlNestingLimit, t.tag);
        r.stack[r.depth++] = t.tag;
        e = XmlEvent{};
        e.kind = XmlEvent::Start;
        e.name = t.tag;
        e.attributes = t.attributes;
        e.depth = r.depth;
        e.offset = t.offset;
        e.endOffset = t.endOffset;
        // The Start event goes out now and a matching End is queued with the same name, depth and
        // offsets. The depth is dropped at once, so after this Start `r.depth` already counts the
        // parent level.
        if (k == kXmlTokenEmptyTag) {
            e.emptyTag = true;
            r.pending = e;
            r.pending.kind = XmlEvent::End;
            r.pending.attributes = {};
            r.pendingEnd = true;
            --r.depth;
        }
        return true;
    }
}

// Compacts the string in place: `out` never passes `i`, so writes never overtake reads. A space is
// written only before a non-blank byte and only when `out` > 0, which drops both leading and
// trailing blanks; "  a \n b  " becomes "a b".
bool normalize_whitespace(std::string& s, ReadProgress* progress, size_t base) {
    size_t out = 0;
    bool inBlank = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (is_blank(c)) {
            // One progress tick per run of blanks, at the run's first byte.
            if (!inBlank && read_tick(progress, base + i)) return false;
            inBlank = true;
            continue;
        }
        if (inBlank && out > 0) s[out++] = ' ';
        inBlank = false;
        s[out++] = c;
    }
    s.resize(out);
    return true;
}

// Walks the name="value" pairs in order and the first pair with the name wins. A broken pair that
// comes before the wanted name ends the search with -1.
int xml_get_attribute(std::string_view a, std::string_view name, std::string& value, size_t limit) {
    size_t i = 0;
    while (i < a.size()) {
        while (i < a.size() && is_blank(a[i])) ++i;
        if (i >= a.size()) break;
        const size_t nameStart = i;
        while (i < a.size() && a[i] != '=' && !is_blank(a[i])) ++i;
        const std::string_view n = a.substr(nameStart, i - nameStart);
        // '=' must follow the name directly and a quote must follow '=' directly; `name = "v"`
        // counts as broken.
        if (i + 1 >= a.size() || a[i] != '=' || (a[i + 1] != '"' && a[i + 1] != '\'')) return -1;
        const char quote = a[i + 1];
        const size_t valStart = i + 2;
        const size_t close = a.find(quote, valStart);
        if (close == std::string_view::npos) return -1;
        if (n == name) {
            // The value is cut to `limit` bytes as written, with no entity decoding.
            value.assign(a.substr(valStart, std::min(close - valStart, limit)));
            return 0;
        }
        i = close + 1;
    }
    return -1;
}

// For example, U+00E9 gives C3 A9 and U+20AC gives E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

// Length of the reference at s[0] == '&' and its code point, or 0.
size_t decode_reference(std::string_view s, uint32_t& cp) {
    // The five named entities are tried first, then a numeric reference in decimal or "x"/"X" hex.
    static const struct { const char* name; char ch; } named[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''},
    };
    for (const auto& n : named) {
        const size_t len = std::strlen(n.name);
        if (s.substr(0, len) == n.name) { cp = static_cast<unsigned char>(n.ch); return len; }
    }
    // "&#1;" is the shortest numeric reference, with 4 bytes.
    if (s.size() < 4 || s[1] != '#') return 0;
    const bool hex = s[2] == 'x' || s[2] == 'X';
    size_t i = hex ? 3 : 2;
    const size_t digitsStart = i;
    uint32_t v = 0;
    // At most 8 digits are read, so `v` fits in 32 bits: 8 hex digits top out at 0xFFFFFFFF and 8
    // decimal digits stay below 10^8.
    while (i < s.size() && i - digitsStart < 8) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        ++i;
    }
    // At least one digit is required and ';' must follow directly; a 9th digit stands where the
    // ';' should be, so the reference is refused.
    if (i == digitsStart || i >= s.size() || s[i] != ';') return 0;
    // Zero, values past U+10FFFF and UTF-16 surrogates are refused and stay as written.
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    cp = v;
    // The length counts both '&' and ';': "&#x41;" gives 6 with code point 0x41.
    return i + 1;
}

}  // namespace

// Copies the runs between '&'s. A '&' that starts no valid reference is copied as it is, and the
// scan resumes on the byte after it.
std::string xml_decode_text(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    size_t i = 0;
    while (i < raw.size()) {
        const size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(i));
            break;
        }
        out.append(raw.substr(i, amp - i));
        uint32_t cp = 0;
        const size_t len = decode_reference(raw.substr(amp), cp);
        if (len == 0) {
            out += '&';
            i = amp + 1;
        } else {
            append_utf8(out, cp);
            i = amp + len;
        }
    }
    return out;
}

// CDATA content is used byte for byte; a raw span that mixes CDATA and text has `cdata` false and
// is decoded.
std::string xml_element_text(const XmlEvent& e) {
    return e.cdata ? std::string(e.text) : xml_decode_text(e.text);
}

// Works one byte at a time, so multi-byte UTF-8 passes through unchanged, and xml_decode_text
// turns the output back into the input.
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// At least one digit, at most 9; false when none.
bool read_number(std::string_view s, size_t& i, int64_t& v) {
    const size_t start = i;
    v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 9) v = v * 10 + (s[i++] - '0');
    return i > start && !(i < s.size() && s[i] >= '0' && s[i] <= '9');
}

// Exactly two digits; `i` never passes `s.size()` here, so the subtraction does not wrap.
bool read_two(std::string_view s, size_t& i, int64_t& v) {
    if (s.size() - i < 2 || s[i] < '0' || s[i] > '9' || s[i + 1] < '0' || s[i + 1] > '9') return false;
    v = (s[i] - '0') * 10 + (s[i + 1] - '0');
    i += 2;
    return true;
}

}  // namespace

// Each of the six fields is 1 to 9 digits followed by its separator (none after the seconds), so
// "2024-1-5T1:2:3" is accepted.
int parse_iso_time(std::string_view s, GarminTime& out, bool& has_zone) {
    size_t i = 0;
    int64_t f[6];
    const char seps[6] = {'-', '-', 'T', ':', ':', 0};
    for (int k = 0; k < 6; ++k) {
        if (!read_number(s, i, f[k])) return -1;
        if (seps[k]) {
            if (i >= s.size() || s[i] != seps[k]) return -1;
            ++i;
        }
    }
    bool roundUp = false;
    // Only the first fraction digit decides: ".5" adds a second and ".49" does not.
    if (i < s.size() && s[i] == '.') {
        ++i;
        const size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == start) return -1;
        roundUp = s[start] >= '5';
    }
    int64_t zone = 0;
    has_zone = false;
    if (i < s.size()) {
        // 'Z' counts only as the last byte.
        if (s[i] == 'Z' && i + 1 == s.size()) {
            has_zone = true;
            ++i;
        } else if (s[i] == '+' || s[i] == '-') {
            const int sign = s[i] == '+' ? 1 : -1;
            ++i;
            int64_t hh = 0, mm = 0, ss = 0;
            if (!read_two(s, i, hh)) return -1;
            if (i < s.size() && s[i] == ':') {
                ++i;
                if (!read_two(s, i, mm)) return -1;
                if (i < s.size() && s[i] == ':') {
                    ++i;
                    if (!read_two(s, i, ss)) return -1;
                }
            }
            // Nothing may follow the offset. The offset is subtracted to get UTC: "+02:00" gives
            // 7200, so 14:00 local becomes 12:00.
            if (i != s.size() || hh > 23 || mm > 59 || ss > 59) return -1;
            zone = sign * (hh * 3600 + mm * 60 + ss);
            has_zone = true;
        } else {
            return -1;
        }
    }
    // Field ranges: GarminTime starts on 1989-12-31 and its simple leap rule
    // holds up to 2099.
    if (f[0] < 1989 || f[0] > 2099 || f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > 31 || f[3] > 23 ||
        f[4] > 59 || f[5] > 60)
        return -1;
    CalendarTime c;
    c.year = static_cast<uint16_t>(f[0]);
    c.month = static_cast<uint16_t>(f[1]);
    c.day = static_cast<uint16_t>(f[2]);
    c.hour = static_cast<uint16_t>(f[3]);
    c.minute = static_cast<uint16_t>(f[4]);
    c.second = static_cast<uint16_t>(f[5]);
    // In 1989 only the last day of the year is allowed.
    if (f[0] == 1989 && (f[1] != 12 || f[2] != 31)) return -1;
    int64_t secs = calendar_to_garmin_time(c).seconds;
    secs += roundUp ? 1 : 0;
    secs -= zone;
    // Checked after the rounding and the offset, which can push a time on the first allowed day
    // below zero or a late time beyond 32 bits.
    if (secs < 0 || secs > 0xFFFFFFFFLL) return -1;
    out = GarminTime{};
    out.seconds = static_cast<uint32_t>(secs);
    return 0;
}

}  // namespace kestrum
