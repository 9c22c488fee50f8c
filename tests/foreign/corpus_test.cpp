// SPDX-License-Identifier: GPL-3.0-or-later
// Files written by other programs (tests/data/foreign, origins in its
// README): each is read by the reader a user's "Open" reaches, and what it
// gives is compared with what gpsbabel reads from the same file: the
// number of positions, each position, its time and height, and for
// waypoints the names. Formats gpsbabel no longer reads are compared with
// what its last release with the format read from the file, or with a file
// of the same points that it does read (the reference column).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <sstream>

#include "airspace/openair.h"
#include "tests/support/paths.h"
#include "tests/support/shell.h"
#include "trackfiles/csv_track.h"
#include "trackfiles/gpx_track.h"
#include "trackfiles/igc_file.h"
#include "trackfiles/kml_foreign.h"
#include "trackfiles/magellan_track.h"
#include "trackfiles/ozi_track.h"
#include "waypoints/mapsource.h"
#include "waypoints/waypoint_files.h"
#include "waypoints/waypoint_names.h"

using namespace kestrum;
namespace fs = std::filesystem;
using test::run_capture;
using test::shell_quote;

namespace {

const fs::path kCorpus = fs::path(KESTRUM_SOURCE_DIR) / "tests/data/foreign";

// One row of gpsbabel's unicsv output, by column name.
using Row = std::map<std::string, std::string>;

std::vector<Row> parse_csv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row(1);
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') row.back() += '"', ++i;
            else if (c == '"') quoted = false;
            else row.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.emplace_back();
        } else if (c == '\n') {
            rows.push_back(row);
            row.assign(1, "");
        } else if (c != '\r') {
            row.back() += c;
        }
    }
    std::vector<Row> out;
    for (size_t r = 1; r < rows.size(); ++r) {
        Row m;
        for (size_t k = 0; k < rows[0].size() && k < rows[r].size(); ++k) m[rows[0][k]] = rows[r][k];
        out.push_back(std::move(m));
    }
    return out;
}

// `args`: the input options, then any filters ("-t -i igc -x track,...");
// the file goes between them (a filter given before it is not applied).
std::vector<Row> babel(const std::string& args, const fs::path& file) {
    int rc = 0;
    const size_t x = std::min(args.find(" -x "), args.size());
    const std::string out = run_capture("TZ=UTC gpsbabel " + args.substr(0, x) + " -f " + shell_quote(file) +
                                            args.substr(x) + " -o unicsv,utc=0 -F - 2>/dev/null",
                                        rc);
    EXPECT_EQ(rc, 0) << "gpsbabel " << args << " " << file;
    return parse_csv(out);
}

// GarminTime seconds of gpsbabel's Date and Time columns (a fraction
// rounded to the second, as Kestrum's readers keep it); 0 without them.
uint32_t babel_seconds(const Row& r) {
    int y, mo, d, h, mi;
    double s;
    const auto date = r.find("Date"), time = r.find("Time");
    if (date == r.end() || time == r.end() || std::sscanf(date->second.c_str(), "%d/%d/%d", &y, &mo, &d) != 3 ||
        std::sscanf(time->second.c_str(), "%d:%d:%lf", &h, &mi, &s) != 3)
        return 0;
    if (y < 1990) return 0;  // before 1989-12-31: no time in Kestrum's records
    CalendarTime c{static_cast<uint16_t>(y), static_cast<uint16_t>(mo), 0, static_cast<uint16_t>(d),
                   static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(s), 0};
    return calendar_to_garmin_time(c).seconds + (s - std::floor(s) >= 0.5 ? 1 : 0);
}

double column(const Row& r, const char* name, double otherwise = 0) {
    const auto it = r.find(name);
    return it == r.end() || it->second.empty() ? otherwise : std::stod(it->second);
}

// ---- tracks ------------------------------------------------------------------

std::vector<TrackPoint> read_track(const fs::path& file, std::string& note) {
    std::string bytes = test::read_file(file);
    const std::string ext = file.extension().string();
    TrackFileRead r;
    int n = -1;
    if (ext == ".plt") n = read_ozi_track(bytes, r);
    else if (ext == ".log") n = read_magellan_track(bytes, r);
    else if (ext == ".csv") n = read_csv_track(bytes, r);
    else if (ext == ".mps") n = read_mapsource_track(bytes, r.points, r.message, nullptr, &r.note);
    else if (ext == ".gpx") {
        GpxSegments g;
        n = read_gpx_segments(bytes, g);
        r.message = g.message;
        for (auto& s : g.segments) r.points.insert(r.points.end(), s.begin(), s.end());
    } else if (ext == ".kml") {
        std::vector<KmlForeignTrack> t;
        n = read_kml_foreign_tracks(bytes, t, r.message);
        for (auto& x : t) r.points.insert(r.points.end(), x.points.begin(), x.points.end());
    } else if (ext == ".igc") {
        RawIgcLog raw;
        IgcParsed parsed;
        n = igc_take_file(std::move(bytes), raw, parsed, r.message);
        r.points = std::move(parsed.points);
    }
    EXPECT_GE(n, 0) << file << ": " << r.message;
    note = r.note;
    return r.points;
}

struct TrackCase {
    const char* file;
    const char* babelArgs;   // gpsbabel's reading of the same file
    double heightTolerance;  // metres: the format's height unit
    // Seconds. gpsbabel truncates the Ozi day count: 39307.3287037 is
    // 07:53:19.9997, which OziExplorer itself wrote as 07:53:20 beside it
    // (and Kestrum reads so); gpsbabel says 07:53:19.
    uint32_t timeTolerance = 0;
    // The file's times step back (igc2.igc: 16:03:10 then 16:02:48):
    // gpsbabel takes that as the next day, Kestrum keeps the day (and Open
    // log offers to remove the positions that go back): times of day compared.
    bool timeOfDay = false;
    const char* reference = nullptr;  // what gpsbabel read from the file, for formats it no longer reads
};

const TrackCase kTracks[] = {
    {"20070813_short.plt", "-t -i ozi", 0.2, 1},  // OziExplorer 2007: the count announces more than the file holds
    {"ozitracks-gpx.plt", "-t -i ozi", 0.2, 1},
    {"igc2.igc", "-t -i igc -x track,name=GNSSALTTRK", 0.1, 0, true},
    {"27GLQKF3.igc", "-t -i igc -x track,name=GNSSALTTRK", 0.1},
    {"xcsoar-18BF14K1.igc", "-t -i igc -x track,name=GNSSALTTRK", 0.1},
    {"garminconnect.gpx", "-t -i gpx", 0.1},
    {"gpx_garmin_extensions.gpx", "-t -i gpx", 0.1},
    {"gpx_subsecond-sample.gpx", "-t -i gpx", 0.1},
    {"dusky.gpx", "-t -i gpx", 0.1},
    {"tracks.gpx", "-t -i gpx", 0.1},
    {"Placemark-Track-1.kml", "-t -i kml", 0.1},    // a KML 2.3 <Track>
    {"opentracks.kml", "-t -i kml", 0.1},           // gx:MultiTrack of a phone app
    {"gpx_garmin_extensions-kml_track.kml", "-t -i kml", 0.1},
    {"realtime.kml", "-t -i kml", 0.1},             // gx:Track and its LineString copy
    {"segmented_tracks.kml", "-t -i kml", 0.1},     // MultiGeometry of LineStrings
    {"bendgc-input.kml", "-t -i kml", 0.1},         // a LineString drawn in Google Earth
    {"magellandate.log", "-t -i magellan", 0.1},
    {"garminconnect.csv", "-t -i unicsv", 0.1},   // gpsbabel's own CSV, with extra columns
    {"nmeadatetime.csv", "-t -i unicsv", 0.1},    // a first row without a height
    // MapSource: gpsbabel 1.6 (its last release with the format) read them into the reference.
    {"mps-track.mps", "-t -i gpx", 1, 0, false, "mps-track.ref.gpx"},  // version 100
    {"gpsbabel-mps3.mps", "-t -i gpx", 1, 0, false, "gpsbabel-mps.ref.gpx"},
    {"gpsbabel-mps4.mps", "-t -i gpx", 1, 0, false, "gpsbabel-mps.ref.gpx"},
    {"gpsbabel-mps5.mps", "-t -i gpx", 1, 0, false, "gpsbabel-mps.ref.gpx"},
};

}  // namespace

TEST(ForeignFiles, TracksReadAsGpsbabelReadsThem) {
    if (!test::have_program("gpsbabel")) GTEST_SKIP() << "gpsbabel is not installed (scripts/deps.sh installs it)";
    for (const TrackCase& c : kTracks) {
        SCOPED_TRACE(c.file);
        std::string note;
        const std::vector<TrackPoint> got = read_track(kCorpus / c.file, note);
        ASSERT_FALSE(got.empty());
        const std::vector<Row> ref = babel(c.babelArgs, kCorpus / (c.reference ? c.reference : c.file));
        ASSERT_EQ(got.size(), ref.size());
        for (size_t i = 0; i < ref.size(); ++i) {
            ASSERT_NEAR(semicircles_to_degrees(got[i].latitude), column(ref[i], "Latitude"), 1e-6) << i;
            ASSERT_NEAR(semicircles_to_degrees(got[i].longitude), column(ref[i], "Longitude"), 1e-6) << i;
            // gpsbabel prints heights to 0.1 m: half of that more.
            ASSERT_NEAR(got[i].gpsHeight * 0.1, column(ref[i], "Altitude"), c.heightTolerance + 0.05) << i;
            const uint32_t day = c.timeOfDay ? 86400 : UINT32_MAX;
            ASSERT_NEAR(got[i].time.seconds % day, babel_seconds(ref[i]) % day, c.timeTolerance) << i;
        }
    }
}

// ---- waypoints ---------------------------------------------------------------

namespace {

struct WaypointCase {
    const char* file;
    const char* babelArgs;  // gpsbabel's reading of `reference`
    const char* reference;  // nullptr: the file itself
    const char* nameColumn; // gpsbabel's column that holds what Kestrum takes as the name
                            // (none for SeeYou: gpsbabel keeps the quotes of the fields)
    bool heights = true;    // false: gpsbabel ignores the file's unit ("170.0ft" read as 170 m)
};

const WaypointCase kWaypoints[] = {
    {"ozi.wpt", "-w -i ozi", nullptr, "Name"},  // empty date fields
    {"xcsoar-waypoints_ozi.wpt", "-w -i ozi", nullptr, "Name"},
    {"basecamp.gpx", "-w -i gpx", nullptr, "Name"},
    {"geocaching.gpx", "-w -i gpx", nullptr, "Name"},
    {"Lctns_Instinct.gpx", "-w -i gpx", nullptr, "Name"},
    {"expertgps.gpx", "-w -i gpx", nullptr, "Name"},
    {"kml-points.kml", "-w -i kml", nullptr, "Name"},
    {"earth-gc.kml", "-w -i kml", nullptr, "Name"},
    {"xsddatetime.kml", "-w -i kml", nullptr, "Name"},
    {"xcsoar-waypoints.cup", "-w -i cup", nullptr, nullptr},
    {"xcsoar-waypoints2.cup", "-w -i cup", nullptr, nullptr},
    {"xcsoar-test.cup", "-w -i cup", nullptr, nullptr, false},
    {"compegps.wpt", "-w -i gpx", "compegps-wpt.ref.gpx", "Name"},
    {"compegps_time.wpt", "-w -i gpx", "compegps_time.ref.gpx", "Name"},
    // MapSource: gpsbabel 1.6 (its last release with the format) read them into the reference.
    {"mapsource.mps", "-w -i gpx", "mapsource-mps.ref.gpx", "Name"},  // MapSource 4, version 103
    {"route.mps", "-w -i gpx", "route-mps.ref.gpx", "Name"},
    {"gpsbabel-mps3.mps", "-w -i gpx", "gpsbabel-mps.ref.gpx", "Name"},
    {"gpsbabel-mps4.mps", "-w -i gpx", "gpsbabel-mps.ref.gpx", "Name"},
    {"gpsbabel-mps5.mps", "-w -i gpx", "gpsbabel-mps.ref.gpx", "Name"},
    {"xcsoar-waypoints_geo.wpt", "-w -i ozi", "xcsoar-waypoints_ozi.wpt", nullptr},
    {"xcsoar-waypoints_utm.wpt", "-w -i ozi", "xcsoar-waypoints_ozi.wpt", nullptr},
    {"xcsoar-waypoints_compe_geo.wpt", "-w -i ozi", "xcsoar-waypoints_ozi.wpt", nullptr},
    {"xcsoar-waypoints.dat", "-w -i ozi", "xcsoar-waypoints_ozi.wpt", nullptr},
};

}  // namespace

TEST(ForeignFiles, WaypointsReadAsGpsbabelReadsThem) {
    if (!test::have_program("gpsbabel")) GTEST_SKIP() << "gpsbabel is not installed (scripts/deps.sh installs it)";
    for (const WaypointCase& c : kWaypoints) {
        SCOPED_TRACE(c.file);
        WptReadResult got;
        // Nobody is asked: names that are no IDs become IDs by the rules.
        ASSERT_GT(read_waypoint_text(test::read_file(kCorpus / c.file), WptReadOptions{}, got), 0)
            << got.caption << ": " << got.message;
        if (!c.babelArgs) continue;
        const std::vector<Row> ref = babel(c.babelArgs, kCorpus / (c.reference ? c.reference : c.file));
        ASSERT_FALSE(ref.empty());
        // Every waypoint read is one of gpsbabel's, at its position, with
        // its time (or none) and its name kept.
        if (!c.reference || std::string(c.reference).find(".ref.") != std::string::npos) {
            ASSERT_EQ(got.waypoints.size(), ref.size());
        }
        // The file itself: the same waypoints in the same order. Another file
        // of the same points: the one at the position.
        const bool sameOrder = !c.reference || std::string(c.reference).find(".ref.") != std::string::npos;
        for (size_t i = 0; i < got.waypoints.size(); ++i) {
            const Waypoint& w = got.waypoints[i];
            SCOPED_TRACE(w.id);
            const double lat = semicircles_to_degrees(w.latitude), lon = semicircles_to_degrees(w.longitude);
            auto at = [&](const Row& r) {
                return std::fabs(column(r, "Latitude") - lat) < 2e-5 && std::fabs(column(r, "Longitude") - lon) < 2e-5;
            };
            const auto near = sameOrder ? ref.begin() + static_cast<ptrdiff_t>(i) : std::find_if(ref.begin(), ref.end(), at);
            ASSERT_NE(near, ref.end()) << lat << " " << lon;
            ASSERT_TRUE(at(*near)) << lat << " " << lon;
            if (c.heights && near->count("Altitude") && !near->at("Altitude").empty()) {
                EXPECT_NEAR(w.height, column(*near, "Altitude"), 1.0);
            }
            if (!c.nameColumn) continue;
            const std::string name = near->count(c.nameColumn) ? near->at(c.nameColumn) : std::string();
            std::string id;
            normalize_waypoint_id(name, true, id);
            EXPECT_EQ(w.id, id) << name;
            // A name that is no ID stays readable in the comment (one the
            // ID shows in capitals, "wpt001", needs no keeping).
            std::string upper = name;
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (upper != id && !name.empty()) {
                EXPECT_EQ(w.comment.substr(0, std::min<size_t>(20, name.size())),
                          clean_waypoint_comment(name).substr(0, std::min<size_t>(20, name.size())));
            }
            EXPECT_EQ(w.time, babel_seconds(*near));
        }
    }
}

// ---- airspace -----------------------------------------------------------------

TEST(ForeignFiles, OpenAirFilesOfOtherProgramsRead) {
    // gpsbabel does not read OpenAir: the airspaces are counted against the
    // file's own AN lines.
    for (const char* file : {"xcsoar-openair.txt", "xcsoar-openair_2.txt"}) {
        SCOPED_TRACE(file);
        const std::string text = test::read_file(kCorpus / file);
        OpenAirResult r;
        ASSERT_EQ(parse_openair(text, r), 0) << openair_error_text(parse_openair(text, r), r.errorLine);
        std::istringstream in(text);
        std::string line;
        size_t names = 0;
        while (std::getline(in, line)) names += line.rfind("AN ", 0) == 0;
        EXPECT_EQ(r.records.size() + r.droppedAirspaceLines.size(), names);
        for (const CtrRecord& rec : r.records) EXPECT_FALSE(rec.segments.empty()) << rec.name;
    }
}

// gpsbabel 1.6 wrote the record length of a name beyond ASCII in
// characters, not bytes (the sixth, "Байкал", 6 short): from there on its
// own reader refuses the file. The whole waypoints before it are read and
// what was left out is said.
TEST(ForeignFiles, MapSourceWithWrongRecordLengthsReadUpToThem) {
    WptReadResult got;
    ASSERT_EQ(read_waypoint_text(test::read_file(kCorpus / "gpsbabel-mps5-utf8.mps"), WptReadOptions{}, got), 5)
        << got.message;
    EXPECT_EQ(got.waypoints[0].comment, "Greenwich ele46");
    EXPECT_EQ(got.note,
              "1 waypoint record in a layout not known left out (the first at 000002dah); "
              "the file is cut off at 0000034eh inside a record");
}
