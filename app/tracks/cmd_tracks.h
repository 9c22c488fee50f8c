// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Track files of the main window: "&Open log" (40117) for every track
// format, "Save log &As..." (40116) for the exchange formats, "Copy
// positions" (40083, Ctrl+C), "Save log for animation in GE" (40188) and
// "Set .csv parameters" (40187). The entry points below are what other
// parts of the window call (recent files, drag-and-drop, the command line).
#include <any>
#include <functional>
#include <string>
#include <vector>

#include "core/read_progress.h"
#include "core/records.h"
#include "core/settings.h"
#include "trackfiles/csv_track.h"
#include "trackfiles/track_text.h"

namespace kestrum {

class Controller;

constexpr int kCmdSaveLogAs = 40116;
constexpr int kCmdOpenLog = 40117;
constexpr int kCmdCopyPositions = 40083;
constexpr int kCmdSaveAnimation = 40188;
constexpr int kCmdCsvParameters = 40187;

void register_track_file_commands(Controller& c);

// Read formats in dialog order (LogImportExt 1..9).
enum TrackReadFormat : int {
    kReadKml = 1, kReadOzi = 2, kReadDat = 3, kReadTopNav = 4, kReadMapSource = 5, kReadMagellan = 6,
    kReadIgc = 7, kReadGpx = 8, kReadCsv = 9,
};
constexpr int kReadFormatCount = 9;
// Save formats in dialog order (LogExportExt 1..6). KML comes last so that
// a stored LogExportExt of 1..5 keeps its meaning.
enum TrackSaveFormat : int {
    kSaveOzi = 1, kSaveMapSource = 2, kSaveTopNav = 3, kSaveGpx = 4, kSaveCsv = 5, kSaveKml = 6,
};
constexpr int kSaveFormatCount = 6;

// The read format of a file name by its extension (any case); 0 = none.
int track_read_format_of(const std::string& path);
// The read format of a file by its content (the first 4 KB: Ozi, MapSource,
// Magellan, GPX, KML and IGC files say what they are), else by its ending,
// else a CSV header naming "Latitude". 0 with `message` (the file cannot be
// opened, is no regular file, or is of no format Kestrum reads).
int track_read_format_of_file(const std::string& path, std::string* message = nullptr);
// The save formats that can hold `log`, in dialog order (the Top Navigator
// file only with the instrument's own log).
std::vector<int> track_save_formats(const TrackLog& log);

// What a reader hands back: the common result, and for IGC files the file
// itself, which becomes the raw IGC log when the track is installed.
struct LoadedTrack {
    TrackFileRead read;
    RawIgcLog rawIgc;
    std::string rawTopNav;  // a saved Top Navigator log: kept to be saved again as it came
    // What the parse leaves for the finishing step (the tracks of a file
    // with several, one to be chosen).
    std::any pending;
};

// A reader of the table, in two steps. `parse` runs off the window's
// thread with the whole file and a copy of the settings: it decodes, never
// asks and never touches the controller; `progress` hears the bytes
// consumed and says when to stop (Halt). `finish` (optional) then runs on
// the window's thread with the parse's count and asks what needs asking
// (which of several tracks); a long decode after the answer goes off the
// thread again through decode_track_off_thread. Each returns the position
// count, 0 when there are none (it showed its own message, or there is
// nothing to say), or -1 with read.message for the caller to show under
// the format's caption (an empty message: already shown, or cancelled).
// `interactive` is false for the command line: no questions, the first of
// several tracks is taken.
using TrackFileParse = int (*)(const Settings& s, std::string& bytes, LoadedTrack& out, ReadProgress* progress);
using TrackFileFinish = int (*)(Controller& c, LoadedTrack& out, bool interactive, const std::string& name);
// Formats whose reader lives elsewhere (KML) are plugged in here by their
// owners at registration; until then the format says it cannot be read by
// this build.
void set_track_file_reader(int format, TrackFileParse parse, TrackFileFinish finish = nullptr);

// For a finishing step: runs `decode` off the window's thread with a
// progress over `total` bytes (phase "Decoding NAME"). False when halted:
// the status says the file was not opened.
bool decode_track_off_thread(Controller& c, const std::string& name, size_t total,
                             const std::function<void(ReadProgress&)>& decode);

// Reads `path` as `format` (1..9) with every message shown: the file's own
// errors under `fileCaption`, the reader's under the format's caption.
// Returns the position count, 0 or -1 as the readers do; the track log is
// not touched.
int load_track_file(Controller& c, const std::string& path, int format, LoadedTrack& out,
                    const char* fileCaption, bool interactive);

// "&Open log": the chooser, then open_track_file.
void read_track_file_dialog(Controller& c);
// Opens one file as the dialog does after its chooser: reads it, asks about
// positions going back in time and, when a track is loaded, whether to
// replace it or append to it; installs the result. 0 when a track was
// installed, -1 otherwise (the user was told why, or cancelled).
int open_track_file(Controller& c, const std::string& path, int format);

// Appends `incoming` to `current` when its first time comes after the
// current last one (the first new position then continues the segment);
// false, with both untouched, when they overlap.
bool append_track_positions(std::vector<TrackPoint>& current, std::vector<TrackPoint>& incoming);

// "Save log &As...".
void save_track_file_dialog(Controller& c);
// The text of a save format for `points` (Ozi, GPX, CSV with the CSV
// settings, MapSource); empty for KML and the raw Top Navigator log.
std::string track_save_text(const Controller& c, int format, const std::vector<TrackPoint>& points);
// The same without the controller (for a worker thread).
std::string track_save_text(int format, const CsvColumns& columns, const std::vector<TrackPoint>& points);

void copy_positions_to_clipboard(Controller& c);
void save_animation_file(Controller& c);
void csv_parameters_dialog(Controller& c);

}  // namespace kestrum
