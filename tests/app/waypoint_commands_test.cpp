// SPDX-License-Identifier: GPL-3.0-or-later
// The waypoint list's commands as a user meets them, without a display:
// the edit dialog, the duplicate-ID question, reading files into the list
// and saving the selection.
#include "app/waypoints/cmd_waypoints.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/cmd_register.h"
#include "app/frame/controller.h"
#include "app/frame/scripted_frontend.h"
#include "app/waypoints/wpt_forms.h"
#include "tests/app/qt_app.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

struct WptShell {
    ScriptedFrontEnd front;
    Controller c{front};
    test::TempDir dir;

    WptShell() {
        test::qt_app();
        front.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected " << what; };
        register_all_commands(c);
        c.set_view(kViewWaypoints);
    }
    ~WptShell() { EXPECT_TRUE(front.done()) << front.pending() << " scripted prompts unused"; }

    std::string file(const std::string& name, const std::string& text) {
        const std::string p = (dir / name).string();
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    void choose(const std::string& path, int filterIndex = 1) {
        front.expect_file([path, filterIndex](FileRequest& r) {
            r.chosen = {path};
            r.filterIndex = filterIndex;
            return true;
        });
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> n;
        for (const Waypoint& w : c.waypoints.items) n.push_back(w.id);
        return n;
    }
};

Waypoint wp(const char* id, const char* comment = "") {
    Waypoint w;
    w.id = id;
    w.comment = comment;
    w.latitude = degrees_to_semicircles(46.5);
    w.longitude = degrees_to_semicircles(8.25);
    w.height = 1000;
    return w;
}

const char* const kOzi = "OziExplorer Waypoint File Version 1.0\r\nWGS 84\r\nReserved 2\r\nReserved 3\r\n"
                         "1,AAA,46.5,8.25,0,0,1,3,0,65535,first,0,0,0,3281\r\n"
                         "2,low,-33.5,-70.25,0,0,1,3,0,65535,second,0,0,0,0\r\n";

}  // namespace

TEST(WaypointForms, EditFormChecksAndConverts) {
    Waypoint w = wp("OLD", "Old one");
    w.time = 1078228800;
    WaypointEditForm f(w, false);
    EXPECT_EQ(f.text("lat").substr(0, 14), "N 46  30  00.0");
    EXPECT_EQ(f.text("time"), "2024-03-01T12:00:00");
    EXPECT_FALSE(f.find("zone")->enabled);
    std::string error, caption;
    // Each refusal names the field; the form stays open.
    struct Case { const char* key; const char* value; const char* message; };
    const Case cases[] = {
        {"id", "  ", "Missing waypoint ID"},
        {"lat", "N 91", "Bad latitude input"},
        {"height", "12m", "Bad height input"},
        {"time", "2024-13-01T00:00:00", "Bad timestamp input (YYYY-MM-DDThh:mm:ss)"},
    };
    for (const Case& c : cases) {
        WaypointEditForm g(w, false);
        g.set_text(c.key, c.value);
        EXPECT_FALSE(g.accept(error, caption)) << c.key;
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(caption, "Edit Waypoint");
    }
    // UTM input: the position carries over when the box is ticked, and
    // limits are checked.
    f.set_number("utm", 1);
    EXPECT_EQ(f.text("zone"), "32T");
    f.set_text("east", "1000001");
    EXPECT_FALSE(f.accept(error, caption));
    EXPECT_EQ(error, "Easting value out of range");
    f.set_text("east", "500000");
    f.set_text("north", "5000000");
    f.set_text("id", "new-1");
    f.set_text("comment", "Top landing");
    f.set_number("type", 1);
    ASSERT_TRUE(f.accept(error, caption)) << error;
    EXPECT_EQ(f.waypoint().id, "NEW-1");
    EXPECT_NEAR(semicircles_to_degrees(f.waypoint().longitude), 9.0, 1e-6);  // zone 32's central meridian
    EXPECT_EQ(f.waypoint().type, kWaypointAirfield);
    EXPECT_EQ(f.waypoint().comment, "Top landing");
}

TEST(WaypointCommands, NewEditDeleteAndDuplicateIds) {
    WptShell s;
    s.c.waypoints.items = {wp("DUP", "one"), wp("X"), wp("DUP", "two")};
    // A new waypoint whose ID exists twice: No twice appends a third.
    s.front.expect_form("Edit Waypoint", [](Form& f) {
        f.set_text("id", "DUP");
        return true;
    });
    s.front.expect_box(BoxKind::YesNo, "Insert waypoint", "Waypoint DUP already exists, overwrite ?", kBoxNo);
    s.front.expect_box(BoxKind::YesNo, "Insert waypoint", "Waypoint DUP already exists, overwrite ?", kBoxNo);
    s.c.execute(40038);
    EXPECT_EQ(s.ids(), (std::vector<std::string>{"DUP", "X", "DUP", "DUP"}));
    // Yes on the second match replaces it and stops asking.
    s.front.expect_box(BoxKind::YesNo, "Insert waypoint", "Waypoint DUP already exists, overwrite ?", kBoxNo);
    s.front.expect_box(BoxKind::YesNo, "Insert waypoint", "Waypoint DUP already exists, overwrite ?", kBoxYes);
    insert_waypoint(s.c, wp("DUP", "three"));
    EXPECT_EQ(s.c.waypoints.items[2].comment, "three");
    EXPECT_EQ(s.c.waypoints.items.size(), 4u);

    // Edit and delete need exactly the selection they name.
    s.front.selection = {};
    s.front.expect_box(BoxKind::Error, "Edit waypoint", "No waypoint selected");
    s.c.execute(40030);
    s.front.selection = {1};
    s.front.expect_form("Edit Waypoint", [](Form& f) {
        EXPECT_EQ(f.text("id"), "X");
        f.set_text("height", "2500");
        return true;
    });
    s.c.execute(40030);
    EXPECT_EQ(s.c.waypoints.items[1].height, 2500);
    s.front.selection = {0, 3};
    s.c.execute(40031);
    EXPECT_EQ(s.ids(), (std::vector<std::string>{"X", "DUP"}));
    s.c.waypoints.items.clear();
    s.front.expect_box(BoxKind::Error, "Edit waypoint", "No waypoints in list");
    s.c.execute(40030);
    // Busy: the commands refuse.
    s.c.busy = 1;
    s.front.expect_box(BoxKind::Error, "New waypoint", "Busy GPS driver");
    s.c.execute(40038);
    s.c.busy = 0;
}

TEST(WaypointCommands, ReadFileIntoTheList) {
    WptShell s;
    const std::string ozi = s.file("a.wpt", kOzi);
    // The lower-case name is asked about.
    s.choose(ozi);
    s.front.expect_form("Modify waypoint ID", [](Form& f) {
        EXPECT_EQ(f.text("name"), "low");
        return true;  // "Yes"
    });
    s.c.execute(40047);
    EXPECT_EQ(s.ids(), (std::vector<std::string>{"AAA", "LOW"}));
    EXPECT_EQ(s.front.status, "2 waypoints read");
    EXPECT_EQ(s.c.waypoints.items[0].height, 1000);

    // A second read appends on Yes, one by one with the duplicate question.
    s.choose(s.file("b.geo", "$FormatGEO\r\nAAA N 1 0 0.0 E 1 0 0.0 5 x\r\nBBB N 1 0 0.0 E 1 0 0.0 5 y\r\n"));
    s.front.expect_box(BoxKind::YesNo, "Read waypoints", "Append new waypoints to existing list ?", kBoxYes);
    s.front.expect_box(BoxKind::YesNo, "Insert waypoint", "Waypoint AAA already exists, overwrite ?", kBoxYes);
    s.c.execute(40047);
    EXPECT_EQ(s.ids(), (std::vector<std::string>{"AAA", "LOW", "BBB"}));
    EXPECT_EQ(s.c.waypoints.items[0].comment, "x");

    // Failures keep the list and name the line and the file.
    struct Case { std::string name, text, caption, message; };
    const Case failures[] = {
        {"bad.wpt", std::string(kOzi) + "3,CCC,95,8,0,0,1,3,0,65535,x\r\n", "Decoding waypoint file",
         "Bad line 7: latitude\nbad.wpt"},
        {"empty.wpt", "", "Read waypoints", " is empty"},
        {"cancel.wpt", kOzi, "Decoding waypoint file", "Bad line 6: waypoint ID\ncancel.wpt"},
    };
    for (const Case& f : failures) {
        const std::string p = s.file(f.name, f.text);
        s.choose(p);
        const bool cancel = f.name == "cancel.wpt";
        if (f.name != "empty.wpt") s.front.expect_form("Modify waypoint ID", [cancel](Form&) { return !cancel; });
        s.front.expect_box(BoxKind::Error, f.caption, f.name == "empty.wpt" ? p + f.message : f.message);
        s.c.execute(40047);
        EXPECT_EQ(s.ids(), (std::vector<std::string>{"AAA", "LOW", "BBB"})) << f.name;
    }
}

TEST(WaypointCommands, SaveWritesTheSelectionInTheChosenFormat) {
    WptShell s;
    s.c.waypoints.items = {wp("AAA", "first"), wp("BBB", "second"), wp("CCC", "third")};
    s.front.selection = {};
    s.front.expect_box(BoxKind::Error, "Save waypoints", "No waypoints selected");
    s.c.execute(40118);

    s.front.selection = {0, 2};
    // SeeYou (entry 5) without an extension typed: ".cup" is added.
    s.front.expect_file([&](FileRequest& r) {
        EXPECT_EQ(r.filters.size(), 18u);
        EXPECT_EQ(r.filters[4], "SeeYou files (*.cup)");
        EXPECT_EQ(r.filters[13], "SeeYou files (*)");
        r.chosen = {(s.dir / "out").string()};
        r.filterIndex = 5;
        return true;
    });
    s.c.execute(40118);
    const std::string cup = test::read_file(s.dir / "out.cup");
    EXPECT_NE(cup.find("\"first\",AAA,"), std::string::npos);
    EXPECT_EQ(cup.find("BBB"), std::string::npos);
    EXPECT_EQ(s.c.settings.WptExportExt, 5u);
    EXPECT_EQ(s.front.status.substr(0, 19), "2 waypoints written");

    // An existing file keeps its mode when replaced; the name given to the
    // all-files entry is used as typed, in that entry's format (MapSource).
    const std::string target = (s.dir / "keep.bin").string();
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0640);
    s.choose(target, 13);
    s.c.execute(40118);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(test::read_file(target).substr(0, 5), "MsRcd");

    // A folder that cannot be written: the message, and nothing else changes.
    s.choose("/proc/none/x.wpt");
    s.front.expect_box(BoxKind::Error, "Save waypoints", "File write error: No such file or directory");
    s.c.execute(40118);
}

}  // namespace kestrum
