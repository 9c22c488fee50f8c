// SPDX-License-Identifier: GPL-3.0-or-later
// Competition mode from the window's side: the dialogs' logic, and the
// operator's loop with the built-in Flytec simulator (download, pick the
// pilot, save, put the pilot's IDs into the instrument, and the next
// download finds the pilot by itself).
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/competition/cmd_competition.h"
#include "app/competition/comp_forms.h"
#include "app/frame/controller.h"
#include "app/frame/scripted_frontend.h"
#include "protocols/flytec.h"
#include "tests/app/competition_shell.h"
#include "tests/app/qt_app.h"
#include "tests/support/paths.h"
#include "trackfiles/igc_read.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

const PilotList kPilots = {{"Ana Lima", 4001, 3, {}}, {"Bo Berg", -1, 7, {}}, {"Cy Dahl", 4003, -1, {}}};

TEST(CompetitionForms, SaveDialogLooksUpTheTypedIds) {
    Settings s;
    CompetitionState st;
    st.pilots = kPilots;
    SaveCompLogForm f("/dev/ttyUSB0", "6030", s, st, {});
    EXPECT_EQ(f.caption, "Save competition log (/dev/ttyUSB0, 6030)");
    EXPECT_EQ(f.find("pilot")->choices.size(), 3u);

    f.set_text("compid", "3");  // Ana: both IDs and the name
    EXPECT_EQ(f.text("civlid"), "4001");
    EXPECT_EQ(f.text("name"), "Ana Lima");
    EXPECT_EQ(f.chosen_pilot(), 0);

    f.set_text("compid", "99");  // nobody: Ana's CIVL ID and name must not stay
    EXPECT_EQ(f.text("civlid"), "");
    EXPECT_EQ(f.text("name"), "");
    EXPECT_EQ(f.chosen_pilot(), -1);

    f.set_text("civlid", "4003");  // Cy has no competition number: the typed one stays
    EXPECT_EQ(f.text("name"), "Cy Dahl");
    f.set_text("compid", "12");
    EXPECT_EQ(f.text("civlid"), "4003");
    EXPECT_EQ(f.text("name"), "Cy Dahl");

    // The order of the list: by competition ID, pilots without one last.
    f.set_number("order", 1);
    EXPECT_EQ(f.find("pilot")->choices.front(), "Ana Lima (comp. 3, CIVL 4001)");
    EXPECT_EQ(f.find("pilot")->choices.back(), "Cy Dahl (CIVL 4003)");
    f.set_number("pilot", 1);  // Bo, second by number
    EXPECT_EQ(f.text("compid"), "7");
    EXPECT_EQ(f.text("civlid"), "");

    std::string error, caption;
    ASSERT_TRUE(f.accept(error, caption));
    EXPECT_EQ(f.compId, 7);
    EXPECT_EQ(f.civlId, -1);
    EXPECT_EQ(f.pilotName, "Bo Berg");
    f.set_text("compid", "7x");
    EXPECT_FALSE(f.accept(error, caption));
    EXPECT_EQ(error, "Bad comp. pilot ID");
    EXPECT_EQ(caption, "Pilot parameter check");

    // No file without a pilot: Enter on an empty dialog is refused, unless
    // the operator says the pilot is unknown.
    for (const char* key : {"compid", "civlid", "name"}) f.set_text(key, "");
    f.set_text("name", "   ");
    EXPECT_FALSE(f.accept(error, caption));
    EXPECT_EQ(error.substr(0, 27), "Whose flight is this? Choos");
    EXPECT_NE(error.find("Unknown pilot"), std::string::npos);
    f.set_number("unknown", 1);
    EXPECT_TRUE(f.accept(error, caption));
    EXPECT_EQ(f.compId, -1);
    EXPECT_EQ(f.civlId, -1);
}

TEST(CompetitionForms, StartTimeIsTodayAtMidnightUntilSet) {
    const uint32_t midnight = today_local_midnight();
    const std::time_t unix = static_cast<std::time_t>(midnight) + 631065600;
    std::tm local{};
    localtime_r(&unix, &local);
    EXPECT_EQ(local.tm_hour, 0);
    EXPECT_EQ(local.tm_min, 0);
    const std::time_t now = std::time(nullptr);
    EXPECT_LE(unix, now);
    EXPECT_GT(unix, now - 25 * 3600);
}

TEST(CompetitionForms, TimesAndSelectPilot) {
    struct Case {
        const char* start;
        const char* stop;
        const char* error;
    };
    const Case cases[] = {
        {"2024-07-05  10:00:00", "", nullptr},
        {"", "", nullptr},
        {"2024-07-05 10:00", "", "Bad start time"},
        {"", "2024-02-30  25:00:00", "Bad stop time"},
        {"2024-07-05  10:00:00", "2024-07-05  10:00:00", "Stop time before start time"},
    };
    for (const Case& c : cases) {
        CompTimesForm f(555674400, 0);
        EXPECT_EQ(f.text("start"), "2007-08-10  10:00:00");
        f.set_text("start", c.start);
        f.set_text("stop", c.stop);
        std::string error, caption;
        EXPECT_EQ(f.accept(error, caption), c.error == nullptr) << c.start;
        if (c.error) {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(caption, "Read comp. time");
        }
    }

    Settings s;
    CompetitionState st;
    st.pilots = kPilots;
    SelectPilotForm f("sim", "", s, st, {});
    EXPECT_EQ(f.caption, "Select pilot (sim)");
    std::string error, caption;
    f.set_text("compid", "5");
    EXPECT_FALSE(f.accept(error, caption));  // a list is there: the pilot must be chosen from it
    EXPECT_EQ(error.substr(0, 16), "Dialog box error");
    f.set_number("pilot", 2);  // by name: Cy
    EXPECT_EQ(f.text("civlid"), "4003");
    f.set_text("civlid", "40x");
    EXPECT_FALSE(f.accept(error, caption));
    EXPECT_EQ(error, "Bad CIVL ID");
    EXPECT_EQ(caption, "Check ID");
}

using test::pump_until;

std::vector<fs::path> files_in(const fs::path& dir, const char* ext) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ext) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

class CompetitionStation : public ::testing::Test, protected test::CompetitionShell {};

TEST_F(CompetitionStation, OperatorLoopWithTheFlytecSimulator) {
    FlytecTimings t;
    t.afterProductMs = 10, t.listEndMs = 300, t.beforeTrackMs = 10, t.trackEndMs = 400;
    set_flytec_timings(t);
    test::TempDir tmp;

    std::string error;
    c.settings.PortName = sessions->start_simulator("flytec", error);
    ASSERT_FALSE(c.settings.PortName.empty()) << error;
    c.settings.CompMode = 1;
    c.settings.CompDir = tmp.path().string();
    c.settings.AddKmlToCompOut = 1;
    c.settings.CompTimeStart = 0;
    c.competition.pilots = kPilots;
    auto pick_flight = [](ChoiceRequest& r) {
        r.chosen = {0};
        return true;
    };

    // 1. An instrument without IDs: the operator picks Bo from the list and
    //    puts his IDs into the instrument.
    front.expect_choice(pick_flight);
    front.expect_form("Save competition log (" + c.settings.PortName + ", 6030)", [](Form& f) {
        EXPECT_EQ(f.text("compid"), "");
        EXPECT_EQ(f.text("name"), "");
        f.set_number("pilot", 1);  // by name: Bo Berg
        return true;
    });
    front.expect_form("No pilot ID", [](Form& f) {
        EXPECT_EQ(f.text("compid"), "7");
        EXPECT_EQ(f.text("name"), "Bo Berg");
        return true;
    });
    c.execute(40085);  // Read &Flytec 50xx/60xx
    ASSERT_TRUE(pump_until([&] { return front.done() && c.busy == 0; }));
    ASSERT_TRUE(pump_until([&] { return c.busy == 0; }));  // the ID upload
    auto igc = files_in(tmp.path(), ".igc");
    ASSERT_EQ(igc.size(), 1u) << front.status;
    EXPECT_EQ(igc[0].filename().string().substr(0, 8), "Bo Berg.");
    EXPECT_EQ(igc[0].filename().string().substr(igc[0].filename().string().size() - 15), ".[CIVLID].7.igc");
    EXPECT_EQ(files_in(tmp.path(), ".kml").size(), 1u);
    EXPECT_EQ(c.trackLog.saved, 1u);
    EXPECT_EQ(c.competition.pilots[1].devices[0], c.trackLog.productLine);
    // The status keeps the saved file's name after the ID upload.
    EXPECT_NE(front.status.find(igc[0].filename().string()), std::string::npos) << front.status;
    EXPECT_NE(front.status.find("pilot IDs written to the instrument"), std::string::npos) << front.status;

    // An ordinary waypoint download shows the IDs the instrument now holds
    // and keeps the list.
    c.execute(40086);  // Read Wpts > Read &Flytec 50xx/60xx
    ASSERT_TRUE(pump_until([&] { return c.busy == 0 && front.status == "Comp ID = 7"; })) << front.status;
    EXPECT_FALSE(c.waypoints.items.empty());

    // 2. The same instrument again: its waypoints name Bo; the dialog comes
    //    with him chosen, and the earlier file stays as it was.
    std::string before;
    {
        std::ifstream f(igc[0], std::ios::binary);
        before.assign(std::istreambuf_iterator<char>(f), {});
    }
    front.expect_choice(pick_flight);
    front.expect_form("Save competition log (" + c.settings.PortName + ", 6030)", [](Form& f) {
        EXPECT_EQ(f.text("compid"), "7");
        EXPECT_EQ(f.text("name"), "Bo Berg");
        return true;  // no upload question: the instrument has the IDs
    });
    front.statusHistory.clear();
    c.execute(40085);
    ASSERT_TRUE(pump_until([&] { return front.done() && c.busy == 0; }));
    QCoreApplication::processEvents();
    EXPECT_NE(std::find(front.statusHistory.begin(), front.statusHistory.end(), "Comp ID = 7"), front.statusHistory.end());
    igc = files_in(tmp.path(), ".igc");
    ASSERT_EQ(igc.size(), 2u) << front.status;
    for (const fs::path& p : igc) {
        std::ifstream f(p, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(f)), {});
        EXPECT_EQ(igc_verify(text), IgcVerifyResult::Passed) << p;
        if (p == igc[0]) {
            EXPECT_EQ(text, before);
        }
    }
    EXPECT_NE(front.status.find("File saved, signature OK"), std::string::npos) << front.status;

    // 3. A time window that leaves nothing: nothing is written, the reason is said.
    c.settings.CompTimeStart = 0xFFFFFFF0u;
    front.expect_choice(pick_flight);
    front.expect_form("Save competition log (" + c.settings.PortName + ", 6030)", [](Form&) { return true; });
    front.expect_box(BoxKind::Error, kCompSaveCaption, "No positions found\r\nSome removed due to time filtering");
    front.expect_box(BoxKind::OkCancel, kCompSaveCaption,
                     "The competition log was not saved. Choose the pilot and folder again ?", kBoxCancel);
    c.execute(40085);
    ASSERT_TRUE(pump_until([&] { return front.done() && c.busy == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(files_in(tmp.path(), ".igc").size(), 2u);
    EXPECT_EQ(c.trackLog.saved, 0u);  // the track stays for the operator

    c.hooks.waitSessionEnd(c, 2000);
    set_flytec_timings(FlytecTimings{});
    EXPECT_TRUE(front.done()) << front.pending() << " scripted prompts unused";
}

TEST_F(CompetitionStation, PilotListFileWithABadLineKeepsTheList) {
    test::TempDir tmp;
    c.settings.CompMode = 1;
    const fs::path good = tmp / "good.csv", bad = tmp / "bad.csv";
    std::ofstream(good, std::ios::binary) << "Name,CompId,CivlId\r\nAna,3,4001\r\nBo,7,\r\n";
    std::ofstream(bad, std::ios::binary) << "Name,CompId,CivlId\r\nCy,5,\r\nDi,x5,\r\n";
    ASSERT_EQ(read_pilot_list_file(c, good.string(), false), 0);
    EXPECT_EQ(c.pilots.size(), 2u);
    EXPECT_EQ(front.status, "2 pilots registered");

    front.expect_box(BoxKind::Error, "Decoding pilot list file",
                     "Bad CompId number on line 3\n\nThe pilot list in use was kept. File: " + bad.string());
    EXPECT_EQ(read_pilot_list_file(c, bad.string(), true), -1);
    EXPECT_EQ(c.competition.pilots, (PilotList{{"Ana", 4001, 3, {}}, {"Bo", -1, 7, {}}}));

    // Another good list from the dialog asks first; Cancel keeps the old one.
    std::ofstream(bad, std::ios::binary) << "Cy,5,\r\n";
    front.expect_box(BoxKind::OkCancel, "Read pilot list file", "Current list will be overwritten, continue ?", kBoxCancel);
    EXPECT_EQ(read_pilot_list_file(c, bad.string(), true), -1);
    EXPECT_EQ(c.competition.pilots.size(), 2u);
}

}  // namespace
}  // namespace kestrum
