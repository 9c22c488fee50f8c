// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/optimise.h"
#include "analysis/statistics.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "trackfiles/igc_read.h"
#include "trackfiles/kml_hash.h"
#include "trackfiles/kml_read.h"
#include "trackfiles/kml_write.h"
#include "trackfiles/xml.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

GarminTime utc(int y, int mo, int d, int h, int mi, int s) {
    CalendarTime c;
    c.year = static_cast<uint16_t>(y);
    c.month = static_cast<uint16_t>(mo);
    c.day = static_cast<uint16_t>(d);
    c.hour = static_cast<uint16_t>(h);
    c.minute = static_cast<uint16_t>(mi);
    c.second = static_cast<uint16_t>(s);
    return calendar_to_garmin_time(c);
}

// A small flight: a climb and a leg east, one fix a second.
std::vector<TrackPoint> small_flight(int n, uint32_t start = utc(2021, 7, 4, 10, 0, 0).seconds) {
    // Default start is 10:00:00 UTC on 4 July 2021; fixes are one second apart, and each adds 3.7
    // m of GNSS height and 4 m of pressure height.
    std::vector<TrackPoint> pts;
    for (int i = 0; i < n; ++i) {
        TrackPoint p;
        p.time.seconds = start + static_cast<uint32_t>(i);
        p.latitude = degrees_to_semicircles(46.2 + 0.0003 * i);
        p.longitude = degrees_to_semicircles(-7.5 + 0.0011 * i);
        p.gpsHeight = 10000 + 37 * i;
        p.pressureHeight = 990 + 4 * i;
        pts.push_back(p);
    }
    return pts;
}

struct Written {
    std::string text;
    std::vector<TrackPoint> points;  // as the writer left them (synthetic times)
};

// Builds statistics for the points (signed flights get a download time, unsigned ones -1),
// optimises them with the given loop gap, writes one trip folder with the same gap and wraps it in
// a full document.
Written write_flight(std::vector<TrackPoint> pts, bool signedFlag = true, const std::string* instrument = nullptr,
                     std::string_view description = "Test flight", int32_t gap = 800) {
    FlightStatistics s;
    s.points = std::move(pts);
    s.signedFlag = signedFlag;
    s.downloadTime = signedFlag ? int64_t{utc(2021, 7, 4, 18, 0, 0).seconds} : -1;
    s.timeValid = 1;
    s.hasPressureHeight = 1;
    compute_basic_statistics(s);
    OptimiseSettings opt;
    opt.loopFlightGap = gap;
    EXPECT_EQ(optimise_track(s.points, opt, s.optimisation), 0);
    std::string folder;
    KmlWriteOptions o;
    o.versionNumber = 10;
    o.loopFlightGap = gap;
    EXPECT_EQ(write_trip_folder(folder, s, description, instrument, o), 0);
    // Returns s.points as left after optimising and writing, because the writer may replace the
    // times and the checks must compare against those.
    return {kml_document(folder), s.points};
}

// Looks in three fixed directories only; an empty result makes the calling tests skip.
std::string program_path(const std::string& name) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (fs::exists(std::string(dir) + name)) return std::string(dir) + name;
    return {};
}

// Starts the program, waits with a limit of 120000, then copies its standard output and error if
// asked and returns the exit code.
int run(const std::vector<std::string>& argv, std::string* out = nullptr, std::string* err = nullptr) {
    test::ChildProcess p(argv);
    const int rc = p.wait(120000);
    if (out) *out = p.out();
    if (err) *err = p.err();
    return rc;
}

// Expected degrees of a point as written (%.6f).
double written(double deg) { return std::round(deg * 1e6) / 1e6; }

// A conversion asked to stop (Halt, a stop signal) writes nothing.
TEST(KmlTrackFile, DocumentOfAHaltedConversionIsEmpty) {
    // 20000 points with the stop already requested: the conversion must notice the stop, not
    // finish.
    std::vector<TrackPoint> points = small_flight(20000);
    WorkProgress work;
    std::stop_source stop;
    work.stop = stop.get_token();
    stop.request_stop();
    std::string out = "old", caption, message;
    // -2 reports a halt; out, which held "old", is cleared and message reads "Halted".
    EXPECT_EQ(kml_track_document(points, {}, {}, out, caption, message, &work), -2);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(message, "Halted");
}

struct GpxPoint { double lat, lon, ele; std::string time; };

// The points of the track named `name` in gpsbabel's GPX output.
std::vector<GpxPoint> gpx_track(std::string_view gpx, std::string_view name) {
    // cur gathers the points of the current trk and out keeps the last finished track whose name
    // matches, so if two tracks share a name the later one is returned.
    std::vector<GpxPoint> out, cur;
    XmlReader r = xml_reader(gpx);
    XmlEvent e;
    std::string trkName, v;
    GpxPoint p{};
    while (xml_read_next(r, e)) {
        if (e.kind == XmlEvent::Start && e.name == "trk") {
            cur.clear();
            trkName.clear();
        } else if (e.kind == XmlEvent::Start && e.name == "trkpt") {
            p = GpxPoint{};
            if (xml_get_attribute(e.attributes, "lat", v, 40) == 0) p.lat = std::atof(v.c_str());
            if (xml_get_attribute(e.attributes, "lon", v, 40) == 0) p.lon = std::atof(v.c_str());
        } else if (e.kind == XmlEvent::End) {
            // Only a name ending at depth 3 is taken as the track name.
            if (e.name == "name" && e.depth == 3) trkName = xml_element_text(e);
            if (e.name == "ele") p.ele = std::atof(std::string(e.text).c_str());
            if (e.name == "time") p.time = std::string(e.text);
            if (e.name == "trkpt") cur.push_back(p);
            if (e.name == "trk" && trkName == name) out = cur;
        }
    }
    return out;
}

std::string iso(uint32_t s) {
    // Formats the second count as ISO 8601 UTC with a "Z", as gpsbabel writes GPX times.
    const CalendarTime c = garmin_time_to_calendar({s, 0});
    char b[40];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02dZ", c.year, c.month, c.day, c.hour, c.minute, c.second);
    return b;
}

// Every shared flight: written, checked by xmllint and gpsbabel, read back
// with equal points and a verified hash.
TEST(KmlTrackFile, SharedFlightsRoundTripAndPassOutsideChecks) {
    const auto flights = test::shared_flights();
    if (flights.empty()) GTEST_SKIP() << "../shared/flights is absent";
    const std::string xmllint = program_path("xmllint"), gpsbabel = program_path("gpsbabel");
    if (xmllint.empty() || gpsbabel.empty()) GTEST_SKIP() << "xmllint or gpsbabel is not installed";
    test::TempDir tmp;
    // Quotes, ampersand and angle brackets in the instrument text make xmllint and the reader
    // check the writer's escaping.
    const std::string instrument = "Flytec 6030 \"Comp\" & <Co> SN 1234";
    for (const fs::path& f : flights) {
        SCOPED_TRACE(f.filename().string());
        IgcParsed parsed;
        ASSERT_GT(igc_parse(test::read_file(f), parsed), 0);
        const Written w = write_flight(parsed.points, true, &instrument);
        const fs::path kml = tmp / (f.stem().string() + ".kml");
        // Written in binary mode so the CRLF line ends reach the tools unchanged.
        std::ofstream(kml, std::ios::binary) << w.text;

        std::string err;
        EXPECT_EQ(run({xmllint, "--noout", kml.string()}, nullptr, &err), 0) << err;

        std::string gpx;
        // gpsbabel converts the KML to GPX on standard output; the written file holds both a track
        // with times and a plain line, and each must list every point.
        ASSERT_EQ(run({gpsbabel, "-i", "kml", "-f", kml.string(), "-o", "gpx", "-F", "-"}, &gpx, &err), 0) << err;
        const std::vector<GpxPoint> timed = gpx_track(gpx, "Tracklog times");
        const std::vector<GpxPoint> line = gpx_track(gpx, "Tracklog");
        ASSERT_EQ(timed.size(), w.points.size());
        ASSERT_EQ(line.size(), w.points.size());
        for (size_t i = 0; i < w.points.size(); ++i) {
            const TrackPoint& p = w.points[i];
            const double lat = written(semicircles_to_degrees(p.latitude));
            const double lon = written(semicircles_to_degrees(p.longitude));
            for (const GpxPoint* g : {&timed[i], &line[i]}) {
                ASSERT_NEAR(g->lat, lat, 1.5e-6) << i;
                ASSERT_NEAR(g->lon, lon, 1.5e-6) << i;
                // Heights reach GPX as whole metres: (dm + 5) / 10 rounds 12345 dm to 1235.
                ASSERT_EQ(g->ele, (p.gpsHeight + 5) / 10) << i;
            }
            ASSERT_EQ(timed[i].time, iso(p.time.seconds)) << i;
        }

        KmlTrack back;
        std::string message;
        ASSERT_EQ(kml_read_first_track(w.text, {}, back, message), static_cast<int>(w.points.size())) << message;
        // 2 is the signature of a verified hash, which the later tests compare against 0 for an
        // unsigned file.
        EXPECT_EQ(back.signature, 2);
        EXPECT_EQ(back.timeValid, 1u);
        EXPECT_EQ(back.hasPressure, 1u);
        for (size_t i = 0; i < w.points.size(); ++i) {
            const TrackPoint& a = w.points[i];
            const TrackPoint& b = back.points[i];
            ASSERT_EQ(b.time.seconds, a.time.seconds) << i;
            ASSERT_EQ(b.pressureHeight, a.pressureHeight) << i;
            // GNSS heights come back rounded to whole metres and scaled back to decimetres: 12345
            // returns as 12350.
            ASSERT_EQ(b.gpsHeight, (a.gpsHeight + 5) / 10 * 10) << i;
            // %.6f degrees: within 0.6e-6 degrees, about 7 semicircles.
            ASSERT_NEAR(b.latitude, a.latitude, 8) << i;
            ASSERT_NEAR(b.longitude, a.longitude, 8) << i;
        }
    }
}

// Any one-character change in a hashed text (time line, instrument,
// download time, offsets, pressure heights, coordinates) loses the signature.
TEST(KmlTrackFile, EveryEditOfTheTrackFailsTheHash) {
    const std::string instrument = "IQ One";
    const Written w = write_flight(small_flight(30), true, &instrument);
    KmlTrack t;
    std::string message;
    ASSERT_EQ(kml_read_first_track(w.text, {}, t, message), 30) << message;
    ASSERT_EQ(t.signature, 2);

    // Each region is a half-open range of characters in the written text whose every edit must be
    // caught.
    std::vector<std::pair<size_t, size_t>> regions;
    auto value_of = [&](const std::string& attr) {
        const size_t a = w.text.find(attr + "=\"") + attr.size() + 2;
        regions.push_back({a, w.text.find('"', a)});
    };
    for (const char* a : {"time_of_first_point", "instrument", "downloaded"}) value_of(a);
    for (const char* el : {"SecondsFromTimeOfFirstPoint", "PressureAltitude", "coordinates"}) {
        // The search starts at type="track", so only the hashed track's elements are picked;
        // adding strlen + 2 skips "<", the name and ">".
        const size_t from = w.text.find(std::string("<") + el + ">", w.text.find("type=\"track\"")) + strlen(el) + 2;
        regions.push_back({from, w.text.find(std::string("</") + el + ">", from)});
    }
    // The gx:Track copy, which viewers and converters take as the track: not
    // in the scorers' hash, but bound to the hashed track by the reader.
    for (const std::string el : {"when", "gx:coord"})
        for (size_t at = w.text.find("<" + el + ">"); at != std::string::npos; at = w.text.find("<" + el + ">", at + 1))
            regions.push_back({at + el.size() + 2, w.text.find("</" + el + ">", at)});
    int edits = 0;
    for (const auto& [from, to] : regions) {
        ASSERT_LT(from, to);
        for (size_t i = from; i < to; ++i) {
            const char c = w.text[i];
            if (c == ' ' || c == '\r' || c == '\n') continue;
            std::string edited = w.text;
            // A digit is replaced by the next digit (9 becomes 0) so the number still reads; any
            // other character becomes 'x'.
            edited[i] = (c >= '0' && c <= '9') ? static_cast<char>('0' + (c - '0' + 1) % 10) : 'x';
            KmlTrack e;
            const int n = kml_read_first_track(edited, {}, e, message);
            // Either the edit makes the track unreadable or it reads without a signature; both
            // count as caught.
            ASSERT_TRUE(n == 0 || e.signature == 0) << "edit at " << i << ": " << edited.substr(i - 5, 10);
            ++edits;
        }
    }
    // More than 900 edits shows that the regions were found and are not empty.
    EXPECT_GT(edits, 900);
    // A station with its own salt: the file is unsigned for the default one.
    KmlTrack other;
    // All 30 points still read with a different salt, but the signature is 0.
    ASSERT_EQ(kml_read_first_track(w.text, "Another-salt-1234", other, message), 30);
    EXPECT_EQ(other.signature, 0);
}

TEST(KmlTrackFile, WriterLayoutRules) {
    // No valid time: i x 5 s, no zone, no "Z".
    std::vector<TrackPoint> untimed = small_flight(26);
    // One point without a valid time makes the whole track untimed: offsets become i x 5 s from a
    // first time of zero seconds.
    untimed[3].time.seconds = kNoTimeA;
    const Written w = write_flight(untimed, false, nullptr, "a <b> ]]> c");
    EXPECT_NE(w.text.find("time_of_first_point=\"1989-12-31T00:00:00\""), std::string::npos);
    EXPECT_NE(w.text.find("<SecondsFromTimeOfFirstPoint>\r\n0 5 10 15 "), std::string::npos);
    // 26 values: 25 on the first line, one on the second.
    EXPECT_NE(w.text.find(" 115 120 \r\n125\r\n          </SecondsFromTimeOfFirstPoint>"), std::string::npos);
    // An unsigned flight has no hash and no download time, and a missing instrument is written as
    // "unknown".
    EXPECT_EQ(w.text.find("hash="), std::string::npos);
    EXPECT_EQ(w.text.find("downloaded="), std::string::npos);
    EXPECT_NE(w.text.find("instrument=\"unknown\""), std::string::npos);
    // The description's angle brackets are written as shown, so its "]]>" cannot close the CDATA
    // section.
    EXPECT_NE(w.text.find("<![CDATA[a &ltb&gt ]]&gt c\r\n<pre>"), std::string::npos);
    // versionNumber 10 is written as "0.10".
    EXPECT_NE(w.text.find("<Metadata src=\"Kestrum\" v=\"0.10\" type=\"trip\"/>"), std::string::npos);
    KmlTrack t;
    std::string message;
    ASSERT_EQ(kml_read_first_track(w.text, {}, t, message), 26);
    EXPECT_EQ(t.signature, 0);
    EXPECT_EQ(t.points[1].time.seconds, 5u);

    const std::string blanks = "   \t ";
    // An instrument text of only blanks leaves the attribute out; 25 offsets fit on one line,
    // which ends with "23 24".
    const Written b = write_flight(small_flight(25), true, &blanks, "", 0);
    EXPECT_EQ(b.text.find("instrument="), std::string::npos);
    EXPECT_NE(b.text.find(" 23 24\r\n          </SecondsFromTimeOfFirstPoint>"), std::string::npos);
    // With loop gap 0 the three loop-flight kinds are written as not-computed comments, while both
    // distance kinds are present.
    for (const char* c : {"<!--Out-and-return not computed-->", "<!--Flat triangle not computed-->",
                          "<!--FAI triangle not computed-->", "type=\"distance_5_point\"", "type=\"distance_open\""})
        EXPECT_NE(b.text.find(c), std::string::npos) << c;
    // The first line end comes right after the XML declaration, and the loop checks that every LF
    // in the file is preceded by a CR.
    EXPECT_EQ(b.text.find("\r\n", 0), b.text.find("?>") + 2);
    for (size_t i = b.text.find('\n'); i != std::string::npos; i = b.text.find('\n', i + 1))
        ASSERT_EQ(b.text[i - 1], '\r') << i;
}

TEST(KmlTrackFile, ReaderEdgeCases) {
    // Builds a minimal track document; the PressureAltitude element is added only when pressure
    // text is given.
    auto doc = [](const std::string& fsInfo, const std::string& offsets, const std::string& coords,
                  const std::string& pressure = "") {
        std::string s = "<Document><Folder><Placemark><Metadata type=\"track\"><FsInfo " + fsInfo + ">" +
                        "<SecondsFromTimeOfFirstPoint>" + offsets + "</SecondsFromTimeOfFirstPoint>";
        if (!pressure.empty()) s += "<PressureAltitude>" + pressure + "</PressureAltitude>";
        return s + "</FsInfo></Metadata><LineString><coordinates>" + coords +
               "</coordinates></LineString></Placemark></Folder></Document>";
    };
    // A first time with offset +02:00, read as 08:00 UTC as checked below.
    const std::string t0 = "time_of_first_point=\"2021-07-04T10:00:00+02:00\"";
    struct Case { std::string text; int n; const char* message; };
    // The first case accepts a trailing comma, a negative longitude and an altitude of 100.5 m,
    // which reads back as 1010 dm; the rest show the message for each refused form.
    const Case cases[] = {
        {doc(t0, "0 1", "7.5,46.2 -0.5,46,100.5,"), 2, ""},
        {"\xEF\xBB\xBF" + doc(t0, "0", "7.5,46.2"), 1, ""},
        {"x" + doc(t0, "0", "7.5,46.2"), 0, "Unknown BOM before opening tag"},
        {doc(t0, "0", "180,46.2"), 0, "Bad <coordinates> data"},
        {doc(t0, "0", "7.5,90"), 0, "Bad <coordinates> data"},
        {doc(t0, "0", "7.5,1e1"), 0, "Bad <coordinates> data"},
        {doc(t0, "0 1", "7.5,46.2"), 0, "Bad number of positions in <coordinates>"},
        {doc(t0, "0", "7.5,46.2 7.5,46.2"), 0, "Bad number of positions in <coordinates>"},
        {doc(t0, "0 x", "7.5,46.2 7,46"), 0, "Bad <SecondsFromTimeOfFirstPoint> data"},
        {doc(t0, "0 1", "7.5,46.2 7,46", "100"), 0, "Bad number of positions in <PressureAltitude>"},
        {doc(t0, "0 1", "7.5,46.2 7,46", "100 1.5"), 0, "Bad <PressureAltitude> data"},
        {doc("time_of_first_point=\"yesterday\"", "0", "7.5,46.2"), 0, "Bad time_of_first_point"},
        {doc(t0, "  ", "7.5,46.2"), 0, "No track log time offsets found"},
        {doc(t0, "0", " "), 0, "No track log positions found"},
        {"<Document><Folder><Placemark><Metadata type=\"track\"/></Placemark></Folder></Document>", 0,
         "No track log information found"},
        {"<Document><Folder><Placemark/></Folder></Document>", 0, "No track log found"},
        {"<Document><Folder><Placemark><Metadata type=\"track\"/><Metadata type=\"track\"/></Placemark></Folder>"
         "</Document>",
         0, "Multiple tracks in one <Placemark> element"},
    };
    for (const Case& c : cases) {
        KmlTrack t;
        std::string message;
        EXPECT_EQ(kml_read_first_track(c.text, {}, t, message), c.n) << c.text;
        EXPECT_EQ(message, c.message) << c.text;
    }
    KmlTrack t;
    std::string message;
    // The first point has no altitude and reads as 0 height; only it carries kSegmentStart.
    ASSERT_EQ(kml_read_first_track(cases[0].text, {}, t, message), 2);
    EXPECT_EQ(t.points[0].time.seconds, utc(2021, 7, 4, 8, 0, 0).seconds);
    EXPECT_EQ(t.points[0].gpsHeight, 0);
    EXPECT_EQ(t.points[1].gpsHeight, 1010);
    EXPECT_EQ(t.points[0].flags, kSegmentStart);
    EXPECT_EQ(t.points[1].flags, 0u);
    EXPECT_EQ(t.points[1].longitude, -degrees_to_semicircles(0.5));
}

TEST(KmlTrackFile, FoldersTracksAndLogbookAppend) {
    // Two tracks in one folder.
    const Written one = write_flight(small_flight(20));
    // a + 12 skips "  <Folder>" and its CRLF, so inner is the folder body that is then put twice
    // into one folder.
    const size_t a = one.text.find("  <Folder>"), b = one.text.find("  </Folder>");
    const std::string inner = one.text.substr(a + 12, b - a - 12);
    KmlScan scan;
    EXPECT_EQ(kml_scan_tracks(std::string(kKmlHeader) + "<Folder>" + inner + inner + "</Folder>" + kKmlFooter, scan), -1);
    EXPECT_EQ(scan.message, "Multiple tracks in one <Folder> element");

    // 51 flight folders: the first 50 are listed.
    std::string folders;
    // 51 flights one hour apart; the scan lists the first 50 and sets limited, and the 50th starts
    // 49 hours after the first, at 11:00 two days later.
    for (int i = 0; i < 51; ++i) {
        const Written w = write_flight(small_flight(12, utc(2021, 7, 4, 10, 0, 0).seconds + 3600u * i));
        folders += w.text.substr(w.text.find("  <Folder>"), w.text.find("</Document>") - w.text.find("  <Folder>"));
    }
    ASSERT_EQ(kml_scan_tracks(kml_document(folders), scan), 0);
    EXPECT_TRUE(scan.limited);
    ASSERT_EQ(scan.tracks.size(), 50u);
    EXPECT_EQ(kml_track_label(scan.tracks[0]), "2021-07-04   10:00:00");
    EXPECT_EQ(kml_track_label(scan.tracks[49]), "2021-07-06   11:00:00");

    // Appending keeps every flight and adds the new one last.
    const Written second = write_flight(small_flight(15, utc(2022, 5, 1, 9, 0, 0).seconds));
    // The new folder taken from a second document; appending it twice gives three flights in file
    // order, with header and footer still at the ends.
    const std::string folder2 = second.text.substr(second.text.find("  <Folder>"),
                                                   second.text.find("</Document>") - second.text.find("  <Folder>"));
    std::string appended;
    ASSERT_EQ(kml_append_folder(one.text, folder2, appended), 0);
    std::string three;
    ASSERT_EQ(kml_append_folder(appended, folder2, three), 0);
    ASSERT_EQ(kml_scan_tracks(three, scan), 0);
    ASSERT_EQ(scan.tracks.size(), 3u);
    EXPECT_EQ(kml_track_label(scan.tracks[0]), "2021-07-04   10:00:00");
    EXPECT_EQ(kml_track_label(scan.tracks[2]), "2022-05-01   09:00:00");
    EXPECT_EQ(three.find(kKmlHeader), 0u);
    EXPECT_EQ(three.rfind(kKmlFooter), three.size() - std::string(kKmlFooter).size());
    for (const KmlTrackTexts& t : scan.tracks) {
        KmlTrack k;
        std::string message;
        ASSERT_EQ(kml_decode_track(t, {}, k, message), 0) << message;
        EXPECT_EQ(k.signature, 2);
    }
    // A document with no folder, or with a folder never closed, is refused with -1.
    EXPECT_EQ(kml_append_folder("<Document></Document>", folder2, appended), -1);
    EXPECT_EQ(kml_append_folder("<Document><Folder>", folder2, appended), -1);
}

std::string folder_of(const Written& w) {
    // Takes every folder up to "</Document>", leaving out the header and the closing line.
    const size_t a = w.text.find("  <Folder>");
    return w.text.substr(a, w.text.find("</Document>") - a);
}

// Every flight of the log as read back: the count, each with its hash.
void expect_logbook(const fs::path& file, const std::vector<Written>& flights) {
    // Scans the file, expects one track per flight in the same order, and decodes each with the
    // default salt, checking its signature, point count and last time.
    KmlScan scan;
    ASSERT_EQ(kml_scan_tracks(test::read_file(file), scan), 0) << scan.message;
    ASSERT_EQ(scan.tracks.size(), flights.size());
    for (size_t i = 0; i < flights.size(); ++i) {
        KmlTrack k;
        std::string message;
        ASSERT_EQ(kml_decode_track(scan.tracks[i], {}, k, message), 0) << message;
        EXPECT_EQ(k.signature, 2) << i;
        ASSERT_EQ(k.points.size(), flights[i].points.size()) << i;
        EXPECT_EQ(k.points.back().time.seconds, flights[i].points.back().time.seconds) << i;
    }
}

// A logbook of real flights grown one flight at a time on disk: only the
// end of the file is read, the result is the same file the full rewrite
// gives, every flight reads back with its hash, xmllint accepts it and the
// file keeps its mode.
TEST(KmlLogbookFile, AppendingRealFlightsReadsOnlyTheEnd) {
    // Takes up to four shared flights with at least five fixes and needs two, so there is at least
    // one append.
    const auto shared = test::shared_flights();
    if (shared.empty()) GTEST_SKIP() << "../shared/flights is absent";
    test::TempDir tmp;
    const fs::path book = tmp / "logbook.kml";
    std::vector<Written> flights;
    for (size_t i = 0; i < shared.size() && flights.size() < 4; ++i) {
        IgcParsed parsed;
        if (igc_parse(test::read_file(shared[i]), parsed) < 5) continue;
        flights.push_back(write_flight(parsed.points));
    }
    ASSERT_GE(flights.size(), 2u);
    std::ofstream(book, std::ios::binary) << flights[0].text;
    // Mode 0640 is set before appending so the test can check that appends keep it.
    ASSERT_EQ(::chmod(book.c_str(), 0640), 0);
    for (size_t i = 1; i < flights.size(); ++i) {
        const std::string before = test::read_file(book);
        std::string full;
        // The in-memory full rewrite is computed first and serves as the expected content of the
        // file after the quick append.
        ASSERT_EQ(kml_append_folder(before, folder_of(flights[i]), full), 0);
        KmlAppendResult r;
        ASSERT_EQ(kml_append_to_logbook(book.string(), folder_of(flights[i]), r), kKmlAppendOk) << r.sysError;
        EXPECT_TRUE(r.quick) << i;
        ASSERT_TRUE(test::read_file(book) == full) << "the quick append differs from the full rewrite, flight " << i;
    }
    expect_logbook(book, flights);
    struct stat st {};
    ASSERT_EQ(::stat(book.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The directory holds only the logbook, so no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
    const std::string xmllint = program_path("xmllint");
    if (!xmllint.empty()) {
        std::string err;
        EXPECT_EQ(run({xmllint, "--noout", book.string()}, nullptr, &err), 0) << err;
    }
}

// Files not in the writer's exact layout take the full path (or are
// refused) and are never damaged.
TEST(KmlLogbookFile, OtherLayoutsTakeTheFullPathOrAreRefused) {
    test::TempDir tmp;
    const Written a = write_flight(small_flight(20));
    const Written b = write_flight(small_flight(20, utc(2022, 5, 1, 9, 0, 0).seconds));
    // The document after the standard header, used to build the same flight with LF line ends or
    // nested in an outer folder.
    const std::string body = a.text.substr(std::strlen(kKmlHeader));
    struct Case {
        const char* what;
        std::string text;
        int rc;
    };
    // Accepted layouts take the full path (quick stays false) and then hold two tracks; refused
    // ones must leave the file byte for byte.
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" + a.text, kKmlAppendOk},
        {"LF line ends", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Document>\n<open>1</open>\n" + body, kKmlAppendOk},
        {"blank line after the footer", a.text + "\r\n", kKmlAppendOk},
        {"last folder nested in another", std::string(kKmlHeader) + "  <Folder>\r\n<name>2021</name>\r\n" +
                                              body.substr(0, body.size() - 13) + "  </Folder>\r\n</Document>\r\n",
         kKmlAppendBadFile},
        {"last folder cut short", a.text.substr(0, a.text.size() - 40) + "  </Folder>\r\n</Document>\r\n",
         kKmlAppendBadFile},
        {"no folder", std::string(kKmlHeader) + kKmlFooter, kKmlAppendBadFile},
        {"empty", "", kKmlAppendEmpty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path f = tmp / "book.kml";
        std::ofstream(f, std::ios::binary | std::ios::trunc) << c.text;
        KmlAppendResult r;
        ASSERT_EQ(kml_append_to_logbook(f.string(), folder_of(b), r), c.rc);
        EXPECT_FALSE(r.quick);
        if (c.rc != kKmlAppendOk) {
            EXPECT_EQ(test::read_file(f), c.text);
            continue;
        }
        KmlScan scan;
        ASSERT_EQ(kml_scan_tracks(test::read_file(f), scan), 0) << scan.message;
        EXPECT_EQ(scan.tracks.size(), 2u);
    }
    KmlAppendResult r;
    // A missing file gives kKmlAppendOpenError with a system error text.
    EXPECT_EQ(kml_append_to_logbook((tmp / "missing.kml").string(), folder_of(b), r), kKmlAppendOpenError);
    EXPECT_FALSE(r.sysError.empty());
}

// A write that fails halfway (the file size limit stops the copy) leaves
// the old logbook byte for byte and no temporary file behind.
TEST(KmlLogbookFile, AFailingWriteLeavesTheOldFile) {
    test::TempDir tmp;
    const fs::path book = tmp / "logbook.kml";
    // 400-point flights make the file large enough that the limits near its size cut the copy
    // partway.
    const Written a = write_flight(small_flight(400));
    const Written b = write_flight(small_flight(400, utc(2022, 5, 1, 9, 0, 0).seconds));
    std::string text = a.text;
    // Inserting 13 characters before the end puts three more folders before the closing
    // "</Document>".
    for (int i = 0; i < 3; ++i) text.insert(text.size() - 13, folder_of(b));
    std::ofstream(book, std::ios::binary) << text;
    // Limits of 0, 4096, just under and just over the current size; the file with the new folder
    // exceeds all four, so every append must fail.
    for (const rlim_t limit : {rlim_t{0}, rlim_t{4096}, static_cast<rlim_t>(text.size() - 100),
                               static_cast<rlim_t>(text.size() + 100)}) {
        SCOPED_TRACE(limit);
        // Each attempt runs in a child process, so the file size limit and the ignored signal
        // apply to the child only.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
            // The child exits 0 only for a write error on the quick path with a system error text.
            const rlimit rl{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &rl);
            KmlAppendResult r;
            const int rc = kml_append_to_logbook(book.string(), folder_of(b), r);
            ::_exit(rc == kKmlAppendWriteError && r.quick && !r.sysError.empty() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // After each failed attempt the logbook is unchanged and the directory still holds only
        // one file.
        ASSERT_TRUE(test::read_file(book) == text);
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
    }
}

TEST(KmlTrackFile, SaltSetting) {
    // A salt that is too short is replaced by the default salt, while a longer one is kept as
    // given.
    EXPECT_EQ(kml_default_salt().size(), kKmlSaltLength);
    EXPECT_EQ(kml_salt_or_default("short"), kml_default_salt());
    EXPECT_EQ(kml_salt_or_default("Another-salt-1234"), "Another-salt-1234");
    // SHA-1 itself, against the published test vector.
    KmlHasher h("");
    h.update("abc");
    EXPECT_EQ(h.finish(), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

}  // namespace
}  // namespace kestrum
