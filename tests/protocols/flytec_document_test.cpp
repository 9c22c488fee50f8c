// SPDX-License-Identifier: GPL-3.0-or-later
// Golden replays of the maker's interface definition for the Flytec
// 5020/5030 and Bräuniger Compeo/Competino (protocol-refs/
// Interface_definition_061008, pages as printed there): every reply it
// prints for a request Kestrum sends, byte for byte, decoded by the client's
// own decoders and served by the simulated instrument in a session; and the
// requests it prints for what Kestrum sends, compared with what goes out.
//
// The text extraction collapses runs of blanks; the 17-character names are
// padded back to 17, and the printed checksums prove each padding right.
// Where the page prints "*ZZ" the checksum is computed here (marked).
// Replies to requests Kestrum never sends (the extended waypoint list,
// routes, competition route, CTR information, memory dump) are not replayed.
#include <gtest/gtest.h>

#include <any>
#include <cstdio>
#include <string>
#include <vector>

#include "airspace/ctr.h"
#include "protocols/flytec.h"
#include "protocols/modules.h"
#include "sim/flytec_sim.h"
#include "tests/protocols/flytec_fixture.h"

namespace kestrum {
namespace {

constexpr uint32_t kReadWaypoints = 0, kReadTrack = 1, kWriteWaypoints = 3, kWriteCtr = 7, kReadCtr = 8;

// "$" + body + "*HH" for the pages that print "*ZZ".
std::string with_checksum(const std::string& body) {
    char cs[4];
    std::snprintf(cs, sizeof cs, "%02X", sim::Harness::nmea_checksum(body));
    return "$" + body + "*" + cs;
}

// Page 4 (the same answer on pages 11, 15-16, 30 and 41): the product
// answer, pilot name blank-padded to 17; the page prints "*ZZ" (computed: 64).
const std::string kProductAnswer = "$PBRSNP,5030,JIMI HENDRIX     ,01001,2.00*64";

// Page 5: the waypoint list.
const std::vector<std::string> kWaypointList = {
    "$PBRWPS,4743.564,N,01121.571,E,URT062,Urthaler Hof     ,0620*03",
    "$PBRWPS,4754.426,N,01110.212,E,PAE058,Paehl            ,0580*35",
    "$PBRWPS,4736.338,N,01104.378,E,OBE083,Oberammergau     ,0830*62",
    "$PBRWPS,4548.429,N,01147.065,E,BAS018,Bassano          ,0180*22",
    "$PBRWPS,4726.020,N,01053.042,E,DAN234,Daniel           ,2340*77",
    "$PBRWPS,4549.637,N,01146.259,E,PUP085,PUPPULO          ,0853*34",
    "$PBRWPS,4548.571,N,01145.714,E,DEL017,DELLA-MENA       ,0176*3F",
};

// Pages 24-25: the CTR list, three airspaces and the closing acknowledge.
const std::vector<std::vector<std::string>> kCtrList = {
    {"$PBRCTR,008,000,Kreisbogen       ,3440*09", "$PBRCTR,008,001,Remark Kreisbogen*05",
     "$PBRCTR,008,002,P,4710.001,N,01104.700,E*48", "$PBRCTR,008,003,P,4711.002,N,01055.600,E*4F",
     "$PBRCTR,008,004,X,4712.003,N,01100.500,E*40", "$PBRCTR,008,005,T,4703.004,N,01110.400,E,+*4D",
     "$PBRCTR,008,006,Z,4714.005,N,01148.300,E,+*4D", "$PBRCTR,008,007,P,4710.002,N,01104.704,E*4A"},
    {"$PBRCTR,003,000,Kreis            ,3440*43", "$PBRCTR,003,001,Remark Kreis     *4F",
     "$PBRCTR,003,002,C,4710.001,N,01104.700,E,12345*4D"},
    {"$PBRCTR,009,000,Engadin          ,1234*46", "$PBRCTR,009,001,abcdefghijklmnopq*40",
     "$PBRCTR,009,002,P,4710.001,N,01104.700,E*49", "$PBRCTR,009,003,P,4711.002,N,01055.600,E*4E",
     "$PBRCTR,009,004,P,4712.003,N,01100.500,E*49", "$PBRCTR,009,005,P,4703.004,N,01110.400,E*4F",
     "$PBRCTR,009,006,P,4714.005,N,01148.300,E*41", "$PBRCTR,009,007,P,4725.006,N,01144.200,E*4C",
     "$PBRCTR,009,008,P,4716.007,N,01113.103,E*40"},
};
const std::string kCtrListEnd = "$PBRANS,1*01";

// Pages 20-21: the answer to a track request, an IGC file, as printed; the
// page elides fixes between the 23rd B record and the G records ("....").
const char* const kTrack =
    "AFLY00245NO:01\r\n"
    "HFDTE230202\r\n"
    "HFFXA100\r\n"
    "HFPLTPILOT:Herbert L.\r\n"
    "HFGTYGLIDERTYPE:ATOS-C\r\n"
    "HFGIDGLIDERID:D-NABC\r\n"
    "HFDTM100GPSDATUM:WGS84\r\n"
    "HFGPSGPS:FURUNO_GN-79L\r\n"
    "HFRFWFIRMWAREVERSION:0.01\r\n"
    "HFRHWHARDWAREVERSION:1.00\r\n"
    "HFFTYFRTYPE:FLYTEC,5030 / Compeo\r\n"
    "I013638TAS\r\n"
    "B1303104549457N01146295EA0085400879048\r\n"
    "B1303154549439N01146336EA0086100877040\r\n"
    "B1303204549417N01146372EA0085700877036\r\n"
    "B1303254549400N01146418EA0086200876054\r\n"
    "B1303304549407N01146468EA0086700877046\r\n"
    "B1303354549446N01146468EA0087100879042\r\n"
    "B1303404549447N01146412EA0087600881050\r\n"
    "B1303454549412N01146415EA0088200882046\r\n"
    "B1303504549416N01146463EA0088600883044\r\n"
    "B1303554549453N01146472EA0089400886038\r\n"
    "B1304004549475N01146423EA0089800890044\r\n"
    "B1304054549471N01146367EA0090100895042\r\n"
    "B1304104549446N01146336EA0090100902040\r\n"
    "B1304154549414N01146355EA0090100911044\r\n"
    "B1304204549407N01146412EA0090200918048\r\n"
    "B1304254549443N01146427EA0090400922044\r\n"
    "B1304304549441N01146380EA0091000923042\r\n"
    "B1304354549407N01146381EA0090700923050\r\n"
    "B1304404549410N01146430EA0090500924046\r\n"
    "B1304454549444N01146408EA0090900924044\r\n"
    "B1304504549433N01146361EA0090400924044\r\n"
    "B1304554549398N01146349EA0091000923044\r\n"
    "GBB66E7B044E4CD98554FDAA04DA0802D\r\n"
    "G263D1F65D25FDDE22B10CC5EE0BA7EA8\r\n"
    "G83A27570777B3093006BE2F901A80858\r\n"
    "G201D8AC134412BA90078000000009429\r\n";

// Page 9: waypoints in native notation as the PC sends them; "*ZZ" on the
// page (computed).
const std::vector<std::string> kWaypointUploads = {
    with_checksum("PBRWPR,4743.564,N,01121.571,E,,Urthaler Hof     ,0620"),
    with_checksum("PBRWPR,4754.426,N,01110.212,E,,Paehl            ,0580"),
    with_checksum("PBRWPR,4736.338,N,01104.378,E,,Oberammergau     ,0830"),
};

// Page 28: the arc airspace as the PC sends it. The page says "checksum not
// valid!" and prints *74, *1B, ... there: only the bodies are compared.
const std::vector<std::string> kCtrUploadBodies = {
    "PBRCTRW,008,000,Kreisbogen       ,3440",        "PBRCTRW,008,001,Remark Kreisbogen",
    "PBRCTRW,008,002,P,4710.001,N,01104.700,E",      "PBRCTRW,008,003,P,4711.002,N,01055.600,E",
    "PBRCTRW,008,004,X,4712.003,N,01100.500,E",      "PBRCTRW,008,005,T,4703.004,N,01110.400,E,+",
    "PBRCTRW,008,006,Z,4714.005,N,01148.300,E,+",    "PBRCTRW,008,007,P,4710.002,N,01104.704,E",
};

// The body of "$body*HH" (the simulator's stored form).
std::string body_of(const std::string& sentence) { return sentence.substr(1, sentence.rfind('*') - 1); }

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

// The three airspaces as the document's list means them.
void expect_document_airspaces(const CtrList& got) {
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].name, "Kreisbogen");
    EXPECT_EQ(got[0].warningDistance, 3440);
    ASSERT_EQ(got[0].segments.size(), 4u);  // point, point, arc (centre, start, end), point
    const CtrSegment& arc = got[0].segments[2];
    EXPECT_EQ(arc.kind, kCtrArcPoints);
    EXPECT_EQ(arc.direction, '+');
    EXPECT_NEAR(arc.latitude, 47 + 12.003 / 60, 1e-9);
    EXPECT_NEAR(arc.lon1, 11 + 10.400 / 60, 1e-9);
    EXPECT_NEAR(arc.lat2, 47 + 14.005 / 60, 1e-9);
    EXPECT_EQ(got[1].name, "Kreis");
    ASSERT_EQ(got[1].segments.size(), 1u);
    EXPECT_EQ(got[1].segments[0].kind, kCtrCircle);
    EXPECT_EQ(got[1].segments[0].radius, 12345);
    EXPECT_EQ(got[2].name, "Engadin");
    EXPECT_EQ(got[2].warningDistance, 1234);
    ASSERT_EQ(got[2].segments.size(), 7u);
    EXPECT_NEAR(got[2].segments[6].longitude, 11 + 13.103 / 60, 1e-9);
}

TEST(FlytecDocument, RepliesDecode) {
    std::vector<Waypoint> wpts;
    ASSERT_EQ(flytec_decode_waypoints(joined(kWaypointList), 0, wpts), 0);
    ASSERT_EQ(wpts.size(), kWaypointList.size());
    EXPECT_EQ(wpts[0].id, "URT062");
    EXPECT_EQ(wpts[0].comment, "URTHALER HOF");
    EXPECT_EQ(wpts[4].height, 2340);
    EXPECT_EQ(wpts[5].height, 853);  // the altitude field, not the ID's rounded 850
    EXPECT_NEAR(semicircles_to_degrees(wpts[6].latitude), 45 + 48.571 / 60, 1e-7);
    EXPECT_NEAR(semicircles_to_degrees(wpts[3].longitude), 11 + 47.065 / 60, 1e-7);

    FlytecCtrListDecoder ctr;
    for (const auto& airspace : kCtrList)
        for (size_t i = 0; i < airspace.size(); ++i)
            ASSERT_EQ(ctr.feed(airspace[i].substr(0, airspace[i].rfind('*'))), i + 1 == airspace.size() ? 2 : 0)
                << airspace[i];
    ASSERT_EQ(ctr.feed(kCtrListEnd.substr(0, kCtrListEnd.rfind('*'))), 1);
    expect_document_airspaces(ctr.list());
}

class FlytecDocumentSession : public test::FlytecSessionTest {
protected:
    // The instrument of the document: a 5030 of JIMI HENDRIX, serial 01001,
    // firmware 2.00, holding the page-5 waypoints, the page-24 airspaces and
    // the page-20 flight.
    static sim::FlytecSimConfig document_unit() {
        sim::FlytecSimConfig c;
        c.model = "5030";
        c.pilot = "JIMI HENDRIX";
        c.serial = "01001";
        c.version = "2.00";
        for (const std::string& w : kWaypointList) c.waypoints.push_back(body_of(w));
        c.airspaces.clear();
        for (const auto& a : kCtrList) {
            c.airspaces.emplace_back();
            for (const std::string& s : a) c.airspaces.back().push_back(body_of(s));
        }
        c.flights = {kTrack};
        c.fileHeader = true;  // the page's file as it is (its header names serial 00245, firmware 0.01)
        return c;
    }
    SessionResult& run(uint32_t access, const std::function<void(SessionRequest&)>& tweak = {}) {
        SessionRequest r = request(access, static_cast<uint32_t>(ProtocolType::Flytec));
        if (tweak) tweak(r);
        return test::InstrumentTest::run(std::move(r));
    }
};

TEST_F(FlytecDocumentSession, ServedBySimulator) {
    const sim::FlytecSimConfig unit = document_unit();
    // What the simulator sends is the page's bytes: its sentences are the
    // stored bodies with their checksums, CR LF.
    for (size_t i = 0; i < kWaypointList.size(); ++i)
        EXPECT_EQ(sim::Harness::nmea_sentence(unit.waypoints[i]), kWaypointList[i] + "\r\n");
    EXPECT_EQ(sim::Harness::nmea_sentence(unit.airspaces[2][1]), kCtrList[2][1] + "\r\n");
    EXPECT_EQ(sim::Harness::nmea_sentence("PBRSNP,5030," + std::string("JIMI HENDRIX     ") + ",01001,2.00"),
              kProductAnswer + "\r\n");
    serve(std::make_shared<sim::FlytecSim>(unit), sim::install_flytec_sim);

    choose_rows({0});
    SessionResult& t = run(kReadTrack);
    ASSERT_EQ(t.status, 0) << last_error();
    EXPECT_EQ(t.track.productText, "5030 SN01001 SW2.00");
    EXPECT_EQ(t.track.productLine, t.track.manufacturerText + ": JIMI HENDRIX");
    EXPECT_EQ(t.track.rawIgcLog.text, kTrack);  // kept exactly as it came
    ASSERT_EQ(t.track.points.size(), 22u);
    EXPECT_EQ(t.track.points[0].pressureHeight, 854);
    EXPECT_EQ(t.track.points[0].gpsHeight, 8790);  // decimetres
    const CalendarTime c = garmin_time_to_calendar(t.track.points[21].time);
    EXPECT_EQ(c.year * 10000 + c.month * 100 + c.day, 20020223);
    EXPECT_EQ(c.hour * 10000 + c.minute * 100 + c.second, 130455);

    SessionResult& w = run(kReadWaypoints);
    ASSERT_EQ(w.status, 0) << last_error();
    ASSERT_EQ(w.waypoints.size(), kWaypointList.size());
    EXPECT_EQ(w.waypoints[1].id, "PAE058");

    SessionResult& a = run(kReadCtr);
    ASSERT_EQ(a.status, 0) << last_error();
    const CtrList* got = std::any_cast<CtrList>(&a.extra);
    ASSERT_NE(got, nullptr);
    expect_document_airspaces(*got);
}

// Uploads go out as the pages print them.
TEST_F(FlytecDocumentSession, UploadsAsPrinted) {
    auto unit = document_unit();
    unit.waypoints.clear();
    unit.airspaces.clear();
    auto instrument = serve(std::make_shared<sim::FlytecSim>(unit), sim::install_flytec_sim);

    // Page 9's waypoints, given as their page-5 list reads them, names in
    // the page's own case.
    std::vector<Waypoint> wpts;
    ASSERT_EQ(flytec_decode_waypoints(joined(kWaypointList), 0, wpts), 0);
    wpts.resize(3);
    for (auto [w, name] : {std::pair{&wpts[0], "Urthaler Hof"}, {&wpts[1], "Paehl"}, {&wpts[2], "Oberammergau"}})
        w->comment = name;
    SessionResult& up = run(kWriteWaypoints, [&](SessionRequest& q) {
        q.waypoints = wpts;
        q.parameter = kFlytecOnlyName;
    });
    ASSERT_EQ(up.status, 0) << last_error();
    ASSERT_TRUE(h().wait_for_requests(4, 2000));  // the product request and three waypoints
    std::string sent = h().received();
    for (const std::string& s : kWaypointUploads) EXPECT_NE(sent.find(s + "\r\n"), std::string::npos) << s;
    EXPECT_EQ(instrument->waypoints().size(), 3u);
    h().clear_record();

    // Page 28's arc airspace, given as the page-24 list reads it.
    FlytecCtrListDecoder ctr;
    for (const std::string& s : kCtrList[0]) ctr.feed(s.substr(0, s.rfind('*')));
    ctr.feed("$PBRANS,1");
    ASSERT_EQ(ctr.list().size(), 1u);
    SessionResult& cu = run(kWriteCtr, [&](SessionRequest& q) { q.extra = ctr.list(); });
    ASSERT_EQ(cu.status, 0) << last_error();
    sent = h().received();
    for (const std::string& b : kCtrUploadBodies)
        EXPECT_NE(sent.find(with_checksum(b) + "\r\n"), std::string::npos) << b;
    ASSERT_EQ(instrument->airspaces().size(), 1u);
    EXPECT_EQ(instrument->airspaces()[0][0], body_of(kCtrList[0][0]));
}

// The header the simulated unit writes is the page-20 example's, given that
// unit's serial, pilot, glider and firmware.
TEST(FlytecDocument, SimulatorWritesTheUnitsOwnHeader) {
    sim::FlytecSimConfig c;
    c.model = "5030";
    c.serial = "00245";
    c.pilot = "Herbert L.";
    c.gliderType = "ATOS-C";
    c.gliderId = "D-NABC";
    c.version = "0.01";
    // Another instrument's file: its A and H records give way; date, fixes
    // and G records stay.
    std::string other = kTrack;
    other.replace(0, other.find("I013638TAS"), "AXSR\r\nHFDTEDATE:230202,01\r\nHFPLTPILOT:Someone Else\r\n");
    c.flights = {other};
    const std::string sent = sim::flytec_sim_flight(c, 0);
    std::string want = kTrack;
    want.replace(want.find("HFDTE230202"), 11, "HFDTEDATE:230202,01");  // the file's date line, in its form
    EXPECT_EQ(sent, want);
    c.model = "COMPEO";
    EXPECT_NE(sim::flytec_sim_flight(c, 0).find("HFFTYFRTYPE:FLYTEC,5030 / Compeo\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kestrum
