// The IQ Basic / Flytec 6015 menu items with the built-in simulator as the
// port: a flight with its own IGC file, then the waypoint list.
#include <gtest/gtest.h>

#include "app/frame/controller.h"
#include "app/frame/scripted_frontend.h"
#include "app/instruments/sessions.h"
#include "protocols/iqbasic.h"
#include "tests/app/qt_app.h"

namespace kestrum {
namespace {

using test::pump;

TEST(IqBasicCommands, MenuItemsReadFromTheBuiltInSimulator) {
    test::qt_app();
    IqBasicTimings t;
    t.afterAnswerMs = 1, t.listEndMs = 300, t.beforeTrackMs = 1, t.trackEndMs = 300;
    set_iqbasic_timings(t);

    ScriptedFrontEnd front;
    front.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected " << what; };
    Controller c{front};
    auto* sessions = new SessionManager(c);  // owned by the controller
    std::string error;
    c.settings.PortName = sessions->start_simulator("iqbasic", error);
    ASSERT_FALSE(c.settings.PortName.empty()) << error;

    front.expect_choice([](ChoiceRequest& r) {
        EXPECT_EQ(r.rows.size(), 1u);
        r.chosen = {0};
        return true;
    });
    c.execute(40155);  // Read IQ Basic / Flytec 6015
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(c.trackLog.count(), 1800);
    EXPECT_EQ(c.trackLog.sourceKind, kSourceIqBasic);
    EXPECT_FALSE(c.trackLog.rawIgcLog.empty());

    c.execute(40158);  // Read &IqBasic/Flytec 6015
    ASSERT_TRUE(pump(c));
    EXPECT_EQ(c.waypoints.count(), 2);

    c.hooks.waitSessionEnd(c, 2000);
    set_iqbasic_timings(IqBasicTimings{});
    EXPECT_TRUE(front.done()) << front.pending() << " scripted prompts unused";
}

}  // namespace
}  // namespace kestrum
