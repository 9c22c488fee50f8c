// SPDX-License-Identifier: GPL-3.0-or-later
// Outside check: gpsbabel reads what Kestrum writes, and Kestrum reads what
// gpsbabel writes, for 500 waypoints over both hemispheres and both sides
// of the date line, with comments that need escaping in every format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "tests/support/paths.h"
#include "tests/support/shell.h"
#include "trackfiles/write_file.h"
#include "waypoints/waypoint_files.h"

using namespace kestrum;
namespace fs = std::filesystem;

namespace {

const CalendarTime kNow{2024, 3, 0, 1, 12, 0, 0, 0};

std::vector<Waypoint> five_hundred() {
    static const char* const kNames[] = {"Peak \"%d\", north", "A & B <%d>", "Café Zürich %d", "Søndre Ås %d",
                                         "L'Écluse; pente %d", "Ridge %d"};
    std::vector<Waypoint> v;
    for (int i = 0; i < 500; ++i) {
        Waypoint w;
        char id[8], name[64];
        std::snprintf(id, sizeof id, "K%05d", i);
        std::snprintf(name, sizeof name, kNames[i % 6], i);
        w.id = id;
        w.comment = name;
        const double lat = std::round((-79.5 + i * 0.3183) * 1e5) / 1e5;
        double lon;
        switch (i % 4) {
            case 0: lon = 179.9 + (i % 100) * 0.00099; break;   // just west of the date line
            case 1: lon = -179.99 + (i % 100) * 0.00097; break; // just east of it
            default: lon = -175.0 + i * 0.7; break;
        }
        lon = std::round(lon * 1e5) / 1e5;
        w.latitude = degrees_to_semicircles(lat);
        w.longitude = degrees_to_semicircles(lon);
        w.height = (i * 37) % 5000;
        w.time = 1078228800 + static_cast<uint32_t>(i) * 60;
        w.type = i % 7 == 0 ? kWaypointAirfield : kWaypointPoint;
        v.push_back(std::move(w));
    }
    return v;
}

// gpsbabel's unicsv output: one map of column -> value per waypoint.
std::vector<std::map<std::string, std::string>> parse_unicsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row(1);
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') row.back() += '"', ++i;
            else if (c == '"') quoted = false;
            else row.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.emplace_back();
        } else if (c == '\n') {
            rows.push_back(row);
            row.assign(1, "");
        } else if (c != '\r') {
            row.back() += c;
        }
    }
    std::vector<std::map<std::string, std::string>> out;
    if (rows.empty()) return out;
    for (size_t r = 1; r < rows.size(); ++r) {
        std::map<std::string, std::string> m;
        for (size_t k = 0; k < rows[0].size() && k < rows[r].size(); ++k) m[rows[0][k]] = rows[r][k];
        out.push_back(m);
    }
    return out;
}

double deg(int32_t s) { return semicircles_to_degrees(s); }

// The same point, allowing for the date line.
double lon_diff(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

class Gpsbabel : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::have_program("gpsbabel")) GTEST_SKIP() << "gpsbabel is not installed";
    }
    test::TempDir tmp;
    const std::vector<Waypoint> list = five_hundred();
};

}  // namespace

TEST_F(Gpsbabel, ReadsWhatKestrumWrites) {
    struct Case {
        WptFormat format;
        const char* babel;
        const char* ext;
        double tolerance;   // degrees
        bool comment;       // the description is the comment (gpsbabel's cup reader drops the name column)
        bool commaAsD1;     // Ozi: a comma in a text is character 209, which gpsbabel leaves as it is
        double metres;      // height precision: Ozi writes whole feet, gpsbabel prints 0.1 m
    };
    const Case cases[] = {
        {WptFormat::Ozi, "ozi", ".wpt", 0.6e-6, true, true, 0.21},
        {WptFormat::SeeYou, "cup", ".cup", 0.9e-5, false, false, 0.01},
        {WptFormat::Gpx, "gpx", ".gpx", 0.6e-6, true, false, 0.01},
        {WptFormat::Kml, "kml", ".kml", 0.6e-6, true, false, 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.babel);
        const fs::path file = tmp / (std::string("kestrum") + c.ext);
        ASSERT_EQ(write_file_atomic(file, write_waypoint_text(c.format, list, kNow)), kWriteOk);
        int rc = 0;
        const std::string csv =
            test::run_capture("gpsbabel -i " + std::string(c.babel) + " -f '" + file.string() + "' -o unicsv -F - 2>&1", rc);
        ASSERT_EQ(rc, 0) << csv;
        const auto rows = parse_unicsv(csv);
        ASSERT_EQ(rows.size(), list.size()) << csv.substr(0, 500);
        for (size_t i = 0; i < list.size(); ++i) {
            const Waypoint& w = list[i];
            auto& r = rows[i];
            // gpsbabel 1.8 reads a SeeYou name with a doubled quote ("" as
            // the CSV rule has it) as two fields: those rows are left out.
            if (c.format == WptFormat::SeeYou && w.comment.find('"') != std::string::npos) continue;
            EXPECT_EQ(r.at("Name"), w.id) << i;
            EXPECT_NEAR(std::stod(r.at("Latitude")), deg(w.latitude), c.tolerance) << i;
            EXPECT_LT(lon_diff(std::stod(r.at("Longitude")), deg(w.longitude)), c.tolerance) << i;
            const std::string alt = r.count("Altitude") ? r.at("Altitude") : "";
            EXPECT_NEAR(alt.empty() ? 0.0 : std::stod(alt), w.height, c.metres) << i;
            if (c.comment) {
                std::string want = w.comment;
                if (c.commaAsD1)
                    for (size_t k; (k = want.find(',')) != std::string::npos;) want.replace(k, 1, "Ñ");
                EXPECT_EQ(r.at("Description"), want) << i;
            }
        }
    }
}

TEST_F(Gpsbabel, KestrumReadsWhatGpsbabelWrites) {
    struct Case {
        const char* babel;
        const char* ext;
        double tolerance;
        bool comment;
    };
    const Case cases[] = {
        {"ozi", ".wpt", 0.6e-6, true},
        {"cup", ".cup", 0.9e-5, false},
        {"gpx", ".gpx", 0.6e-6, true},
        {"kml", ".kml", 0.6e-6, true},
    };
    const fs::path source = tmp / "source.gpx";
    ASSERT_EQ(write_file_atomic(source, write_waypoint_text(WptFormat::Gpx, list, kNow)), kWriteOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.babel);
        const fs::path out = tmp / (std::string("babel") + c.ext);
        int rc = 0;
        const std::string msg =
            test::run_capture("gpsbabel -i gpx -f '" + source.string() + "' -o " + c.babel + " -F '" + out.string() + "' 2>&1", rc);
        ASSERT_EQ(rc, 0) << msg;
        WptReadResult r;
        WptReadOptions o;
        ASSERT_EQ(read_waypoint_text(test::read_file(out), o, r), static_cast<int>(list.size()))
            << r.caption << ": " << r.message;
        for (size_t i = 0; i < list.size(); ++i) {
            const Waypoint& a = list[i];
            const Waypoint& b = r.waypoints[i];
            EXPECT_EQ(b.id, a.id) << i;
            EXPECT_NEAR(deg(b.latitude), deg(a.latitude), c.tolerance) << i;
            EXPECT_LT(lon_diff(deg(b.longitude), deg(a.longitude)), c.tolerance) << i;
            EXPECT_EQ(b.height, a.height) << i;
            if (c.comment) {
                // gpsbabel's Ozi writer drops the commas of a text.
                std::string want = a.comment;
                if (std::string(c.babel) == "ozi") std::erase(want, ',');
                EXPECT_EQ(b.comment, want) << i;
            }
        }
    }
}
