// SPDX-License-Identifier: GPL-3.0-or-later
#include "airspace/ctr_export.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "airspace/openair.h"
#include "tests/airspace/outside.h"
#include "tests/support/paths.h"

namespace kestrum {
namespace {

// Writes the string byte for byte in binary mode, so "\r\n" line ends and the name's raw Latin-1
// bytes reach the file unchanged. The temporary stream is flushed and closed at the end of the
// statement.
void write_text(const std::filesystem::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
}

// Each search restarts one character after the previous hit, so overlapping matches are counted as
// well: count_of("aaa", "aa") gives 2.
size_t count_of(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t i = s.find(what); i != std::string::npos; i = s.find(what, i + 1)) ++n;
    return n;
}

// Builds a selected record with one plain point segment per position and floor and ceiling in
// metres. The texts copy the form of parsed heights: a zero floor becomes "GND" and other values
// are cut to whole metres with " m", so 2000 gives "2000 m".
CtrRecord point_record(const std::string& name, std::vector<CtrPointDeg> pts, double floor, double ceiling) {
    CtrRecord r;
    r.name = name;
    r.selected = true;
    r.floor = floor;
    r.ceiling = ceiling;
    r.floorText = floor == 0 ? "GND" : std::to_string(static_cast<int>(floor)) + " m";
    r.ceilingText = std::to_string(static_cast<int>(ceiling)) + " m";
    for (const CtrPointDeg& p : pts) {
        CtrSegment s;
        s.latitude = p.lat;
        s.longitude = p.lon;
        r.segments.push_back(s);
    }
    return r;
}

// Names that need every kind of escaping: markup, quotes, a backslash and
// a Latin-1 letter; the outline of "Backslash" encodes to a backslash.
CtrList fixture() {
    CtrList l;
    // Ground-floor polygon with a 2000 m ceiling; its last point repeats the first to close the
    // outline.
    l.push_back(point_record("Low <&> \"Pilot's\" \\ \xE9t\xE9", {{47, 8}, {47.1, 8}, {47.1, 8.1}, {47, 8}}, 0, 2000));
    // The 1000 m floor is the highest in the fixture, so this record comes first in the script's
    // floor-descending order.
    l.push_back(point_record("Backslash", {{-0.00015, 0}, {-1, 1}, {-1, 0}}, 1000, 1500));
    OpenAirResult r;
    // A circle of radius 5 round 46N 7E with a 500 m floor and an FL95 ceiling. It gives the
    // fixture a record with class text "CTR" and a flight-level ceiling text. The exporters write
    // only selected records, so the flag is set before the record is added.
    EXPECT_EQ(parse_openair("AC CTR\nAN Circle\nAL 500 m\nAH FL95\nV X=46N 7E\nDC 5\n", r), 0);
    r.records[0].selected = true;
    l.push_back(r.records[0]);
    // A copy of the first record, renamed and deselected; no exporter may write a track, points or
    // a script entry for it.
    CtrRecord hidden = l[0];
    hidden.name = "not selected";
    hidden.selected = false;
    l.push_back(hidden);
    return l;
}

TEST(CtrExport, PolylineEncoding) {
    struct Case { std::vector<CtrPointDeg> pts; const char* encoded; };
    const Case cases[] = {
        {{{0, 0}}, "??"},
        {{{-0.00001, 0}}, "@?"},
        {{{38.5, -120.2}, {40.7, -120.95}, {43.252, -126.453}}, "_p~iF~ps|U_ulLnnqC_mqNvxq`@"},
        {{{-0.00015, 0}}, "\\?"},
    };
    for (const Case& c : cases) EXPECT_EQ(encode_polyline(c.pts), c.encoded);
    // With the second argument true the backslash in the encoding is doubled, which is the escaped
    // form a JavaScript string literal needs in order to yield one backslash.
    EXPECT_EQ(encode_polyline({{-0.00015, 0}}, true), "\\\\?");
}

TEST(CtrExport, GpxIsWellFormedAndReadsInGpsbabel) {
    const CtrList list = fixture();
    // The last argument is the time value that gives the <time> text checked below. The 10 is the
    // same outline tolerance passed to ctr_outline below, so both produce the same point counts.
    const std::string gpx = ctr_gpx_text(list, 10, {2026, 12, 0, 12, 18, 30, 5, 0});
    // Each outline point of a selected record becomes one <trkpt>, so the expected count is the
    // sum of the selected outlines; the deselected copy adds nothing.
    size_t points = 0;
    for (const CtrRecord& r : list)
        if (r.selected) points += ctr_outline(r, 10).size();
    EXPECT_EQ(count_of(gpx, "<trkpt "), points);
    // Three tracks, one for each of the three selected records.
    EXPECT_EQ(count_of(gpx, "<trk>"), 3u);
    EXPECT_NE(gpx.find("    <time>2026-12-12T18:30:05Z</time>\r\n"), std::string::npos);
    EXPECT_NE(gpx.find("creator=\"Kestrum 0.10\""), std::string::npos);
    EXPECT_NE(gpx.find("<ele>2000.000000</ele>"), std::string::npos) << "ele is the ceiling";
    EXPECT_NE(gpx.find("<gpxx:Depth>1000.000000</gpxx:Depth>"), std::string::npos) << "depth is the floor";
    // The northernmost outline point is the Low polygon's 47.1; the circle at 46N reaches less far
    // north.
    EXPECT_NE(gpx.find("<bounds maxlat=\"47.100000\""), std::string::npos);
    // Every newline must be part of a CR LF pair.
    EXPECT_EQ(count_of(gpx, "\n"), count_of(gpx, "\r\n"));

    // The text checks above always run; the checks with external tools run only when both programs
    // are installed.
    if (!test::have_program("xmllint") || !test::have_program("gpsbabel"))
        GTEST_SKIP() << "xmllint or gpsbabel is not installed";
    test::TempDir dir;
    write_text(dir / "ctr.gpx", gpx);
    int rc;
    // With --noout xmllint prints nothing for well-formed XML. It exits non-zero on a parse error,
    // and stderr is merged into the captured text so the message shows on failure.
    const std::string lint = test::run_capture("xmllint --noout " + (dir / "ctr.gpx").string() + " 2>&1", rc);
    EXPECT_EQ(rc, 0) << lint;
    // local-name() matches the elements whatever namespace the GPX declares. xmllint prints the
    // decoded name in UTF-8, so the escaped markup comes back as plain characters and each Latin-1
    // letter as a two-byte sequence.
    const std::string name = test::run_capture(
        "xmllint --xpath \"string(//*[local-name()='trk'][1]/*[local-name()='name'])\" " + (dir / "ctr.gpx").string(),
        rc);
    EXPECT_EQ(name, "Low <&> \"Pilot's\" \\ \xC3\xA9t\xC3\xA9\n") << "the name as written, apostrophe kept";

    // -t makes gpsbabel read and write tracks. A file it can read in and write back out with the
    // same counts shows that the tracks were understood.
    test::run_capture("gpsbabel -t -i gpx -f " + (dir / "ctr.gpx").string() + " -o gpx -F " +
                          (dir / "back.gpx").string() + " 2>&1",
                      rc);
    ASSERT_EQ(rc, 0);
    const std::string back = test::read_file(dir / "back.gpx");
    EXPECT_EQ(count_of(back, "<trkpt "), points);
    EXPECT_EQ(count_of(back, "<trk>"), 3u);
}

TEST(CtrExport, ScriptOrderColoursAndEscaping) {
    const CtrList list = fixture();
    const std::string js = ctr_script_text(list, 10);
    // rfind with position 0 is a starts-with test: the script must begin with the colour legend,
    // class A first.
    EXPECT_EQ(js.rfind("// Airspace A:   Fillcolor #00FF00, strokeColor #FF0000, fillOpacity: 0.10\r\n", 0), 0u);
    // Each legend row adds 1 to the last colour byte and 0.01 to the opacity: A is 00 and 0.10,
    // CTR is 09 and 0.19, and so on up to the catch-all "?" at 0C and 0.22. A blank line ends the
    // legend.
    EXPECT_NE(js.find("// Airspace CTR: Fillcolor #00FF09, strokeColor #FF0009, fillOpacity: 0.19\r\n"
                      "// Airspace CTZ: Fillcolor #00FF0A, strokeColor #FF000A, fillOpacity: 0.20\r\n"
                      "// Airspace GP:  Fillcolor #00FF0B, strokeColor #FF000B, fillOpacity: 0.21\r\n"
                      "// Airspace ?:   Fillcolor #00FF0C, strokeColor #FF000C, fillOpacity: 0.22\r\n\r\n"),
              std::string::npos);
    // Highest floor first: 1000 m, 500 m, ground.
    const size_t backslash = js.find("// Backslash"), circle = js.find("// Circle"), low = js.find("// Low");
    EXPECT_LT(backslash, circle);
    EXPECT_LT(circle, low);
    EXPECT_EQ(js.find("not selected"), std::string::npos);
    // The CTR circle's polygon takes the colours and opacity of the CTR legend row.
    EXPECT_NE(js.find("strokeColor: \"#FF0009\", strokeOpacity: 0.5, strokeWeight: 1, fillColor: \"#00FF09\", "
                      "fillOpacity: 0.19});\r\n"),
              std::string::npos);
    // Heights are in feet: the 500 m floor is 1640.4 ft and is written as 1640, and FL95 gives
    // 9500.
    EXPECT_NE(js.find("polygon.altLow  = 1640;\r\npolygon.altHigh = 9500;\r\n"), std::string::npos);
    EXPECT_NE(js.find("polygon.airspaceClass=\"CTR\";\r\n"), std::string::npos);
    EXPECT_EQ(js.find("Pilot's"), std::string::npos) << "apostrophes are left out of the script";
}

// Runs the script in node with a stand-in for the map library: what the
// page receives must be the texts and the polylines of @mapbox/polyline.
TEST(CtrExport, ScriptRunsAndMatchesReferencePolylines) {
    // The reference encoder is resolved from the test node_modules directory and passed to node by
    // path.
    const std::filesystem::path polyline = test::node_modules() / "@mapbox" / "polyline";
    if (!test::have_program("node") || !std::filesystem::exists(polyline))
        GTEST_SKIP() << "node or tools/node_modules/@mapbox/polyline is absent";

    CtrList list = fixture();
    const std::filesystem::path shared = test::shared_airspace();
    // When the shared files exist, every seventh record of the large national file is added and
    // selected. This sends many more outlines through the comparison.
    if (!shared.empty()) {
        OpenAirResult r;
        ASSERT_EQ(parse_openair(test::read_file(shared / "large-national.txt"), r), 0);
        for (size_t i = 0; i < r.records.size(); i += 7) {  // a spread of circles, arcs and polygons
            r.records[i].selected = true;
            list.push_back(r.records[i]);
        }
    }
    // The page's order, and each outline for the reference encoder.
    test::TempDir dir;
    write_text(dir / "ctr.js", ctr_script_text(list, 10));
    std::vector<const CtrRecord*> order;
    for (const CtrRecord& r : list)
        if (r.selected) order.push_back(&r);
    std::stable_sort(order.begin(), order.end(), [](const CtrRecord* a, const CtrRecord* b) {
        return a->floor != b->floor ? a->floor > b->floor : a->ceiling > b->ceiling;
    });
    {
        std::ofstream pts(dir / "points.txt");
        // Seventeen significant digits let each double read back exactly as a JavaScript Number,
        // so the reference encoder rounds the same values the exporter did.
        pts.precision(17);
        for (const CtrRecord* r : order) {
            for (const CtrPointDeg& p : ctr_outline(*r, 10)) pts << p.lat << ' ' << p.lon << ' ';
            pts << '\n';
        }
    }
    // The script defines minimal google.maps constructors that copy their options onto the object.
    // decodePath returns its input, so p.path is the encoded text as the script wrote it. The
    // generated script is evaluated in this scope, so its polygons land in `polygons`. Each path
    // must equal polyline.encode of the matching outline. Each polygon's info HTML and class are
    // then printed, one line per polygon.
    write_text(dir / "check.js", R"JS(
const fs = require('fs');
const polyline = require(process.argv[2]);
const polygons = [];
const map = {}, infoBox = {};
const google = { maps: {
  Polygon: function (o) { Object.assign(this, o); },
  LatLngBounds: function (sw, ne) { this.sw = sw; this.ne = ne; },
  LatLng: function (lat, lng) { this.lat = lat; this.lng = lng; },
  geometry: { encoding: { decodePath: (s) => s } } } };
function attachPolygonInfoBox(p, box, html) { p.html = html; }
eval(fs.readFileSync(process.argv[3], 'utf8'));
const lines = fs.readFileSync(process.argv[4], 'utf8').split('\n').filter((l) => l.length);
if (lines.length !== polygons.length) throw new Error('count ' + lines.length + ' ' + polygons.length);
polygons.forEach((p, i) => {
  const v = lines[i].trim().split(' ').map(Number);
  const pts = [];
  for (let k = 0; k < v.length; k += 2) pts.push([v[k], v[k + 1]]);
  const ref = polyline.encode(pts);
  if (ref !== p.path) throw new Error('polygon ' + i + ': ' + p.path + ' != ' + ref);
});
process.stdout.write(polygons.map((p) => p.html + '|' + p.airspaceClass).join('\n'));
)JS");
    int rc;
    const std::string out = test::run_capture("node " + (dir / "check.js").string() + " " + polyline.string() + " " +
                                                  (dir / "ctr.js").string() + " " + (dir / "points.txt").string() +
                                                  " 2>&1",
                                              rc);
    // ASSERT stops the test so the node output, including any thrown mismatch, is shown.
    ASSERT_EQ(rc, 0) << out;
    // In the HTML, markup and double quotes become entities, the apostrophe is dropped, the
    // Latin-1 letters become UTF-8 and the backslash stays. point_record sets no class, so "Class
    // " is followed by nothing and nothing follows the "|".
    EXPECT_NE(out.find("Low &lt;&amp;&gt; &quot;Pilots&quot; \\ \xC3\xA9t\xC3\xA9<br />Class <br />Upper:&nbsp; "
                       "2000 m<br />Lower:&nbsp; GND|"),
              std::string::npos)
        << out.substr(0, 400);
    // A parsed class appears both in the info HTML and as the polygon's airspaceClass.
    EXPECT_NE(out.find("Circle<br />Class CTR<br />Upper:&nbsp; FL95<br />Lower:&nbsp; 500 m|CTR"), std::string::npos);
}

}  // namespace
}  // namespace kestrum
