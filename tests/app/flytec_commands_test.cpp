// The Flytec menu items from the main window's side: with the built-in
// Flytec simulator as the port, the commands download a flight, waypoints
// and airspaces into the window's collections.
#include <gtest/gtest.h>

#include "app/frame/controller.h"
#include "app/frame/scripted_frontend.h"
#include "app/instruments/sessions.h"
#include "protocols/flytec.h"
#include "tests/app/qt_app.h"

namespace kestrum {
namespace {

using test::pump;

TEST(FlytecCommands, MenuItemsReadFromTheBuiltInSimulator) {
    test::qt_app();
    FlytecTimings t;
    t.afterProductMs = 10, t.listEndMs = 300, t.beforeTrackMs = 10, t.trackEndMs = 400;
    set_flytec_timings(t);

    ScriptedFrontEnd front;
    front.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected " << what; };
    Controller c{front};
    auto* sessions = new SessionManager(c);  // owned by the controller
    std::string error;
    c.settings.PortName = sessions->start_simulator("flytec", error);
    ASSERT_FALSE(c.settings.PortName.empty()) << error;

    front.expect_choice([](ChoiceRequest& r) {
        EXPECT_EQ(r.rows.size(), 1u);
        r.chosen = {0};
        return true;
    });
    c.execute(40085);  // Read &Flytec 50xx/60xx
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(c.trackLog.count(), 1800);
    EXPECT_EQ(c.trackLog.sourceKind, kSourceFlytec);
    EXPECT_EQ(c.trackLog.manufacturerText, "6030");
    EXPECT_FALSE(c.trackLog.rawIgcLog.empty());
    EXPECT_EQ(c.viewMode, kViewTrackLog);

    c.execute(40086);  // waypoints: Read &Flytec 50xx/60xx
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(c.waypoints.count(), 3);

    c.execute(40110);  // Read from &Flytec 50xx/60xx
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(c.ctrs.size(), 2u);
    EXPECT_EQ(c.viewMode, kViewCtr);

    c.hooks.waitSessionEnd(c, 2000);
    set_flytec_timings(FlytecTimings{});
    EXPECT_TRUE(front.done()) << front.pending() << " scripted prompts unused";
}

}  // namespace
}  // namespace kestrum
