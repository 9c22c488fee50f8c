// SPDX-License-Identifier: GPL-3.0-or-later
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

enum IgcFileError : int {
    kIgcFileOpen = -1,      // cannot open (sysError holds the system's text)
    kIgcFileEmpty = -2,
    kIgcFileNoMemory = -3,  // larger than kIgcMaxFileBytes, or no memory
    kIgcFileRead = -4,      // read error (sysError)
};

// Reads a whole file. Returns 0 or an IgcFileError; each caller words the
// failure for its own operation.
// `progress` (optional) hears the bytes read every megabyte; told to stop,
// the read ends with kIgcFileRead and an empty sysError.
int igc_read_whole_file(const std::string& path, std::string& bytes, std::string& sysError,
                        ReadProgress* progress = nullptr);

// Parses `bytes`; on success the bytes become `raw` (first-fix time of the
// first position; the log count is left as it was) and `parsed` holds the
// positions with the A record's codes. On failure `raw` is untouched and
// `message` holds the parser's text. Returns the position count or a
// negative code.
int igc_take_file(std::string&& bytes, RawIgcLog& raw, IgcParsed& parsed, std::string& message,
                  ReadProgress* progress = nullptr);

// The command line's read: `name` + ".igc" (always appended). Messages as
// igc_read_whole_file, plus "File name too long"; caption "Reading IGC log file".
int igc_read_named_file(const std::string& name, RawIgcLog& raw, IgcParsed& parsed, std::string& message);

}  // namespace kestrum
