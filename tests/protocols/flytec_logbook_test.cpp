// SPDX-License-Identifier: GPL-3.0-or-later
// The logbook download of all tracks against the Flytec simulator holding
// several flights: one trip folder per flight of 10 or more positions, each
// with statistics, optimisation and a verified hash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "protocols/flytec.h"
#include "protocols/modules.h"
#include "sim/flytec_sim.h"
#include "tests/protocols/flytec_fixture.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "trackfiles/kml_read.h"
#include "trackfiles/kml_write.h"

namespace kestrum {
namespace {

using test::InstrumentTest;

class FlytecLogbook : public test::FlytecSessionTest {
protected:
    SessionResult& run(std::vector<int> rows) {
        choose_rows(std::move(rows));
        SessionRequest r = request(static_cast<uint32_t>(AccessType::ReadTrackLog),
                                   static_cast<uint32_t>(ProtocolType::FlytecAllTracks));
        FlytecLogbookRequest req;
        req.kml.versionNumber = 10;
        r.extra = req;
        return InstrumentTest::run(std::move(r));
    }
};

TEST_F(FlytecLogbook, EveryChosenFlightBecomesOneTripFolder) {
    sim::FlytecSimConfig c;
    c.flights = {sim::flytec_generated_flight(2021, 7, 4, 10, 0, 0, 400),
                 sim::flytec_generated_flight(2021, 7, 3, 9, 0, 0, 9),
                 sim::flytec_generated_flight(2021, 7, 2, 12, 30, 0, 250, 2)};
    const auto real = test::shared_dir() / "flights" / "marcourt.igc";
    if (std::filesystem::exists(real)) c.flights.push_back(test::read_file(real));
    serve(std::make_shared<sim::FlytecSim>(c), sim::install_flytec_sim);

    std::vector<int> all;
    for (size_t i = 0; i < c.flights.size(); ++i) all.push_back(static_cast<int>(i));
    SessionResult& r = run(all);
    ASSERT_EQ(r.status, 0) << (host.errors().empty() ? "" : host.errors().back().text);
    EXPECT_TRUE(r.track.points.empty());  // nothing for the main window
    const auto* book = std::any_cast<kestrum::FlytecLogbook>(&r.extra);
    ASSERT_NE(book, nullptr);
    EXPECT_EQ(book->flights, static_cast<int>(c.flights.size()) - 1);
    EXPECT_EQ(book->skipped, 1);  // the flight of 9 fixes

    const std::string doc = kml_document(book->folders);
    KmlScan scan;
    ASSERT_EQ(kml_scan_tracks(doc, scan), 0) << scan.message;
    ASSERT_EQ(scan.tracks.size(), c.flights.size() - 1);
    EXPECT_EQ(kml_track_label(scan.tracks[0]), "2021-07-04   10:00:00");
    EXPECT_EQ(kml_track_label(scan.tracks[1]), "2021-07-02   12:30:00");
    const size_t expected[] = {400, 250};
    for (size_t i = 0; i < scan.tracks.size(); ++i) {
        KmlTrack t;
        std::string message;
        ASSERT_EQ(kml_decode_track(scan.tracks[i], {}, t, message), 0) << message;
        EXPECT_EQ(t.signature, 2) << i;
        if (i < 2) {
            EXPECT_EQ(t.points.size(), expected[i]);
        }
    }
    // Each folder carries its statistics and optimisation.
    size_t folders = 0, stats = 0, fivePoint = 0;
    for (size_t at = 0; (at = doc.find("<Folder>", at)) != std::string::npos; ++at) ++folders;
    for (size_t at = 0; (at = doc.find("Flight statistics\r\n", at)) != std::string::npos; ++at) ++stats;
    for (size_t at = 0; (at = doc.find("type=\"distance_5_point\"", at)) != std::string::npos; ++at) ++fivePoint;
    EXPECT_EQ(folders, scan.tracks.size());
    EXPECT_EQ(stats, scan.tracks.size());
    EXPECT_EQ(fivePoint, scan.tracks.size());

    if (std::filesystem::exists("/usr/bin/xmllint")) {
        test::TempDir tmp;
        std::ofstream(tmp / "book.kml", std::ios::binary) << doc;
        test::ChildProcess lint({"/usr/bin/xmllint", "--noout", (tmp / "book.kml").string()});
        EXPECT_EQ(lint.wait(60000), 0) << lint.err();
    }

    // No flight chosen: the routine ends without a logbook.
    SessionResult& none = run({});
    EXPECT_LT(none.status, 0);
    EXPECT_EQ(std::any_cast<kestrum::FlytecLogbook>(&none.extra), nullptr);
}

}  // namespace
}  // namespace kestrum
