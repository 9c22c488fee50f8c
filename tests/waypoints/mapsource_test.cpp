// SPDX-License-Identifier: GPL-3.0-or-later
// MapSource files: the bytes the writers produce, checked against the
// layout; round trips; the readers' refusals with the offset they reached.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "waypoints/mapsource.h"
#include "waypoints/waypoint_files.h"

using namespace kestrum;

namespace {

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += static_cast<char>(v);
    return s;
}

const std::string kHead = std::string("MsRcd\0", 6) + bytes({2, 0, 0, 0, 'D', 'i', 0}) +
                          bytes({27, 0, 0, 0, 'A', 0xF8, 0x01}) + std::string("SQA\0Nov  6 2003\0" "16:01:32\0", 25);
const std::string kTail = bytes({2, 0, 0, 0, 'V', 0, 1});

}  // namespace

TEST(MapSource, WaypointBytesFollowTheLayout) {
    Waypoint w;
    w.id = "AB";
    w.comment = "Hi";
    w.latitude = 0x01020304;
    w.longitude = -2;
    w.height = 100;
    w.time = 12345;
    w.type = kWaypointAirfield;
    const std::string data = std::string("AB\0", 3) + bytes({0, 0, 0, 0}) + std::string(1, '\0') +
                             bytes({0, 0, 0, 0}) + std::string(12, '\xFF') + bytes({0, 0, 0xFF, 0xFF, 0xFF, 0xFF}) +
                             bytes({4, 3, 2, 1}) + bytes({0xFE, 0xFF, 0xFF, 0xFF}) + bytes({1}) +
                             bytes({0, 0, 0, 0, 0, 0, 0x59, 0x40}) /* 100.0 */ + std::string("Hi\0", 3) +
                             std::string(17, '\0') + bytes({18, 0, 0, 0}) + std::string(3, '\0') +
                             std::string(17, '\0');
    ASSERT_EQ(data.size(), 2u + 2u + 87u);
    const std::string expected = kHead + bytes({static_cast<int>(data.size()), 0, 0, 0, 'W'}) + data + kTail;
    ASSERT_EQ(kHead.size(), 45u);
    const std::vector<Waypoint> in = {w};
    EXPECT_EQ(write_mapsource_waypoints(in), expected);

    std::vector<Waypoint> out;
    std::string msg;
    ASSERT_EQ(read_mapsource_waypoints(expected, out, msg), 1) << msg;
    EXPECT_EQ(out[0].id, "AB");
    EXPECT_EQ(out[0].comment, "Hi");
    EXPECT_EQ(out[0].latitude, w.latitude);
    EXPECT_EQ(out[0].longitude, w.longitude);
    EXPECT_EQ(out[0].height, 100);
    EXPECT_EQ(out[0].time, 0u);  // time and type are not kept
    EXPECT_EQ(out[0].type, 0u);
}

TEST(MapSource, TrackBytesAndRoundTrip) {
    std::vector<TrackPoint> pts(2);
    pts[0].latitude = 1000;
    pts[0].longitude = -1000;
    pts[0].gpsHeight = 1234;  // dm
    pts[0].time.seconds = 1078228800;
    pts[0].flags = kSegmentStart;
    pts[1] = pts[0];
    pts[1].flags = 0;
    pts[1].gpsHeight = -57;
    pts[1].time.seconds += 1;
    const std::string file = write_mapsource_track(pts);
    ASSERT_EQ(file.size(), 45u + 5 + 37 + 2 * 31 + 7);
    EXPECT_EQ(file.substr(45, 5), bytes({37 + 62, 0, 0, 0, 'T'}));
    EXPECT_EQ(file.substr(50, 28), std::string("Kestrum track log source   \0", 28));
    // First point: time as seconds since 1970.
    const uint32_t unix = 1078228800u + kUnixToGarminSeconds;
    EXPECT_EQ(file.substr(50 + 37 + 17, 5),
              bytes({1, static_cast<int>(unix & 0xFF), static_cast<int>((unix >> 8) & 0xFF),
                     static_cast<int>((unix >> 16) & 0xFF), static_cast<int>(unix >> 24)}));

    // Two 'T' records: one log, the second part starting a segment.
    std::string twice = file.substr(0, file.size() - 7);
    twice += file.substr(45, file.size() - 45);
    std::vector<TrackPoint> out;
    std::string msg;
    ASSERT_EQ(read_mapsource_track(twice, out, msg), 4) << msg;
    EXPECT_EQ(out[0].gpsHeight, 1230);  // whole metres
    EXPECT_EQ(out[1].gpsHeight, -50);
    EXPECT_EQ(out[1].time.seconds, pts[1].time.seconds);
    EXPECT_EQ(out[0].latitude, 1000);
    EXPECT_EQ(out[1].longitude, -1000);
    EXPECT_EQ(out[1].flags, 0u);
    EXPECT_EQ(out[2].flags, kSegmentStart);
}

// Refused only when nothing could be read, with the offset and the reason.
TEST(MapSource, RefusalsNameWhatAndWhere) {
    Waypoint w;
    w.id = "ABCDEF";
    w.comment = "comment";
    const std::vector<Waypoint> in = {w, w};
    const std::string good = write_mapsource_waypoints(in);
    struct Case {
        std::string file;
        const char* message;
    };
    std::string firstA = good;
    firstA[10] = 'A';
    std::string version99 = good;
    version99[11] = 'c';
    std::string longRecord = good;
    longRecord[45] = '\x7F';  // the first 'W' claims more than its bytes
    const Case cases[] = {
        {"MsRcx" + good.substr(5), "Not a MapSource file"},
        {firstA, "Not a MapSource file"},
        {version99, "Unsupported MapSource version"},
        {good.substr(0, 44), "File format error at 00000012h: the file is cut off in its header"},
        {good.substr(0, 60), "File format error at 0000002dh: the file is cut off"},  // inside the first 'W'
        {longRecord, "File format error at 0000002dh: a waypoint record in a layout not known"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<Waypoint> out = {w};
        std::string msg;
        EXPECT_EQ(read_mapsource_waypoints(c.file, out, msg), -1);
        EXPECT_EQ(msg, c.message);
        EXPECT_EQ(out.size(), 1u);  // untouched
    }
    // Recognised by its first bytes; a file with no waypoint says so.
    WptReadResult r;
    EXPECT_EQ(read_waypoint_text(good, {}, r), 2);
    EXPECT_EQ(r.format, WptFormat::MapSource);
    // Names of other programs become IDs by the rules.
    Waypoint named = w;
    named.id = "Start Point";
    const std::vector<Waypoint> other = {named};
    EXPECT_EQ(read_waypoint_text(write_mapsource_waypoints(other), {}, r), 1);
    EXPECT_EQ(r.waypoints[0].id, "START");
    EXPECT_EQ(read_waypoint_text(write_mapsource_track({}), {}, r), -1);
    EXPECT_EQ(r.message, "No waypoints found");
    EXPECT_EQ(r.caption, "Decoding waypoint file");
}

namespace {

std::string u32le(uint32_t v) {
    return bytes({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)});
}
std::string f64le(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return u32le(static_cast<uint32_t>(b)) + u32le(static_cast<uint32_t>(b >> 32));
}
std::string record(char type, const std::string& data) { return u32le(uint32_t(data.size())) + type + data; }
std::string file_of(char version, const std::string& records) {
    return std::string("MsRcd\0", 6) + record('D', std::string{version, '\0'}) +
           record('A', std::string("\x2E\x01SQA\0Oct 20 1999\0" "12:50:33\0", 27)) + records +
           record('V', std::string("\0\x01", 2));
}

// A 'W' record as the versions lay it out: `fixed` bytes before the
// position; `notes` (version 4 and 5) or null (version 3) at the end.
std::string wpt_record(uint32_t cls, int fixed, const char* notes, bool hasAlt = true) {
    std::string d = std::string("Ridge\0", 6) + u32le(cls) + std::string(1, '\0') + std::string(size_t(fixed), '\xFF');
    d += u32le(uint32_t(degrees_to_semicircles(46.5))) + u32le(uint32_t(degrees_to_semicircles(-7.25)));
    d += std::string(1, hasAlt ? '\1' : '\0') + f64le(1234.9) + std::string("north face\0", 11);
    d += std::string(9, '\0') + u32le(1) + u32le(0) + u32le(18) + std::string(3, '\0') + std::string(1 + 9, '\0');
    if (notes) d += std::string(6, '\0') + notes + '\0';
    else d += std::string(2, '\0');
    return record('W', d);
}

// One 'T' with two positions: the second without height and time.
std::string trk_record() {
    std::string d = std::string("ACTIVE LOG\0", 11) + '\1' + u32le(0) + u32le(2);
    auto point = [&](double lat, bool valid) {
        d += u32le(uint32_t(degrees_to_semicircles(lat))) + u32le(uint32_t(degrees_to_semicircles(8.0)));
        d += std::string(1, valid ? '\1' : '\0') + f64le(2000.5);
        d += std::string(1, valid ? '\1' : '\0') + u32le(1078228800u + kUnixToGarminSeconds);
        d += std::string(1, '\0') + f64le(0);  // depth
    };
    point(46.0, true);
    point(46.001, false);
    return record('T', d);
}

}  // namespace

// Each version's records as MapSource and gpsbabel's writer lay them out
// (version 3: a 17-byte block and 2 end bytes; 4 and 5: 22 bytes, then
// 6 bytes and the notes), hidden route points (class 8), a later version.
TEST(MapSource, EveryVersionsRecordsRead) {
    struct Case {
        char version;
        std::string wpt;
        const char* description;
        bool newer;
    } const cases[] = {
        {'d', wpt_record(0, 17, nullptr), "", false},
        {'d', wpt_record(0, 22, ""), "", false},  // MapSource 4 keeps the version of the file it opened
        {'g', wpt_record(0, 22, ""), "", false},
        {'h', wpt_record(8, 22, "route point"), "route point", false},
        {'i', wpt_record(0, 22, "Take-off\r\nwest wind only"), "Take-off  west wind only", false},
        {'i', wpt_record(0, 17, nullptr), "", false},
        {'j', wpt_record(0, 22, "x"), "x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("version ") + c.version + ", " + std::to_string(c.wpt.size()) + " bytes");
        const std::string file = file_of(c.version, c.wpt + trk_record() + record('L', std::string(30, 'm')));
        std::vector<Waypoint> w;
        std::string msg, note;
        ASSERT_EQ(read_mapsource_waypoints(file, w, msg, &note), 1) << msg;
        EXPECT_EQ(w[0].id, "Ridge");
        EXPECT_EQ(w[0].comment, "north face");
        EXPECT_EQ(w[0].description, c.description);
        EXPECT_NEAR(semicircles_to_degrees(w[0].latitude), 46.5, 1e-7);
        EXPECT_NEAR(semicircles_to_degrees(w[0].longitude), -7.25, 1e-7);
        EXPECT_EQ(w[0].height, 1234);
        EXPECT_EQ(note.find("newer") != std::string::npos, c.newer) << note;

        std::vector<TrackPoint> t;
        ASSERT_EQ(read_mapsource_track(file, t, msg, nullptr, &note), 2) << msg;
        EXPECT_EQ(t[0].gpsHeight, 20000);
        EXPECT_EQ(t[0].time.seconds, 1078228800u);
        EXPECT_EQ(t[1].gpsHeight, 0);  // flags 0: no height, no time
        EXPECT_EQ(t[1].time.seconds, 0u);
        EXPECT_NEAR(semicircles_to_degrees(t[1].latitude), 46.001, 1e-7);
    }
    // Without a height the waypoint's is 0.
    std::vector<Waypoint> w;
    std::string msg;
    ASSERT_EQ(read_mapsource_waypoints(file_of('i', wpt_record(0, 22, "", false)), w, msg), 1) << msg;
    EXPECT_EQ(w[0].height, 0);
}

// What can be read is read; what was left out is said once.
TEST(MapSource, DamageLeftOutAndSaid) {
    const std::string good = wpt_record(0, 22, "");
    std::string odd = wpt_record(0, 22, "");
    odd[0] = static_cast<char>(odd[0] + 3);
    odd += "abc";  // three bytes no layout has
    const std::string whole = file_of('i', good + odd + good + trk_record());
    const size_t oddAt = 45 + good.size();
    const size_t trackAt = oddAt + odd.size() + good.size();
    auto hex = [](size_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "%08zxh", v);
        return std::string(b);
    };
    const std::string skipped = "1 waypoint record in a layout not known left out (the first at " + hex(oddAt) + ")";
    struct Case {
        std::string file;
        int positions;
        std::string note;  // both readers say it
    } const cases[] = {
        {whole, 2, ""},
        {whole.substr(0, whole.size() - 7), 2, "the file is cut off at " + hex(whole.size() - 7) + " (no end record)"},
        // Cut inside the track: its whole first position is kept.
        {whole.substr(0, trackAt + 5 + 20 + 31 + 10), 1, "the file is cut off at " + hex(trackAt) + " inside a record"},
        {whole + "xyz", 2, "3 bytes after the end record left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        std::vector<Waypoint> w;
        std::vector<TrackPoint> t;
        std::string msg, note;
        ASSERT_EQ(read_mapsource_waypoints(c.file, w, msg, &note), 2) << msg;
        EXPECT_EQ(note, c.note.empty() ? skipped : skipped + "; " + c.note);
        ASSERT_EQ(read_mapsource_track(c.file, t, msg, nullptr, &note), c.positions) << msg;
        EXPECT_EQ(note, c.note);  // the track reader does not look into waypoints
    }
    // A later version whose records fit no known layout.
    std::vector<Waypoint> none;
    std::string msg;
    EXPECT_EQ(read_mapsource_waypoints(file_of('j', odd), none, msg), -1);
    EXPECT_EQ(msg, "Unsupported MapSource version");
    // Said where the user sees it.
    WptReadResult r;
    ASSERT_EQ(read_waypoint_text(whole, {}, r), 2);
    EXPECT_EQ(r.note, skipped);
}
