// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What gpsbabel (the outside client of the MTK and Magellan checks) wrote:
// track points and waypoints of a GPX file, read with plain string search.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/igc_fixes.h"
#include "tests/support/process.h"

namespace kestrum::test {

struct GpxPoint {
    double lat = 0, lon = 0;
    double ele = 0;
    bool hasEle = false;
    int64_t unixTime = -1;  // -1 without <time>
    std::string name, cmt, fix;
};

inline std::string gpx_tag(const std::string& block, const std::string& tag) {
    const size_t a = block.find("<" + tag + ">");
    if (a == std::string::npos) return {};
    const size_t b = block.find("</" + tag + ">", a);
    return b == std::string::npos ? std::string() : block.substr(a + tag.size() + 2, b - a - tag.size() - 2);
}

inline double gpx_attr(const std::string& block, const std::string& name) {
    const size_t a = block.find(name + "=\"");
    return a == std::string::npos ? 0 : std::atof(block.c_str() + a + name.size() + 2);
}

// Every <element ...>...</element> (element "trkpt" or "wpt").
inline std::vector<GpxPoint> gpx_points(const std::string& gpx, const std::string& element) {
    std::vector<GpxPoint> out;
    size_t pos = 0;
    for (;;) {
        const size_t a = gpx.find("<" + element + " ", pos);
        if (a == std::string::npos) return out;
        size_t b = gpx.find("</" + element + ">", a);
        const size_t selfClose = gpx.find("/>", a);
        if (b == std::string::npos || (selfClose != std::string::npos && selfClose < gpx.find('>', a) + 1)) b = selfClose;
        const std::string block = gpx.substr(a, b - a);
        pos = b;
        GpxPoint p;
        p.lat = gpx_attr(block, "lat");
        p.lon = gpx_attr(block, "lon");
        const std::string ele = gpx_tag(block, "ele");
        if (!ele.empty()) p.ele = std::atof(ele.c_str()), p.hasEle = true;
        const std::string t = gpx_tag(block, "time");
        int y, mo, d, h, mi, s;
        if (std::sscanf(t.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) == 6)
            p.unixTime = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
        p.name = gpx_tag(block, "name");
        p.cmt = gpx_tag(block, "cmt");
        p.fix = gpx_tag(block, "fix");
        out.push_back(p);
    }
}

inline bool have_gpsbabel() { return std::filesystem::exists("/usr/bin/gpsbabel"); }

// Runs gpsbabel with `args` in `tmp` (its MTK client keeps a scratch file
// in TMPDIR); the exit code, -1 when it had to be killed.
inline int run_gpsbabel(const std::vector<std::string>& args, const std::filesystem::path& tmp, std::string* err = nullptr,
                        int timeoutMs = 60000) {
    std::vector<std::string> argv = {"/usr/bin/gpsbabel"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess p(argv, {"TMPDIR=" + tmp.string()});
    const int rc = p.wait(timeoutMs);
    if (err) *err = p.err();
    return rc;
}

}  // namespace kestrum::test
