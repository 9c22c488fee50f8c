// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way the readers of user-named files (waypoints, airspaces, pilot
// lists, settings, KML) take a whole file: opened without blocking and its
// type checked before a byte is read, so a FIFO, a device or a folder named
// as a file is refused at once instead of hanging the program; every
// failure is a sentence naming the file and the system's reason.
#include <cstdint>
#include <string>

namespace kestrum {

enum ReadFileError : int {
    kReadFileOk = 0,
    kReadFileOpen = -1,      // cannot open: missing, no permission (errno text)
    kReadFileNotRegular = -2,// a FIFO, socket, device or folder
    kReadFileEmpty = -3,
    kReadFileTooLarge = -4,  // more than maxBytes
    kReadFileRead = -5,      // read error (errno text)
};

// Reads the whole regular file `path` (at most `maxBytes`). Returns
// kReadFileOk, or an error with `message` such as
// "Cannot open /x/a.wpt: No such file or directory",
// "/x/a.wpt is not a regular file (a FIFO); nothing was read",
// "/x/a.wpt is empty", "/x/a.wpt is larger than 64 MB: not a waypoint file"
// (`what` names the kind of file: "a waypoint file").
int read_regular_file(const std::string& path, uint64_t maxBytes, std::string& bytes, std::string& message,
                      const char* what = "a file of this kind");

// The first `n` bytes of a regular file (fewer when it is shorter), with
// the same checks and messages; for recognising a format by its content.
int read_file_head(const std::string& path, size_t n, std::string& head, std::string& message);

}  // namespace kestrum
