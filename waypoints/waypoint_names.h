// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Waypoint ID and comment rules, and the 8-bit text of waypoint files.
//
// Waypoint::id is at most 6 characters of A-Z, 0-9 and '-' (what every
// instrument accepts); Waypoint::comment is at most 40 characters. Both are
// held as UTF-8 inside the program. The text file formats are 8-bit
// (Windows code page 1252, of which Latin-1 is a part): readers turn them
// into UTF-8, writers turn UTF-8 back, a character outside the code page
// becoming '?'.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrum {

enum class IdCheck {
    Ok,           // the name is a valid ID as it stands (id filled)
    NeedsModify,  // lower case, other characters or text after the ID (id filled when modify)
    Refused,      // nothing but blanks
};

// From a name: leading blanks skipped; characters up to the first blank or
// until 6 are taken. A-Z, 0-9 and '-' are kept; with `modify` a-z become
// upper case, any other character '-', and the text after the ID is cut;
// without it, either makes the result NeedsModify.
IdCheck normalize_waypoint_id(std::string_view name, bool modify, std::string& id);

// Leading blanks skipped, at most 40 characters; letters, digits, blank and
// '-' kept (letters beyond ASCII too), anything else becomes '-'; trailing
// blanks removed.
std::string normalize_waypoint_comment(std::string_view text);

// A comment as a file gave it: control characters become blanks, leading
// and trailing blanks go, at most 40 characters (UTF-8 sequences kept whole).
std::string clean_waypoint_comment(std::string_view text);
// A description as a file gave it: the same, at any length.
std::string clean_waypoint_description(std::string_view text);

// The first `max` characters of UTF-8 text.
std::string utf8_prefix(std::string_view text, size_t max);
size_t utf8_length(std::string_view text);

// Code page 1252 <-> UTF-8.
std::string cp1252_to_utf8(std::string_view bytes);
std::string utf8_to_cp1252(std::string_view text);
bool valid_utf8(std::string_view bytes);
// A waypoint file's text as UTF-8: a byte-order mark is dropped and the
// rest taken as UTF-8; without it, text that is valid UTF-8 is taken as it
// is, anything else as code page 1252.
std::string file_text_to_utf8(std::string_view bytes);

}  // namespace kestrum
