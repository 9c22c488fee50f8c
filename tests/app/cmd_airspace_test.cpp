// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/waypoints/cmd_airspace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>

#include <fstream>

#include "airspace/openair.h"
#include "app/cmd_register.h"
#include "app/frame/controller.h"
#include "app/frame/scripted_frontend.h"
#include "app/waypoints/ctr_forms.h"
#include "tests/app/qt_app.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

struct CtrShell {
    ScriptedFrontEnd front;
    Controller c{front};
    test::TempDir dir;

    CtrShell() {
        test::qt_app();
        front.onUnexpected = [](const std::string& what) { ADD_FAILURE() << "unexpected " << what; };
        register_all_commands(c);
    }
    ~CtrShell() { EXPECT_TRUE(front.done()) << front.pending() << " scripted prompts unused"; }

    std::string file(const std::string& name, const std::string& text) {
        const std::string p = (dir / name).string();
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    void choose(const std::string& path) {
        front.expect_file([path](FileRequest& r) {
            r.chosen = {path};
            return true;
        });
    }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const CtrRecord& r : c.ctrs) n.push_back(r.name);
        return n;
    }
};

const char* const kTwo = "AC D\r\nAN One\r\nAL GND\r\nAH 1500ft\r\nDP 47N 8E\r\nDP 47.1N 8E\r\nDP 47.1N 8.1E\r\n"
                         "AC R\r\nAN Two\r\nAL 1000 m\r\nAH FL95\r\nV X=46N 7E\r\nDC 2\r\n";

TEST(CtrCommands, ReadKeepsTheListOnEveryFailure) {
    CtrShell s;
    s.choose(s.file("two.txt", kTwo));
    s.c.execute(40100);
    EXPECT_EQ(s.names(), (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(s.front.status, "2 CTRs read");
    EXPECT_EQ(s.c.viewMode, kViewCtr);

    // Every message names the file ("%p") and why; a FIFO is refused unread
    // (opening it for reading would wait for a writer for ever).
    struct Case { std::string name, text, caption, message; };
    const std::string fifo = (s.dir / "fifo.txt").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Case failures[] = {
        {"bad.txt", "AN x\nDP 47N 8E\nQQ 1\n", "Parsing CTR buffer", "Unknown record type on line 3\n%p"},
        {"empty.txt", "", "Reading CTR file", "%p is empty"},
        {"", "", "Reading CTR file", "Cannot open %p: No such file or directory"},
        {"fifo", "", "Reading CTR file", "%p is not a regular file (a FIFO); nothing was read"},
        // A flight chosen by mistake reads as no airspace at all.
        {"flight.txt", "AXKM001\r\nHFDTE150624\r\nB1130004630000N00800000EA0150001500\r\n", "Read CTR",
         "0 CTRs read\n\nflight.txt holds no OpenAir airspace (AC, AN, DP lines). The CTR list stays as it was."},
    };
    for (const Case& f : failures) {
        const std::string path = f.name == "fifo" ? fifo
                                 : f.name.empty() ? (s.dir / "missing.txt").string()
                                                  : s.file(f.name, f.text);
        std::string message = f.message;
        if (const size_t at = message.find("%p"); at != std::string::npos) message.replace(at, 2, path);
        s.choose(path);
        s.front.expect_box(BoxKind::Error, f.caption, message);
        s.c.execute(40100);
        EXPECT_EQ(s.names(), (std::vector<std::string>{"One", "Two"})) << f.message;
    }

    // Equal names are numbered on request; the new records are appended
    // when the current list is kept, and replace it otherwise.
    const std::string same = s.file("same.txt", "AN Dup\nDP 1N 1E\nAN Dup\nDP 2N 2E\n");
    s.choose(same);
    s.front.expect_box(BoxKind::YesNo, "Equal CTR name(s)", "Fix name by appending number ?", kBoxYes);
    s.front.expect_box(BoxKind::YesNo, "Read CTR file", "Keep current CTR list ?", kBoxYes);
    s.c.execute(40100);
    EXPECT_EQ(s.names(), (std::vector<std::string>{"One", "Two", "Dup", "Dup(1)"}));
    s.choose(same);
    s.front.expect_box(BoxKind::YesNo, "Equal CTR name(s)", "Fix name by appending number ?", kBoxNo);
    s.front.expect_box(BoxKind::YesNo, "Read CTR file", "Keep current CTR list ?", kBoxNo);
    s.c.execute(40100);
    EXPECT_EQ(s.names(), (std::vector<std::string>{"Dup", "Dup"}));
}

TEST(CtrCommands, DroppedAirspacesAreNotifiedUntilSkipped) {
    CtrShell s;
    s.choose(s.file("dy.txt", "AN a\nDY 1N 1E\nAN b\nDY 1N 1E\nAN c\nDY 1N 1E\nAN d\nDP 1N 1E\n"));
    s.front.expect_form("CTR error notification", [](Form& f) {
        EXPECT_EQ(f.text("note"), "CTR at line 1:  DY record (not implemented)");
        return true;
    });
    s.front.expect_form("CTR error notification", [](Form& f) {
        EXPECT_EQ(f.text("note"), "CTR at line 3:  DY record (not implemented)");
        f.set_number("skip", 1);
        return true;
    });
    s.c.execute(40100);
    EXPECT_EQ(s.names(), std::vector<std::string>{"d"});
}

TEST(CtrCommands, WriteAndExportTheSelectedRecords) {
    CtrShell s;
    s.choose(s.file("two.txt", kTwo));
    s.c.execute(40100);

    s.front.expect_box(BoxKind::Error, "Write CTR", "No CTR(s) selected");
    s.c.execute(40108);
    s.front.selection = {5};
    s.front.expect_box(BoxKind::Error, "CTR list action", "Program error");
    s.c.execute(40108);

    s.front.selection = {1};
    s.choose((s.dir / "out").string());  // no extension typed
    s.c.execute(40108);
    EXPECT_EQ(s.front.status, "out.txt written");
    OpenAirResult back;
    ASSERT_EQ(parse_openair(test::read_file(s.dir / "out.txt"), back), 0);
    ASSERT_EQ(back.records.size(), 1u);
    EXPECT_EQ(back.records[0].name, "Two");
    EXPECT_EQ(back.records[0].segments.at(0).kind, kCtrCircle);

    s.choose((s.dir / "flat.txt").string());
    s.c.execute(40195);
    ASSERT_EQ(parse_openair(test::read_file(s.dir / "flat.txt"), back), 0);
    EXPECT_EQ(back.records.at(0).segments.at(0).kind, kCtrPoint);

    s.choose((s.dir / "map").string());
    s.c.execute(40149);
    EXPECT_NE(test::read_file(s.dir / "map.gpx").find("<name>Two</name>"), std::string::npos);
    s.choose((s.dir / "page.txt").string());
    s.c.execute(40189);
    EXPECT_NE(test::read_file(s.dir / "page.txt").find("// Two FL95 - 1000 m"), std::string::npos);

    // Rows selected in another view never name airspaces.
    s.c.set_view(kViewWaypoints);
    s.front.expect_box(BoxKind::Error, "Delete CTR(s)", "Incorrect view mode");
    s.c.execute(40111);
    EXPECT_EQ(s.c.ctrs.size(), 2u);
}

TEST(CtrCommands, EditNewDeleteAndShow) {
    CtrShell s;
    s.choose(s.file("two.txt", kTwo));
    s.c.execute(40100);

    s.front.selection = {};
    s.front.expect_box(BoxKind::Error, "Edit CTR", "No CTR selected");
    s.c.execute(40104);

    // A refused edit leaves the record; an accepted one replaces it.
    s.front.selection = {0};
    s.front.expect_form("Edit CTR", [](Form& f) {
        EXPECT_EQ(f.text("distance"), "200");
        EXPECT_NE(f.text("text").find("AN One\r\n"), std::string::npos);
        f.set_text("distance", "2x");
        return true;
    });
    s.front.expect_box(BoxKind::Error, "Edit CTR", "Bad warning distance format");
    s.front.expect_form("Edit CTR", [](Form& f) {
        f.set_text("text", f.text("text") + "XX\r\n");
        return true;
    });
    s.front.expect_box(BoxKind::Error, "Parsing CTR buffer", "Unknown record type on line 14");
    s.front.expect_form("Edit CTR", [](Form& f) {
        std::string t = f.text("text");
        t.replace(t.find("AN One"), 6, "AN Uno");
        f.set_text("text", t);
        f.set_text("distance", "350");
        return true;
    });
    for (int i = 0; i < 3; ++i) s.c.execute(40104);
    EXPECT_EQ(s.names(), (std::vector<std::string>{"Uno", "Two"}));
    EXPECT_EQ(s.c.ctrs[0].warningDistance, 350);
    EXPECT_EQ(s.c.ctrs[0].segments.size(), 3u);

    // The 8-bit name shows as UTF-8 in the form and comes back unchanged.
    s.c.ctrs[1].name = "Z\xFCrich";
    s.front.selection = {1};
    s.front.expect_form("Edit CTR", [](Form& f) {
        EXPECT_NE(f.text("text").find("AN Z\xC3\xBCrich\r\n"), std::string::npos);
        return true;
    });
    s.c.execute(40104);
    EXPECT_EQ(s.c.ctrs[1].name, "Z\xFCrich");

    // The template alone has no segments; with one it is appended.
    s.front.expect_form("New CTR", [](Form&) { return true; });
    s.front.expect_box(BoxKind::Error, "Parsing CTR buffer", "No segments in airspace (line 2)");
    s.front.expect_form("New CTR", [](Form& f) {
        f.set_text("text", f.text("text") + "V X=45N 6E\r\nDC 1\r\n");
        return true;
    });
    s.c.execute(40105);
    s.c.execute(40105);
    EXPECT_EQ(s.names(), (std::vector<std::string>{"Uno", "Z\xFCrich", "Put airspace name here"}));

    s.front.selection = {2};
    s.c.execute(40112);
    EXPECT_EQ(s.c.waypoints.count(), 31);  // 1852 m circle at 10 m accuracy: 30 pieces
    EXPECT_EQ(s.c.waypoints.items[0].id, "CACAAA");

    s.front.selection = {0, 2};
    s.c.execute(40111);
    EXPECT_EQ(s.names(), std::vector<std::string>{"Z\xFCrich"});
}

TEST(CtrCommands, SegmentAccuracy) {
    struct Case { const char* input; const char* message; uint32_t stored; };
    const Case cases[] = {
        {"", "Missing input", 10}, {"ten", "Bad input", 10}, {"0.5", "Use 1m or greater", 10},
        {"-3", "Use 1m or greater", 10}, {"25", nullptr, 25}, {" 2.4 ", nullptr, 2},
    };
    for (const Case& k : cases) {
        CtrShell s;
        s.front.expect_form("Set max. segment error", [&](Form& f) {
            EXPECT_EQ(f.text("error"), "10");
            f.set_text("error", k.input);
            return true;
        });
        if (k.message) s.front.expect_box(BoxKind::Error, "Set segment error", k.message);
        s.c.execute(40190);
        EXPECT_EQ(s.c.settings.CtrSegError, k.stored) << k.input;
    }
}

}  // namespace
}  // namespace kestrum
