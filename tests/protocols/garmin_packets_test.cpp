// SPDX-License-Identifier: GPL-3.0-or-later
// Garmin frames, capabilities and data types, without a line.
#include "protocols/garmin_packets.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kestrum {
namespace {

// Builds a byte string from ints so that zero bytes and values above 127 can be written directly;
// each value is truncated to a char.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

// Views the string's bytes as unsigned without copying, so the string must outlive the span; every
// call here passes a temporary that lives until the end of the full expression.
std::span<const uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Feeds `wire` and returns the packets it gave.
std::vector<GarminPacket> decode(const std::string& wire, GarminDecoder& d) {
    std::vector<GarminPacket> out;
    // Bytes go in one at a time, and packet() is read as soon as feed reports a finished frame,
    // before the next byte can change the decoder's state.
    for (char c : wire)
        if (d.feed(static_cast<uint8_t>(c))) out.push_back(d.packet());
    return out;
}

// Builds a packet without going through the decoder; the size is cast to uint8_t, so data must fit
// both that byte and p.data.
GarminPacket packet(uint8_t id, const std::string& data) {
    GarminPacket p;
    p.id = id;
    p.size = static_cast<uint8_t>(data.size());
    std::memcpy(p.data.data(), data.data(), data.size());
    return p;
}

// Writes the float in host byte order at offset `at`; the string must already hold at least at+4
// bytes.
void put_float(std::string& d, size_t at, float f) { std::memcpy(&d[at], &f, 4); }

TEST(GarminFrame, StuffingAndChecksum) {
    // A DLE in the data goes out twice and counts once in the sum; the
    // packet ID 0x10 would be ambiguous, so IDs are never doubled.
    EXPECT_EQ(garmin_frame(kPidAck, span_of(bytes({0xFE, 0}))), bytes({0x10, 6, 2, 0xFE, 0, 0xFA, 0x10, 3}));
    EXPECT_EQ(garmin_frame(kPidRecords, span_of(bytes({0x10, 0}))),
              bytes({0x10, 27, 2, 0x10, 0x10, 0, 0xD3, 0x10, 3}));
    // Size 16 and a checksum of 0x10 are doubled too.
    const std::string sixteen(16, '\x01');
    const std::string f = garmin_frame(0x20, span_of(sixteen));
    // With 16 data bytes, the size byte equals DLE and appears as 0x10 0x10 right after the ID.
    EXPECT_EQ(f.substr(0, 4), bytes({0x10, 0x20, 0x10, 0x10}));

    GarminDecoder d;
    // Both frames are fed as one stream, so the decoder has to finish the first frame and resync
    // onto the second.
    const auto got = decode(f + garmin_frame(kPidRecords, span_of(bytes({0x10, 0}))), d);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size, 16);
    EXPECT_EQ(got[1].id, kPidRecords);
    EXPECT_EQ(got[1].data[0], 0x10);
}

TEST(GarminFrame, DamagedFramesAreDroppedAndTheNextOneSurvives) {
    const std::string good = garmin_frame(kPidWptData, span_of(bytes({1, 2, 3})));
    std::string badSum = good;
    // In this frame, no byte before the checksum is stuffed: DLE, ID, size 3 and data 1, 2, 3 fill
    // indices 0 to 5, so index 6 is the checksum, and flipping its low bit makes it wrong.
    badSum[6] ^= 1;
    struct Case {
        const char* what;
        std::string wire;
    };
    const Case cases[] = {
        {"wrong checksum", badSum + good},
        {"junk before", bytes({0x03, 0x55, 0x10, 0x03}) + good},
        {"stray DLE inside the data", bytes({0x10, 35, 3, 1, 0x10, 7}) + good},
        {"cut short, next frame follows", bytes({0x10, 35, 9, 1, 2}) + good},
        {"trailer missing", good.substr(0, good.size() - 2) + good},
        {"wrong length (size says more)", bytes({0x10, 35, 5, 1, 2, 3, 0xF7, 0x10, 3}) + good},
    };
    for (const Case& c : cases) {
        GarminDecoder d;
        const auto got = decode(c.wire, d);
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].id, kPidWptData) << c.what;
        EXPECT_EQ(got[0].size, 3) << c.what;
        // Junk in front of a frame may be skipped without being counted as a dropped frame, so
        // only that case is let off the dropped() check.
        EXPECT_GE(d.dropped() + (c.what == std::string("junk before") ? 1u : 0u), 1u) << c.what;
    }
}

TEST(GarminCapabilities, ProtocolArrayBuiltinTableAndCheck) {
    GarminCapabilities c;
    // Entries are triples of tag, low byte and high byte. For example, 'A', 0x2D, 1 is A301, 'D',
    // 0x36, 1 is D310, 'A', 0x58, 2 is A600 and 'D', 1, 2 is D513.
    const std::string array = bytes({'P', 0, 0, 'L', 1, 0, 'A', 10, 0, 'A', 100, 0, 'D', 99, 0, 'D', 108, 0,
                                      'A', 201, 0, 'D', 202, 0, 'D', 108, 0, 'D', 210, 0, 'A', 0x2D, 1, 'D',
                                      0x36, 1, 'D', 0x2D, 1, 'A', 0x58, 2, 'D', 1, 2});
    ASSERT_EQ(garmin_parse_protocol_array(span_of(array), c), 0);
    EXPECT_EQ(c.link, 1);
    EXPECT_EQ(c.command, 10);
    EXPECT_EQ(c.wptType, 108);  // D99 is skipped
    EXPECT_EQ(c.rteHeader, 202);
    EXPECT_EQ(c.rteLinkType, 210);
    EXPECT_EQ(c.trkProtocol, 301);
    EXPECT_EQ(c.trkHeader, 310);
    EXPECT_EQ(c.trkType, 301);
    EXPECT_EQ(c.almType, 0);  // the D513 of an unknown A600 is skipped
    EXPECT_EQ(garmin_check_capabilities(c), "");
    // An unknown tag letter makes the whole array fail with -1.
    EXPECT_EQ(garmin_parse_protocol_array(span_of(bytes({'L', 1, 0, 'X', 1, 0})), c), -1);

    // Product 29 changed its waypoint type at software 4.00.
    ASSERT_TRUE(garmin_builtin_capabilities(29, 399, c));
    EXPECT_EQ(c.wptType, 101);
    ASSERT_TRUE(garmin_builtin_capabilities(29, 400, c));
    EXPECT_EQ(c.wptType, 102);
    EXPECT_EQ(c.trkProtocol, 300);
    ASSERT_TRUE(garmin_builtin_capabilities(7, 100, c));
    EXPECT_EQ(c.trkProtocol, 0);  // passes; the track download says what is missing
    EXPECT_EQ(garmin_check_capabilities(c), "");
    // A product that is missing from the built-in table returns false.
    EXPECT_FALSE(garmin_builtin_capabilities(693, 330, c));

    struct Refusal {
        GarminCapabilities c;
        const char* message;
    };
    GarminCapabilities ok{};
    ok.link = 1, ok.command = 10, ok.wptProtocol = 100, ok.wptType = 108, ok.trkProtocol = 301, ok.trkType = 301;
    // Copies the accepted set and changes one field, so each refusal below is caused by that field
    // alone.
    auto with = [ok](auto f) {
        GarminCapabilities x = ok;
        f(x);
        return x;
    };
    // Track protocol 303 and track type 305 both lead to the same E185 message.
    const Refusal refusals[] = {
        {with([](auto& x) { x.link = 2; }), "E180 Unsupported link protocol"},
        {with([](auto& x) { x.command = 11; }), "E181 Unsupported device command protocol"},
        {with([](auto& x) { x.wptProtocol = 101; }), "E182 Unsupported waypoint transfer protocol"},
        {with([](auto& x) { x.wptType = 105; }), "E183 Unsupported waypoint data type"},
        {with([](auto& x) { x.trkProtocol = 303; }), "E185 Unsupported track log data type"},
        {with([](auto& x) { x.trkType = 305; }), "E185 Unsupported track log data type"},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(garmin_check_capabilities(r.c), r.message);
}

TEST(GarminDataTypes, WaypointsFromPackets) {
    // D108: ident and comment strings, float altitude, airport symbol.
    std::string d108(48, '\0');
    d108[4] = 0, d108[5] = 0x40;  // symbol 16384
    const int32_t lat = 0x12345678, lon = -0x1234567;
    std::memcpy(&d108[24], &lat, 4);
    std::memcpy(&d108[28], &lon, 4);
    // "launch1" is expected back as "LAUNCH", cut to six characters and upper-cased. The comment's
    // trailing blanks are expected to be trimmed.
    d108 += std::string("launch1") + '\0' + "north slope  " + '\0';
    struct Case {
        float alt;
        int32_t height;
    };
    // Altitude cases: 1.0e25 and 20001 both give height 0, -12.5 gives -13 and 620.4 gives 620.
    for (const Case& c : {Case{1.0e25f, 0}, Case{-12.5f, -13}, Case{620.4f, 620}, Case{20001.0f, 0}}) {
        std::string d = d108;
        put_float(d, 32, c.alt);
        Waypoint w;
        ASSERT_EQ(garmin_waypoint_from_packet(packet(kPidWptData, d), 108, 1234, w), 0);
        EXPECT_EQ(w.height, c.height) << c.alt;
        EXPECT_EQ(w.id, "LAUNCH");
        EXPECT_EQ(w.comment, "NORTH SLOPE");
        EXPECT_EQ(w.latitude, lat);
        EXPECT_EQ(w.longitude, lon);
        EXPECT_EQ(w.type, kWaypointAirfield);
        EXPECT_EQ(w.time, 1234u);
    }
    Waypoint w;
    // One byte short of the 48-byte fixed part is rejected with -1, and so is a packet with the
    // wrong ID on the next line.
    EXPECT_EQ(garmin_waypoint_from_packet(packet(kPidWptData, d108.substr(0, 47)), 108, 0, w), -1);
    EXPECT_EQ(garmin_waypoint_from_packet(packet(kPidTrkData, d108), 108, 0, w), -1);
    // D109/D110 need their type byte and attribute.
    std::string d109 = garmin_waypoint_to_packet(Waypoint{1, 2, 3, "A", "B"}, 109);
    ASSERT_EQ(garmin_waypoint_from_packet(packet(kPidWptData, d109), 109, 0, w), 0);
    // Overwriting the byte at offset 3 of a D109 record gives -2, which is a different result from
    // the -1 for a bad size or ID.
    d109[3] = 0x60;
    EXPECT_EQ(garmin_waypoint_from_packet(packet(kPidWptData, d109), 109, 0, w), -2);
    // D110 brings its own time.
    Waypoint timed{1, 2, 3, "T", "C", 987654};
    // The timestamp passed in (5) is ignored because a D110 record carries its own time.
    ASSERT_EQ(garmin_waypoint_from_packet(packet(kPidWptData, garmin_waypoint_to_packet(timed, 110)), 110, 5, w), 0);
    EXPECT_EQ(w.time, 987654u);
}

TEST(GarminDataTypes, WaypointRoundTripEveryTypeAndCharacterRules) {
    const Waypoint src{degrees_to_semicircles(46.5), degrees_to_semicircles(-7.25), 1234, "ab-1", "Hill top", 0,
                       kWaypointAirfield};
    const uint16_t types[] = {100, 101, 102, 103, 104, 107, 108, 109, 110, 150, 151, 152, 154, 155};
    for (uint16_t t : types) {
        const std::string d = garmin_waypoint_to_packet(src, t);
        ASSERT_FALSE(d.empty()) << t;
        Waypoint back;
        ASSERT_EQ(garmin_waypoint_from_packet(packet(kPidWptData, d), t, 0, back), 0) << t;
        EXPECT_EQ(back.latitude, src.latitude) << t;
        EXPECT_EQ(back.longitude, src.longitude) << t;
        EXPECT_EQ(back.id, "AB-1") << t;
        EXPECT_EQ(back.comment, "HILL TOP") << t;
        // This evaluates to true for exactly the types 108 and above, the ones expected to keep
        // the height.
        const bool hasHeight = t >= 108 && t != 150 ? true : t >= 150;
        EXPECT_EQ(back.height, hasHeight ? 1234 : 0) << t;
        // Only types 102, 104, 108 to 110, 154 and 155 are expected to carry the airfield symbol;
        // all others come back as kWaypointPoint.
        const bool hasSymbol = t == 102 || t == 104 || t >= 154 || (t >= 108 && t <= 110);
        EXPECT_EQ(back.type, hasSymbol ? kWaypointAirfield : kWaypointPoint) << t;
    }
    // An umlaut and a full stop: "-" in the fixed comment (blank-padded to
    // 40), blanks in the zero-terminated one.
    const Waypoint odd{0, 0, 0, "Z\xC3\xBC.", "M\xFC" "nchen.", 0, 0};
    const std::string d103 = garmin_waypoint_to_packet(odd, 103);
    // A D103 record is 60 bytes, with a blank-padded ident of 6 bytes and a 40-byte comment
    // starting at offset 18. Of the ident "Zü.", only "Z" is expected to remain.
    ASSERT_EQ(d103.size(), 60u);
    EXPECT_EQ(d103.substr(0, 6), "Z     ");
    EXPECT_EQ(d103.substr(18, 40), "M-NCHEN-" + std::string(32, ' '));
    const std::string d108 = garmin_waypoint_to_packet(odd, 108);
    EXPECT_EQ(d108.substr(48), std::string("Z") + '\0' + "M NCHEN " + '\0' + std::string(4, '\0'));
    // An unsupported type such as 105 produces an empty string, not a record.
    EXPECT_EQ(garmin_waypoint_to_packet(odd, 105), "");
}

TEST(GarminDataTypes, TrackPoints) {
    // D301 layout as used here: latitude at 0, longitude at 4, time at 8, altitude float at 12,
    // depth float at 16 and the new-track byte at 20.
    std::string d301(21, '\0');
    const int32_t lat = -0x20000000, lon = 0x30000000;
    const uint32_t time = 0x2A000000;
    std::memcpy(&d301[0], &lat, 4);
    std::memcpy(&d301[4], &lon, 4);
    std::memcpy(&d301[8], &time, 4);
    d301[20] = 1;
    struct Case {
        float alt;
        int32_t gpsHeightDm;
    };
    // Altitude is expected in decimetres, so 1523.26 m becomes 15233, -0.04 m rounds to 0, and
    // 1.0e25 gives 0.
    for (const Case& c : {Case{-0.04f, 0}, Case{1.0e25f, 0}, Case{1523.26f, 15233}, Case{-12.5f, -124}}) {
        std::string d = d301;
        put_float(d, 12, c.alt);
        put_float(d, 16, 3.5f);
        TrackPoint t;
        ASSERT_EQ(garmin_trackpoint_from_packet(packet(kPidTrkData, d), 301, t), 0);
        EXPECT_EQ(t.gpsHeight, c.gpsHeightDm) << c.alt;
        EXPECT_EQ(t.latitude, lat);
        EXPECT_EQ(t.longitude, lon);
        EXPECT_EQ(t.time.seconds, time);
        EXPECT_EQ(t.flags & kSegmentStart, kSegmentStart);
        EXPECT_FLOAT_EQ(t.depth, 3.5f);
        EXPECT_EQ(t.pressureHeight, 0);
    }
    TrackPoint t;
    std::string noTime = d301;
    // A time of 0xFFFFFFFF is expected to come back as 0 seconds.
    std::memset(&noTime[8], 0xFF, 4);
    ASSERT_EQ(garmin_trackpoint_from_packet(packet(kPidTrkData, noTime), 301, t), 0);
    EXPECT_EQ(t.time.seconds, 0u);
    EXPECT_EQ(garmin_trackpoint_from_packet(packet(kPidTrkData, d301.substr(0, 20)), 301, t), -1);
    // D300 accepts 13 bytes, which leave no room for an altitude, so gpsHeight stays 0.
    ASSERT_EQ(garmin_trackpoint_from_packet(packet(kPidTrkData, d301.substr(0, 13)), 300, t), 0);
    EXPECT_EQ(t.gpsHeight, 0);
    // D303/D304 have no new-track byte.
    ASSERT_EQ(garmin_trackpoint_from_packet(packet(kPidTrkData, d301 + "xx"), 304, t), 0);
    EXPECT_EQ(t.flags, 0u);

    const Waypoint w{lat, lon, 99, "X", "", 5};
    EXPECT_EQ(garmin_upload_trackpoint(w, 300).size(), 13u);
    EXPECT_EQ(garmin_upload_trackpoint(w, 301).size(), 21u);
    const std::string up = garmin_upload_trackpoint(w, 302);
    ASSERT_EQ(up.size(), 25u);
    EXPECT_EQ(up.substr(0, 8), d301.substr(0, 8));
    // Although the waypoint has height 99 and time 5, everything after latitude and longitude in
    // the 25-byte D302 upload is expected to be zero.
    EXPECT_EQ(up.substr(8), std::string(17, '\0'));
    // The explicit length of 8 is needed because the literal holds embedded zero bytes, which
    // would otherwise end the string early.
    EXPECT_EQ(garmin_track_header("CTR A"), std::string("\x01\0CTR A\0", 8));
}

}  // namespace
}  // namespace kestrum
