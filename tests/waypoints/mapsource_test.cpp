// SPDX-License-Identifier: GPL-3.0-or-later
// MapSource files: the bytes the writers produce, checked against the
// layout; round trips; the readers' refusals with the offset they reached.
#include <gtest/gtest.h>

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
    std::string version106 = good;
    version106[11] = 'j';
    std::string longRecord = good;
    longRecord[45] = '\x7F';  // the first 'W' claims more than its bytes
    const Case cases[] = {
        {"MsRcx" + good.substr(5), "Not a MapSource file"},
        {firstA, "Not a MapSource file"},
        {version106, "Unsupported MapSource version"},
        {good.substr(0, 60), "File format error at 00000032h"},  // cut inside the first 'W'
        {good.substr(0, good.size() - 7), "File format error at "},  // no 'V'
        {good + "x", "File format error at "},                         // bytes after 'V'
        {longRecord, "File format error at "},
    };
    for (const Case& c : cases) {
        std::vector<Waypoint> out = {w};
        std::string msg;
        EXPECT_EQ(read_mapsource_waypoints(c.file, out, msg), -1);
        EXPECT_EQ(msg.substr(0, std::strlen(c.message)), c.message);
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
