// SPDX-License-Identifier: GPL-3.0-or-later
// The download station with several ports: four simulated Flytec
// instruments on four ptys download at once beside the window's own
// download; each flight is saved under the pilot whose IDs its instrument
// holds, signed, and the window's track log gets the window's flight only.
#include "app/competition/station.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <regex>

#include "competition/station.h"
#include "protocols/flytec.h"
#include "tests/app/competition_shell.h"
#include "tests/app/qt_app.h"
#include "tests/link/test_host.h"
#include "tests/support/paths.h"
#include "tests/support/sim_instruments.h"
#include "trackfiles/igc_read.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

// Puts the pilot's ID waypoints into the instrument, as the window's offer
// after a save does.
void give_ids(const std::string& port, int32_t compId, int32_t civlId) {
    test::RecordingHost host;
    SessionRequest r;
    r.host = &host;
    r.accessType = static_cast<uint32_t>(AccessType::WriteWaypoints);
    r.protocolType = static_cast<uint32_t>(ProtocolType::Flytec);
    r.parameter = kFlytecOnlyName;
    r.portName = port;
    if (compId >= 0) r.waypoints.push_back(pilot_id_waypoint("COMPID", compId, 1000000000));
    if (civlId >= 0) r.waypoints.push_back(pilot_id_waypoint("CIVLID", civlId, 1000000000));
    ASSERT_GT(start_gps_access(std::move(r)), 0);
    ASSERT_TRUE(host.wait_ended());
    ASSERT_EQ(host.result().status, 0) << (host.errors().empty() ? "" : host.errors()[0].text);
}

TEST(StationPorts, ListsOfPortsAndTheirFamilies) {
    const std::vector<std::string> available = {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0"};
    const uint32_t iq = static_cast<uint32_t>(gps_code_of("IQCOMPEO"));
    struct Case {
        const char* text;
        std::vector<std::string> paths;  // empty: refused with `error`
        const char* error;
    };
    const Case cases[] = {
        {"", {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0"}, ""},
        {" 2 ; /dev/ttyS7 ;", {"/dev/ttyUSB1", "/dev/ttyS7"}, ""},
        {"/dev/ttyUSB0=flymaster; 3", {"/dev/ttyUSB0", "/dev/ttyACM0"}, ""},
        {"7", {}, "Station port \"7\": there is no port 7"},
        {"1;/dev/ttyUSB0", {}, "Station port \"/dev/ttyUSB0\" is named twice"},
        {"1=NOSUCH", {}, "Station port \"1=NOSUCH\": no instrument family named \"NOSUCH\""},
    };
    for (const Case& k : cases) {
        std::vector<StationPort> out;
        std::string error;
        const int rc = parse_station_ports(k.text, available, iq, out, error);
        if (k.paths.empty()) {
            EXPECT_EQ(rc, -1) << k.text;
            EXPECT_EQ(error.rfind(k.error, 0), 0u) << error;
            continue;
        }
        ASSERT_EQ(rc, 0) << k.text << ": " << error;
        std::vector<std::string> paths;
        for (const StationPort& p : out) paths.push_back(p.path);
        EXPECT_EQ(paths, k.paths) << k.text;
    }
    std::vector<StationPort> out;
    std::string error;
    ASSERT_EQ(parse_station_ports("/dev/ttyUSB0=flymaster; 3", available, iq, out, error), 0);
    EXPECT_EQ(out[0].protocolType, static_cast<uint32_t>(ProtocolType::Flymaster));
    EXPECT_EQ(out[1].protocolType, static_cast<uint32_t>(ProtocolType::Flytec));
    EXPECT_EQ(parse_station_ports("", {}, iq, out, error), -1);
    EXPECT_EQ(error, "No instrument port was found: plug the cables in, or name the ports");
}

TEST(Station, FourInstrumentsAtOnceBesideTheWindowsDownload) {
    FlytecTimings t;
    t.afterProductMs = 10, t.listEndMs = 800, t.beforeTrackMs = 10, t.trackEndMs = 1500;
    set_flytec_timings(t);
    test::TempDir tmp;

    test::CompetitionShell sh;
    sh.c.settings.CompDir = tmp.path().string();
    sh.c.settings.CompTimeStart = 0;
    sh.c.competition.pilots = {{"Ana Lima", 4001, 3, {}}, {"Bo Berg", -1, 7, {}}, {"Cy Dahl", 4003, -1, {}}};

    test::SimulatedInstruments instruments;
    ASSERT_TRUE(instruments.start("flytec", 4));
    std::string list;
    for (const std::string& p : instruments.paths()) list += p + ";";
    // Ana by both IDs, Bo by his competition ID, Cy by his CIVL ID; the
    // fourth instrument holds none.
    give_ids(instruments.path(0), 3, 4001);
    give_ids(instruments.path(1), 7, -1);
    give_ids(instruments.path(2), -1, 4003);

    std::vector<StationPort> ports;
    std::string error;
    ASSERT_EQ(parse_station_ports(list, sh.sessions->ports(), static_cast<uint32_t>(gps_code_of("IQCOMPEO")), ports,
                                  error), 0) << error;
    auto* station = new Station(sh.c, sh.sessions, &sh.c);
    station->options.kml = true;
    int idle = 0;
    station->onIdle = [&](Station&) { ++idle; };

    // The window downloads from its own port at the same time.
    sh.c.settings.PortName = sh.sessions->start_simulator("flytec", error);
    sh.front.expect_choice([](ChoiceRequest& r) {
        r.chosen = {0};
        return true;
    });
    sh.c.execute(40085);  // Read &Flytec 50xx/60xx
    ASSERT_EQ(station->start(ports), 4);
    // A Flytec's flight list ends with 800 ms of silence: all four are
    // still at work.
    EXPECT_EQ(gps_access_count(), 5u);
    ASSERT_TRUE(test::pump_until([&] { return idle == 1 && sh.c.busy == 0; }, 120000));
    EXPECT_FALSE(station->busy());

    const std::vector<StationRow> rows = station->rows();
    ASSERT_EQ(rows.size(), 4u);
    const std::regex nameForm(R"(^(.+)\.(\d{8}-\d{6})\.(\d+|\[CIVLID\])\.(\d+|\[COMPID\])\.igc$)");
    const char* names[] = {"Ana Lima", "Bo Berg", "Cy Dahl"};
    const char* civl[] = {"4001", "[CIVLID]", "4003"};
    const char* comp[] = {"3", "7", "[COMPID]"};
    for (size_t i = 0; i < 3; ++i) {
        const StationRow& r = rows[i];
        EXPECT_EQ(r.port, instruments.path(i));
        EXPECT_TRUE(r.saved) << station_row_text(r);
        EXPECT_EQ(r.instrument.rfind("6030", 0), 0u) << r.instrument;
        EXPECT_EQ(r.pilot.rfind(names[i], 0), 0u) << r.pilot;
        EXPECT_NE(r.outcome.find("File saved, signature OK; KML written"), std::string::npos) << r.outcome;
        std::smatch m;
        const std::string file = fs::path(r.igcPath).filename().string();
        ASSERT_TRUE(std::regex_match(file, m, nameForm)) << file;
        EXPECT_EQ(m[1].str(), names[i]);
        EXPECT_EQ(m[3].str(), civl[i]);
        EXPECT_EQ(m[4].str(), comp[i]);
        std::ifstream f(r.igcPath, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(f)), {});
        EXPECT_EQ(igc_verify(text), IgcVerifyResult::Passed) << r.igcPath;
        EXPECT_TRUE(fs::exists(r.kmlPath)) << r.kmlPath;
    }
    EXPECT_FALSE(rows[3].saved);
    EXPECT_EQ(rows[3].outcome.rfind("Not saved: the instrument holds no pilot IDs", 0), 0u) << rows[3].outcome;
    size_t igcFiles = 0;
    for (const auto& e : fs::directory_iterator(tmp.path())) igcFiles += e.path().extension() == ".igc";
    EXPECT_EQ(igcFiles, 3u);

    // The window holds its own flight only, and was never asked about the
    // station's.
    EXPECT_TRUE(sh.front.done());
    EXPECT_FALSE(sh.c.trackLog.empty());
    EXPECT_EQ(sh.c.trackLog.saved, 0u);

    // A port whose download ended starts again; the port the window is
    // downloading from is refused in its row and the other goes on.
    sh.c.trackLog.saved = 1;
    sh.front.expect_choice([](ChoiceRequest& r) {
        r.chosen = {0};
        return true;
    });
    sh.c.execute(40085);
    std::vector<StationPort> again = {ports[0], ports[3]};
    again[1].path = sh.c.settings.PortName;
    idle = 0;
    ASSERT_EQ(station->start(again), 1);
    ASSERT_TRUE(test::pump_until([&] { return idle == 1 && sh.c.busy == 0; }, 120000));
    EXPECT_TRUE(station->rows()[0].saved) << station_row_text(station->rows()[0]);
    EXPECT_EQ(station->rows()[1].outcome, "Not started: Port/USB is being used");

    sh.c.hooks.waitSessionEnd(sh.c, 3000);
    set_flytec_timings(FlytecTimings{});
}

}  // namespace
}  // namespace kestrum
