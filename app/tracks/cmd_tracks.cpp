// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tracks/cmd_tracks.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "analysis/filters.h"
#include "app/frame/background.h"
#include "app/frame/controller.h"
#include "app/tracks/cmd_kml.h"
#include "app/tracks/cmd_score.h"
#include "app/tracks/track_forms.h"
#include "core/read_file.h"
#include "protocols/xctrainer.h"
#include "trackfiles/csv_track.h"
#include "trackfiles/dat_track.h"
#include "trackfiles/gpx_track.h"
#include "trackfiles/igc_file.h"
#include "trackfiles/kml_write.h"
#include "trackfiles/magellan_track.h"
#include "trackfiles/ozi_track.h"
#include "trackfiles/track_animation.h"
#include "trackfiles/write_file.h"
#include "waypoints/mapsource.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxPath = PATH_MAX - 1;
constexpr const char* kReadCaption = "Read track log";
constexpr const char* kSaveCaption = "Save track log";

// --- the readers of this file ----------------------------------------------

template <int (*Parse)(std::string_view, TrackFileRead&, ReadProgress*)>
int plain_reader(const Settings&, std::string& bytes, LoadedTrack& out, ReadProgress* progress) {
    return Parse(bytes, out.read, progress);
}

int igc_reader(const Settings&, std::string& bytes, LoadedTrack& out, ReadProgress* progress) {
    IgcParsed parsed;
    std::string message;
    RawIgcLog raw;
    const int n = igc_take_file(std::move(bytes), raw, parsed, message, progress);
    if (n == kIgcNoPositions) return 0;
    if (n <= 0) {
        out.read.message = message;
        return -1;
    }
    out.read.points = std::move(parsed.points);
    out.read.timeValid = 1;        // IGC times are UTC
    out.read.pressurePresent = 1;  // the B record always has the field
    out.read.note = igc_incomplete_note(parsed.incompleteLine);
    out.rawIgc = std::move(raw);
    return n;
}

// GPX: one track per segment; with several the user picks one (the
// command line takes the first) once the file is parsed.
int gpx_parse(const Settings&, std::string& bytes, LoadedTrack& out, ReadProgress* progress) {
    GpxSegments g;
    if (read_gpx_segments(bytes, g, progress) < 0) {
        out.read.message = g.message;
        return -1;
    }
    if (g.segments.size() == 1) {
        out.read.points = std::move(g.segments.front());
        return static_cast<int>(out.read.points.size());
    }
    const int n = static_cast<int>(g.segments.size());
    out.pending = std::move(g.segments);
    return n;
}

int gpx_finish(Controller& c, LoadedTrack& out, bool interactive, const std::string&) {
    auto* segments = std::any_cast<std::vector<std::vector<TrackPoint>>>(&out.pending);
    if (!segments || segments->empty()) return static_cast<int>(out.read.points.size());
    size_t chosen = 0;
    if (segments->size() > 1 && interactive) {
        ChoiceRequest req;
        req.title = "Track List";
        req.note = "Select one of these tracks";
        req.heading = "Date / time";
        req.multiple = false;
        for (const std::vector<TrackPoint>& seg : *segments) {
            const CalendarTime t = garmin_time_to_calendar(seg.front().time);
            std::string row;
            append_fmt(row, "%d-%02d-%02d   %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
            req.rows.push_back(row);
        }
        if (!c.front().choose_rows(req)) return 0;
        if (req.chosen.empty() || req.chosen.front() < 0 ||
            static_cast<size_t>(req.chosen.front()) >= segments->size()) {
            c.error_box("Select track", "Dialog box error");
            return 0;
        }
        chosen = static_cast<size_t>(req.chosen.front());
    }
    out.read.points = std::move((*segments)[chosen]);
    out.pending.reset();
    return static_cast<int>(out.read.points.size());
}

// A saved Top Navigator text log: the download's own rules, the instrument's
// local times turned to UTC by the UtcOffsetForTN setting.
int topnav_reader(const Settings& s, std::string& bytes, LoadedTrack& out, ReadProgress* progress) {
    std::vector<TrackPoint> points;
    if (topnav_read_saved_log(bytes, static_cast<int32_t>(s.UtcOffsetForTN), points, out.read.message, progress) < 0)
        return -1;
    out.read.pressurePresent =
        std::any_of(points.begin(), points.end(), [](const TrackPoint& p) { return p.pressureHeight != 0; }) ? 1 : 0;
    out.read.points = std::move(points);
    if (!out.read.points.empty()) out.rawTopNav = std::move(bytes);
    return static_cast<int>(out.read.points.size());
}

int mapsource_reader(const Settings&, std::string& bytes, LoadedTrack& out, ReadProgress* progress) {
    return read_mapsource_track(bytes, out.read.points, out.read.message, progress, &out.read.note);
}

struct ReadFormatRow {
    const char* name;
    const char* ext;
    const char* caption;  // of the reader's messages
    TrackFileParse parse;
    TrackFileFinish finish = nullptr;
};

ReadFormatRow g_readFormats[kReadFormatCount] = {
    {"KML track", ".kml", "Parsing track log file", nullptr},
    {"Ozi", ".plt", "Decoding track log file", plain_reader<read_ozi_track>},
    {"Old binary track", ".dat", "Decoding track log file", plain_reader<read_dat_track>},
    {"TopNavigator", ".tnc", "Reading Top Navigator Log File", topnav_reader},
    {"MapSource", ".mps", kMapSourceCaption, mapsource_reader},
    {"Magellan", ".log", "Decoding track log file", plain_reader<read_magellan_track>},
    {"IGC", ".igc", "Reading IGC log file", igc_reader},
    {"GPX", ".gpx", "Parsing track log file", gpx_parse, gpx_finish},
    {"CSV", ".csv", "Read CSV track log file", plain_reader<read_csv_track>},
};

struct SaveFormatRow {
    const char* name;
    const char* ext;
    const char* caption;  // of the writer's messages
};

constexpr SaveFormatRow kSaveFormats[kSaveFormatCount] = {
    {"Ozi", ".plt", kSaveCaption},
    {"MapSource", ".mps", kSaveCaption},
    {"TopNavigator", ".tnc", kSaveCaption},
    {"GPX", ".gpx", "Save GPX track log file"},
    {"CSV", ".csv", "Save CSV track log file"},
    {"KML track", ".kml", "Write KML file"},
};

// The open dialog's filters: every track file first (the format is
// recognised from the content and the ending), then each format, then any
// file.
std::vector<std::string> open_filter_list() {
    std::string all = "All track files (";
    for (const ReadFormatRow& r : g_readFormats) all += std::string(all.back() == '(' ? "*" : " *") + r.ext;
    std::vector<std::string> f{all + ")"};
    for (const ReadFormatRow& r : g_readFormats) f.push_back(std::string(r.name) + " files (*" + r.ext + ")");
    f.push_back("All files (*)");
    return f;
}

std::string lower(std::string s) {
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

// The chosen name with the filter's extension added when it has none.
// False (after a message) when the name is too long.
bool chosen_path(Controller& c, FileRequest& req, const char* ext, int count, std::string& path) {
    path = req.chosen.front();
    if (req.filterIndex >= 1 && req.filterIndex <= count && !fs::path(path).has_extension()) path += ext;
    if (path.size() > kMaxPath) {
        c.error_box("Error opening file", "Too long file name");
        return false;
    }
    return true;
}

// The selected rows of the track view as positions.
bool confirm_replace(Controller& c, const std::string& path, bool& replace) {
    std::error_code ec;
    replace = false;
    if (!fs::exists(path, ec)) return true;
    if (c.message_box(BoxKind::OkCancel, "File creation", overwrite_question(path)) != kBoxOk) return false;
    replace = true;
    return true;
}

// The outcome of write_file_atomic, shown when it failed.
bool report_write_out(Controller& c, const std::string& path, int rc, const std::string& sysError, const char* caption,
                      const char* openError = "Error opening file") {
    if (rc == kWriteOk) return true;
    if (rc == kWriteExists)
        c.error_box(caption, std::string(openError) + ": " + path + " appeared meanwhile; save again to replace it");
    else if (rc == kWriteError)
        c.error_box(caption, "File write error: " + sysError + " (" + path + ")");
    else
        c.error_box(caption, std::string(openError) + ": " + sysError + " (" + path + ")");
    return false;
}

bool write_out(Controller& c, const std::string& path, const std::string& data, bool replace, const char* caption,
               const char* openError = "Error opening file") {
    std::string sysError;
    const int rc = write_file_atomic(path, data, replace ? WriteMode::Replace : WriteMode::CreateNew, &sysError);
    return report_write_out(c, path, rc, sysError, caption, openError);
}

CsvColumns csv_columns(const Settings& s) {
    CsvColumns col;
    col.absTime = s.CsvAbsTime != 0;
    col.relTime = s.CsvRelTime != 0;
    col.relDist = s.CsvRelDist != 0;
    col.accDist = s.CsvAccDist != 0;
    col.bearingSeconds = static_cast<int32_t>(std::min<uint32_t>(s.CsvBearing, 86400));
    col.speedSeconds = static_cast<int32_t>(std::min<uint32_t>(s.CsvSpeed, 86400));
    col.varioSeconds = static_cast<int32_t>(std::min<uint32_t>(s.CsvVario, 86400));
    col.grads = s.Csv400deg == 1;
    return col;
}

// Step 10 of the read: the track log takes the positions.
void install_positions(Controller& c, LoadedTrack& t, bool appended, const std::string& path) {
    TrackLog& log = c.trackLog;
    const uint32_t pressure = t.read.pressurePresent | (appended ? log.hasPressureHeight : 0);
    log.clear();
    log.points = std::move(t.read.points);
    if (!appended && !t.rawIgc.empty()) log.rawIgcLog = std::move(t.rawIgc);
    if (!appended && !t.rawTopNav.empty()) log.rawTopNavLog = std::move(t.rawTopNav);
    log.timeValid = t.read.timeValid;
    log.hasPressureHeight = pressure;
    log.sourceFlag = kSourceFlagNone;
    log.sourceKind = kSourceNone;
    log.productText.clear();
    log.manufacturerText.clear();
    log.productLine.clear();
    log.downloadTime = system_time_utc();
    // A track read from a file is on disk already; an appended one is new.
    log.saved = appended ? 0 : 1;
    const int n = log.count();
    std::string status = std::to_string(n) + (t.read.signature ? " positions read (Signature ok)" : " positions read");
    if (!t.read.note.empty()) status += " (" + t.read.note + ")";
    c.set_status(status);
    c.set_product(fs::path(path).filename().string());
    c.set_view(kViewTrackLog, true);
    c.front().rows_changed();
    show_league_score(c, status);
}

}  // namespace

int track_read_format_of(const std::string& path) {
    const std::string ext = lower(fs::path(path).extension().string());
    for (int i = 0; i < kReadFormatCount; ++i)
        if (ext == g_readFormats[i].ext) return i + 1;
    return 0;
}

int track_read_format_of_file(const std::string& path, std::string* message) {
    std::string head, why;
    if (read_file_head(path, 4096, head, why) != kReadFileOk) {
        if (message) *message = why;
        return 0;
    }
    std::string_view h = head;
    if (h.starts_with("\xEF\xBB\xBF")) h.remove_prefix(3);
    const size_t text = h.find_first_not_of(" \t\r\n");
    h.remove_prefix(text == std::string_view::npos ? h.size() : text);
    if (h.starts_with("OziExplorer Track Point File")) return kReadOzi;
    if (h.starts_with(std::string_view("MsRcd\0", 6))) return kReadMapSource;
    if (h.starts_with("$PMGN")) return kReadMagellan;
    if (h.starts_with("<")) {
        // The root element after the declaration and comments.
        if (h.find("<gpx") != std::string_view::npos) return kReadGpx;
        if (h.find("<kml") != std::string_view::npos) return kReadKml;
    }
    // IGC: an A record, then H records.
    if (h.starts_with("A") && (h.find("\nH") != std::string_view::npos || h.find("\rH") != std::string_view::npos))
        return kReadIgc;
    // The binary and instrument formats, and CSV (whose header names any
    // columns), go by the ending.
    const int byName = track_read_format_of(path);
    if (byName != 0) return byName;
    const std::string_view first = h.substr(0, h.find_first_of("\r\n"));
    if (first.find("Latitude") != std::string_view::npos && first.find_first_of(",;") != std::string_view::npos)
        return kReadCsv;
    if (message)
        *message = "Unknown track file format: " + path +
                   " (neither its content nor its ending is one Kestrum reads: .igc .gpx .kml .plt .mps .log .csv "
                   ".tnc .dat)";
    return 0;
}

void set_track_file_reader(int format, TrackFileParse parse, TrackFileFinish finish) {
    if (format < 1 || format > kReadFormatCount) return;
    g_readFormats[format - 1].parse = parse;
    g_readFormats[format - 1].finish = finish;
}

namespace {

// A read's progress: the bytes handled so far as "Done: N %" of `total`;
// Halt stops the reader at its next report.
ReadProgress job_progress(Computation& job, size_t total, unsigned every = ReadProgress::kEvery) {
    job.set_total(static_cast<int64_t>(total));
    job.set_done(0);
    return ReadProgress(
        [&job](size_t done) {
            job.set_done(static_cast<int64_t>(done));
            return job.stopped();
        },
        every);
}

void say_not_opened(Controller& c, const std::string& name) {
    if (!c.quitting) c.set_status("Reading halted: " + name + " was not opened");
}

}  // namespace

bool decode_track_off_thread(Controller& c, const std::string& name, size_t total,
                             const std::function<void(ReadProgress&)>& decode) {
    if (run_computation(c, kReadCaption, [&](Computation& job) {
            job.set_phase("Decoding " + name);
            ReadProgress progress = job_progress(job, total);
            decode(progress);
        }))
        return true;
    say_not_opened(c, name);
    return false;
}

int load_track_file(Controller& c, const std::string& path, int format, LoadedTrack& out, const char* fileCaption,
                    bool interactive) {
    out = LoadedTrack{};
    if (format < 1 || format > kReadFormatCount) return -1;
    const ReadFormatRow& row = g_readFormats[format - 1];
    if (!row.parse) {
        c.error_box(fileCaption, std::string("Reading ") + row.name + " files (" + row.ext +
                                     ") is not available in this version of Kestrum");
        return -1;
    }
    // A large file takes seconds to read and decode: off this thread, the
    // progress counted in bytes read and then bytes decoded.
    std::string bytes, sysError;
    int readRc = 0, n = 0;
    const std::string name = fs::path(path).filename().string();
    const Settings settings = c.settings;  // the parse's own copy
    if (!run_computation(c, fileCaption, [&](Computation& job) {
            job.set_phase("Reading " + name);
            std::error_code ec;
            const uintmax_t size = fs::file_size(path, ec);
            // A report every 16 blocks of 64 KB.
            ReadProgress reading = job_progress(job, ec ? 0 : static_cast<size_t>(size), 16);
            readRc = igc_read_whole_file(path, bytes, sysError, &reading);
            if (readRc != 0 || job.stopped()) return;
            job.set_phase("Decoding " + name);
            ReadProgress decoding = job_progress(job, bytes.size());
            n = row.parse(settings, bytes, out, &decoding);
        })) {
        out = LoadedTrack{};
        say_not_opened(c, name);
        return -1;
    }
    switch (readRc) {
        case 0: break;
        case kIgcFileOpen: c.error_box("Error opening file", sysError + ": " + path); return -1;
        case kIgcFileEmpty: c.error_box(fileCaption, "File is empty: " + path); return -1;
        case kIgcFileNoMemory:
            c.error_box(fileCaption, "File buffer memory allocation: the file is larger than " +
                                         std::to_string(kIgcMaxFileBytes >> 20) + " MB (" + path + ")");
            return -1;
        default: c.error_box(fileCaption, "Track log file read error: " + sysError + " (" + path + ")"); return -1;
    }
    bytes.clear();
    bytes.shrink_to_fit();
    if (n > 0 && row.finish) n = row.finish(c, out, interactive, name);
    if (n < 0) {
        if (!out.read.message.empty()) c.error_box(row.caption, out.read.message);
        out.read.points.clear();
        return -1;
    }
    return n;
}

bool append_track_positions(std::vector<TrackPoint>& current, std::vector<TrackPoint>& incoming) {
    if (incoming.empty()) return true;
    if (!current.empty() && current.back().time.seconds >= incoming.front().time.seconds) return false;
    incoming.front().flags &= ~kSegmentStart;
    current.insert(current.end(), incoming.begin(), incoming.end());
    incoming.clear();
    return true;
}

int open_track_file(Controller& c, const std::string& path, int format) {
    LoadedTrack t;
    const int n = load_track_file(c, path, format, t, kReadCaption, true);
    if (n < 0) return -1;
    c.set_product(fs::path(path).filename().string());
    if (n == 0 || t.read.points.empty()) {
        c.set_status("No positions found");
        c.front().rows_changed();
        return -1;
    }
    std::vector<TrackPoint>& pts = t.read.points;
    int32_t first = -1, backwards = 0;
    if (!run_computation(c, kReadCaption, [&](Computation& job) {
            job.set_phase("Checking the times");
            backwards = timestamp_check(pts, first);
        })) {
        say_not_opened(c, fs::path(path).filename().string());
        return -1;
    }
    if (backwards > 0) {
        const std::string q = "One or more positions (the first at pos. " + std::to_string(first + 1) +
                              ") go backwards in time. Remove ?";
        const int a = c.message_box(BoxKind::YesNoCancel, kReadCaption, q);
        if (a == kBoxCancel) {
            c.set_status("Operation aborted");
            return -1;
        }
        if (a == kBoxYes) {
            if (!run_computation(c, kReadCaption, [&](Computation& job) {
                    job.set_phase("Removing the positions that go back in time");
                    timestamp_filter(pts);
                })) {
                say_not_opened(c, fs::path(path).filename().string());
                return -1;
            }
            t.read.signature = 0;
        }
    }
    bool appended = false;
    if (!c.trackLog.empty()) {
        NewTrackLogForm form(c.trackLog.points, pts);
        if (!c.front().run_form(form)) return -1;
        if (form.append()) {
            std::vector<TrackPoint> all;
            bool fits = false;
            if (!run_computation(c, kReadCaption, [&](Computation& job) {
                    job.set_phase("Appending the track");
                    all = c.trackLog.points;  // only read: nothing changes it meanwhile
                    fits = append_track_positions(all, pts);
                }))
                return -1;
            if (!fits) {
                c.error_box("Append track", "New track overlaps current one (new start " +
                                                track_span_text({pts.front()}).substr(0, 20) + "); nothing appended");
                return -1;
            }
            pts = std::move(all);
            t.read.signature = 0;
            t.read.timeValid = 0;
            appended = true;
        }
    }
    install_positions(c, t, appended, path);
    return 0;
}

void read_track_file_dialog(Controller& c) {
    if (!c.check_not_busy("Read track log file")) return;
    Settings& s = c.settings;
    FileRequest req;
    req.title = kReadCaption;
    req.folder = s.TrackLogDir;
    req.filters = open_filter_list();
    req.filterIndex = 1;
    if (!c.front().choose_file(req) || req.chosen.empty()) return;
    std::string path = req.chosen.front();
    const int filterFormat = req.filterIndex - 1;
    std::error_code ec;
    // A name typed without its ending under a format's filter.
    if (filterFormat >= 1 && filterFormat <= kReadFormatCount && !fs::path(path).has_extension() &&
        !fs::exists(path, ec))
        path += g_readFormats[filterFormat - 1].ext;
    if (path.size() > kMaxPath) {
        c.error_box("Error opening file", "Too long file name");
        return;
    }
    // The file says what it is; a format's own filter decides only for a
    // file whose content and ending say nothing.
    std::string message;
    int format = track_read_format_of_file(path, &message);
    if (format == 0 && filterFormat >= 1 && filterFormat <= kReadFormatCount && message.find("Unknown") == 0)
        format = filterFormat;
    if (format == 0) {
        c.error_box(kReadCaption, message);
        return;
    }
    s.TrackLogDir = fs::path(path).parent_path().string();
    s.LogImportExt = static_cast<uint32_t>(format);
    open_track_file(c, path, format);
}

std::string track_save_text(const Controller& c, int format, const std::vector<TrackPoint>& points) {
    return track_save_text(format, csv_columns(c.settings), points);
}

std::string track_save_text(int format, const CsvColumns& columns, const std::vector<TrackPoint>& points) {
    switch (format) {
        case kSaveOzi: return ozi_track_text(points, system_time_utc());
        case kSaveGpx: return gpx_track_text(points, system_time_utc(), static_cast<int>(kVersionNumber));
        case kSaveCsv: return csv_track_text(points, columns);
        case kSaveMapSource: return write_mapsource_track(points);
        default: return {};
    }
}

std::vector<int> track_save_formats(const TrackLog& log) {
    std::vector<int> formats;
    for (int f = 1; f <= kSaveFormatCount; ++f)
        if (f != kSaveTopNav || !log.rawTopNavLog.empty()) formats.push_back(f);
    return formats;
}

void save_track_file_dialog(Controller& c) {
    Settings& s = c.settings;
    // Nothing to save is said before a file name is asked for.
    if (c.trackLog.empty() && c.trackLog.rawTopNavLog.empty()) {
        c.warning_box(kSaveCaption, "No flight loaded: download one or open a track file first.");
        return;
    }
    // Only the formats that can hold this track: the Top Navigator file is
    // the instrument's own log, there only after such a download or open.
    const std::vector<int> formats = track_save_formats(c.trackLog);
    FileRequest req;
    req.save = true;
    req.title = kSaveCaption;
    req.folder = s.TrackLogDir;
    for (int f : formats)
        req.filters.push_back(std::string(kSaveFormats[f - 1].name) + " files (*" + kSaveFormats[f - 1].ext + ")");
    const auto last = std::find(formats.begin(), formats.end(), static_cast<int>(s.LogExportExt));
    req.filterIndex = last == formats.end() ? 1 : static_cast<int>(last - formats.begin()) + 1;
    if (!c.front().choose_file(req) || req.chosen.empty()) return;
    if (req.filterIndex < 1 || req.filterIndex > static_cast<int>(formats.size())) return;
    const int format = formats[static_cast<size_t>(req.filterIndex - 1)];
    const SaveFormatRow& row = kSaveFormats[format - 1];
    std::string path;
    if (!chosen_path(c, req, row.ext, static_cast<int>(formats.size()), path)) return;
    s.TrackLogDir = fs::path(path).parent_path().string();
    s.LogExportExt = static_cast<uint32_t>(format);
    bool replace = false;

    if (format == kSaveTopNav) {
        if (c.trackLog.rawTopNavLog.empty()) {
            c.error_box(kSaveCaption, "No TopNav log downloaded");
            return;
        }
        if (!confirm_replace(c, path, replace)) return;
        if (!write_out(c, path, c.trackLog.rawTopNavLog, replace, kSaveCaption)) return;
        c.set_product(fs::path(path).filename().string());
        c.trackLog.saved = 1;
        return;
    }
    if (!c.check_not_busy(kSaveCaption)) return;
    if (c.trackLog.empty()) return;
    const std::vector<int> rows = c.track_rows();
    if (rows.size() == 1 &&
        c.message_box(BoxKind::OkCancel, kSaveCaption, "Only one position selected, continue ?") != kBoxOk)
        return;
    std::vector<TrackPoint> points;
    int32_t removed = 0;
    if (!copy_track_rows(c, kSaveCaption, rows, points, static_cast<int32_t>(s.VarioFilter), &removed)) return;
    if (points.empty()) {
        c.error_box(kSaveCaption, "No position(s) selected");
        return;
    }
    if (removed > 0)
        c.warning_box(kSaveCaption, std::to_string(removed) + " positions have been removed due to vario filtering");
    if (!confirm_replace(c, path, replace)) return;
    // Formatting millions of positions (for KML also the statistics and the
    // optimisation) and writing them: off this thread, on the copy.
    KmlTrackFacts facts;
    if (format == kSaveKml) {
        // The flight file of the logbook, with statistics and optimisation.
        // The hash is written only for the whole of an unchanged download
        // (or a validated IGC file): a part of it is not what was flown.
        facts.signedFlag = removed <= 0 && points.size() == c.trackLog.points.size() &&
                           (c.trackLog.sourceFlag == kSourceFlagDownload ||
                            c.trackLog.sourceFlag == kSourceFlagValidated);
        facts.timeValid = c.trackLog.timeValid;
        facts.hasPressureHeight = c.trackLog.hasPressureHeight;
        facts.instrument = &c.trackLog.productText;  // only read meanwhile
    }
    const KmlWriteOptions options = kml_write_options(c);
    const CsvColumns columns = csv_columns(s);
    std::string text, sysError, caption, message;
    int rc = kWriteOk, built = 0;
    bool wrote = false;  // a halt that came during the write is too late
    if (!run_computation(c, kSaveCaption, [&](Computation& job) {
            job.set_phase("Formatting " + fs::path(path).filename().string());
            if (format == kSaveKml) built = kml_track_document(points, facts, options, text, caption, message, &job.work);
            else text = track_save_text(format, columns, points);
            if (built != 0 || job.stopped()) return;
            job.set_phase("Writing " + fs::path(path).filename().string());
            rc = write_file_atomic(path, text, replace ? WriteMode::Replace : WriteMode::CreateNew, &sysError);
            wrote = true;
        }) && !wrote) {
        c.set_status("Saving halted: nothing written");
        return;
    }
    if (built != 0) {
        c.error_box(caption, message);
        return;
    }
    if (!report_write_out(c, path, rc, sysError, row.caption)) return;
    c.set_status(std::to_string(points.size()) + " positions written");
    c.set_product(fs::path(path).filename().string());
    c.trackLog.saved = 1;
}

void copy_positions_to_clipboard(Controller& c) {
    constexpr const char* kCaption = "Copy track to clip board";
    if (!c.check_not_busy(kCaption)) return;
    if (c.trackLog.empty()) return;
    const std::vector<int> rows = c.track_rows();
    const std::vector<TrackPoint>& all = c.trackLog.points;
    // Millions of lines take a while: formatted off this thread, from the
    // track log that nothing changes meanwhile.
    std::string text;
    if (!run_computation(c, kCaption, [&](Computation& job) {
            job.set_phase("Formatting the positions");
            job.set_total(static_cast<int64_t>(rows.size()));
            text.reserve(rows.size() * 80 + 1);
            for (size_t k = 0; k < rows.size(); ++k) {
                if (work_tick(&job.work, k)) return;
                if (rows[k] < 0 || static_cast<size_t>(rows[k]) >= all.size()) continue;
                const TrackPoint& p = all[static_cast<size_t>(rows[k])];
                const CalendarTime t = garmin_time_to_calendar(p.time);
                const int64_t h = p.gpsHeight < 0 ? -int64_t{p.gpsHeight} : p.gpsHeight;
                // The speed over the minute before the position, in the whole track.
                const SpeedVario sv = speed_vario_60s(all, rows[k]);
                append_fmt(text, "%4d-%02d-%02d, %02d:%02d:%02d, %.6f, %.6f, %c%lld.%d, %.1f\r\n", t.year, t.month,
                           t.day, t.hour, t.minute, t.second, semicircles_to_degrees_text(p.latitude),
                           semicircles_to_degrees_text(p.longitude), p.gpsHeight < 0 ? '-' : ' ',
                           static_cast<long long>(h / 10), static_cast<int>(h % 10), sv.kmh);
            }
        })) {
        c.set_status("Copying halted: nothing copied");
        return;
    }
    if (!c.front().set_clipboard_text(text)) c.error_box(kCaption, "Failed to copy data to clipboard");
}

void save_animation_file(Controller& c) {
    constexpr const char* kCaption = "Save track animation file";
    if (!c.check_not_busy(kCaption)) return;
    const std::vector<int> rows = c.track_rows();
    if (rows.size() < 2) {
        c.warning_box(kCaption, "An animation needs at least 2 positions: select more of the track, or none for "
                                "the whole flight.");
        return;
    }
    std::vector<TrackPoint> points;
    std::string text;
    const bool timeValid = c.trackLog.timeValid == 1;
    if (!copy_track_rows(c, kCaption, rows, points) || !run_computation(c, kCaption, [&](Computation& job) {
            job.set_phase("Formatting the animation");
            text = track_animation_text(points, timeValid);
        })) {
        c.set_status("Saving halted: nothing written");
        return;
    }
    FileRequest req;
    req.save = true;
    req.title = "Save kml animation track";
    req.folder = c.settings.TrackLogDir;
    req.fileName = track_animation_name(points);
    req.filters = {"KML files (*.kml)", "All Files (*)"};
    if (!c.front().choose_file(req) || req.chosen.empty()) return;
    std::string path = req.chosen.front();
    if (!fs::path(path).has_extension()) path += ".kml";
    if (path.size() > kMaxPath) {
        c.error_box(kCaption, "Too long file name");
        return;
    }
    std::error_code ec;
    bool replace = false;
    if (fs::exists(path, ec)) {
        if (c.message_box(BoxKind::YesNo, kCaption, overwrite_question(path)) != kBoxYes) return;
        replace = true;
    }
    if (!write_out(c, path, text, replace, kCaption, "Could not create file")) return;
    c.set_status(fs::path(path).filename().string() + " written");
}

void csv_parameters_dialog(Controller& c) {
    CsvParamsForm form(c.settings);
    if (c.front().run_form(form)) form.store(c.settings);
}

void register_track_file_commands(Controller& c) {
    c.register_command(kCmdOpenLog, [](Controller& c, int) { read_track_file_dialog(c); });
    c.register_command(kCmdSaveLogAs, [](Controller& c, int) { save_track_file_dialog(c); }, Needs::TrackLog);
    c.register_command(kCmdCopyPositions, [](Controller& c, int) { copy_positions_to_clipboard(c); }, Needs::TrackLog);
    c.register_command(kCmdSaveAnimation, [](Controller& c, int) { save_animation_file(c); }, Needs::TrackLog);
    c.register_command(kCmdCsvParameters, [](Controller& c, int) { csv_parameters_dialog(c); });
}

}  // namespace kestrum
