// SPDX-License-Identifier: GPL-3.0-or-later
// Outside check: npm's igc-xc-score, given rules equivalent to ours (same
// closing gap subtracted, no multipliers, Vincenty distances, exact
// rounding), scores two real flights as we do. Both search every fix; the
// peer measures with its own Vincenty code, hence the small tolerance.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "analysis/optimise.h"
#include "tests/support/paths.h"
#include "trackfiles/igc_read.h"

using namespace kestrum;
namespace fs = std::filesystem;

TEST(XcScoreOutside, FreeDistanceAndFlatTriangleMatchIgcXcScore) {
    const fs::path src = KESTRUM_SOURCE_DIR;
    const fs::path modules = src / "tools/node_modules";
    const fs::path flights = test::shared_dir() / "flights";
    if (test::shared_dir().empty()) GTEST_SKIP() << "no shared flights folder";
    if (std::system("command -v node >/dev/null 2>&1") != 0 || !fs::exists(modules / "igc-xc-score/package.json"))
        GTEST_SKIP() << "node or tools/node_modules/igc-xc-score absent (scripts/deps.sh installs them)";

    for (const char* name : {"marcourt.igc", "tri.igc"}) {
        SCOPED_TRACE(name);
        IgcParsed parsed;
        ASSERT_GT(igc_parse(test::read_file(flights / name), parsed), 0);
        OptimisationResult r;
        ASSERT_EQ(optimise_track(parsed.points, {800, false}, r), 0);

        const std::string cmd = "node '" + (src / "bench/xc_compare.js").string() + "' '" + modules.string() +
                                "' 120 0.8 '" + (flights / name).string() + "' free,flat";
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char code[2][16];
        double km[2] = {}, secs = 0;
        int optimal[2] = {};
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ(std::fscanf(p, "%15s %lf %lf %d", code[k], &km[k], &secs, &optimal[k]), 4);
        ASSERT_EQ(::pclose(p), 0);
        ASSERT_TRUE(optimal[0] && optimal[1]);

        const double ours[2] = {r.path[3].total / 1000, r.flat.total / 1000};
        for (int k = 0; k < 2; ++k) {
            EXPECT_GE(ours[k], 0.9995 * km[k]) << code[k];
            EXPECT_LE(ours[k], 1.002 * km[k]) << code[k];
        }
    }
}
