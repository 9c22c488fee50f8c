#pragma once
// IGC files read from disk: the "Read track log file" read (which also keeps
// the file as the raw IGC log) and the read by name of the command line.
#include <string>
#include <vector>

#include "core/records.h"
#include "trackfiles/igc_read.h"

namespace kestrum {

// Files beyond this are refused before reading: real flights are a few MB.
constexpr uint64_t kIgcMaxFileBytes = 256ull << 20;

// Reads a whole file. Returns 0, or -1 with `message` set ("Error opening
// file: ...", "File is empty", "Memory allocation error", "IGC track log
// file read error: ...").
int igc_read_whole_file(const std::string& path, std::string& bytes, std::string& message);

// Parses `bytes`; on success the bytes become `raw` (first-fix time of the
// first position; the log count is left as it was) and `parsed` holds the
// positions with the A record's codes. On failure `raw` is untouched and
// `message` holds the parser's text. Returns the position count or a
// negative code.
int igc_take_file(std::string&& bytes, RawIgcLog& raw, IgcParsed& parsed, std::string& message);

// The command line's read: `name` + ".igc" (always appended). Messages as
// igc_read_whole_file, plus "File name too long"; caption "Reading IGC log file".
int igc_read_named_file(const std::string& name, RawIgcLog& raw, IgcParsed& parsed, std::string& message);

}  // namespace kestrum
