// SPDX-License-Identifier: GPL-3.0-or-later
// KML track file speed on a flight the user names, next to gpsbabel on the
// same track in the same run:
//   build/bench_kml FLIGHT.igc [LOGBOOK_FLIGHTS, default 200]
// Prints MB/s of our writer and reader, gpsbabel's KML reading of our file
// and its IGC-to-KML conversion of the same flight (one run each), their
// ratios, and the cost of appending the flight to a logbook of
// LOGBOOK_FLIGHTS flights against writing the flight alone.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "analysis/optimise.h"
#include "analysis/statistics.h"
#include "bench/bench_util.h"
#include "trackfiles/igc_read.h"
#include "trackfiles/kml_read.h"
#include "trackfiles/kml_write.h"
#include "trackfiles/write_file.h"

namespace fs = std::filesystem;
using namespace kestrum;

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Repeats `f` for at least `minSeconds`; seconds per run.
template <class F>
double per_run(F f, double minSeconds = 1.0) {
    int runs = 0;
    const double t0 = now_s();
    double t = t0;
    do {
        f();
        ++runs;
        t = now_s();
    } while (t - t0 < minSeconds);
    return (t - t0) / runs;
}

// One timed run of a shell command; -1 when it failed.
double timed_command(const std::string& cmd) {
    const double t0 = now_s();
    const int st = std::system(cmd.c_str());
    const double t = now_s() - t0;
    return (st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0) ? t : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FLIGHT.igc [LOGBOOK_FLIGHTS]\n", argv[0]);
        return 2;
    }
    const fs::path igc = argv[1];
    const int logbookFlights = argc > 2 ? std::atoi(argv[2]) : 200;
    IgcParsed parsed;
    if (igc_parse(bench::read_all(igc), parsed) <= 0) {
        std::fprintf(stderr, "%s: not a readable IGC file\n", igc.c_str());
        return 1;
    }
    const size_t n = parsed.points.size();

    // Writer alone (statistics and optimisation done once, outside).
    FlightStatistics s;
    s.points = parsed.points;
    s.signedFlag = true;
    s.timeValid = 1;
    s.hasPressureHeight = 1;
    compute_basic_statistics(s);
    optimise_track(s.points, {}, s.optimisation);
    std::string doc;
    const double write = per_run([&] {
        std::string folder;
        write_trip_folder(folder, s, "bench", nullptr, {});
        doc = kml_document(folder);
    });
    const double mb = static_cast<double>(doc.size()) / 1e6;
    KmlTrack t;
    std::string message;
    const double read = per_run([&] { kml_read_first_track(doc, {}, t, message); });
    if (t.points.size() != n || t.signature != 2) {
        std::fprintf(stderr, "read back %zu of %zu points, signature %d: %s\n", t.points.size(), n, t.signature,
                     message.c_str());
        return 1;
    }
    std::printf("flight %s: %zu fixes, KML %.2f MB\n", igc.filename().c_str(), n, mb);
    std::printf("kestrum write        %8.1f MB/s  (%.1f ms)\n", mb / write, write * 1e3);
    std::printf("kestrum read+verify  %8.1f MB/s  (%.1f ms)\n", mb / read, read * 1e3);

    const fs::path tmp = fs::temp_directory_path() / ("bench_kml_" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    const fs::path kml = tmp / "flight.kml";
    std::ofstream(kml, std::ios::binary) << doc;
    const double babelRead =
        timed_command("gpsbabel -i kml -f '" + kml.string() + "' -o gpx -F /dev/null >/dev/null 2>&1");
    const double babelConv = timed_command("gpsbabel -i igc -f '" + igc.string() + "' -o kml -F '" +
                                           (tmp / "babel.kml").string() + "' >/dev/null 2>&1");
    if (babelRead > 0) {
        std::printf("gpsbabel kml->gpx    %8.1f MB/s  (%.1f ms, one run)   kestrum read is %.1f x\n",
                    mb / babelRead, babelRead * 1e3, babelRead / read);
    } else {
        std::printf("gpsbabel: not run (not installed or failed)\n");
    }
    if (babelConv > 0) {
        // Ours also computes the statistics and the optimisation.
        const std::string igcText = bench::read_all(igc);
        const double ours = per_run([&] {
            IgcParsed p;
            igc_parse(igcText, p);
            KmlTrackFacts facts;
            std::string out, caption, msg;
            kml_track_document(p.points, facts, {}, out, caption, msg);
        });
        std::printf("igc->kml: gpsbabel %.1f ms (one run), kestrum %.1f ms with optimisation: ratio %.2f\n",
                    babelConv * 1e3, ours * 1e3, babelConv / ours);
    }

    // Appending to a logbook: only its end is read; the old flights are
    // copied by the kernel, never re-read, re-parsed or re-analysed.
    std::string folder;
    write_trip_folder(folder, s, "bench", nullptr, {});
    std::string folders;
    folders.reserve(folder.size() * static_cast<size_t>(logbookFlights));
    for (int i = 0; i < logbookFlights; ++i) folders += folder;
    const fs::path logbook = tmp / "logbook.kml";
    std::ofstream(logbook, std::ios::binary) << kml_document(folders);
    // The flight's trip folder as a logbook save makes it: statistics,
    // optimisation, folder.
    const auto trip_folder = [&] {
        FlightStatistics one;
        one.points = parsed.points;
        one.signedFlag = true;
        one.timeValid = 1;
        compute_basic_statistics(one);
        optimise_track(one.points, {}, one.optimisation);
        std::string f;
        write_trip_folder(f, one, "bench", nullptr, {});
        return f;
    };
    const double single = per_run([&] { write_file_atomic(tmp / "single.kml", kml_document(trip_folder())); });
    // The logbook grows by one flight per run (200, 201, ...); each run
    // is a full save: statistics, optimisation, folder, atomic append.
    bool allQuick = true;
    int appendFailures = 0;
    const double append = per_run([&] {
        KmlAppendResult r;
        if (kml_append_to_logbook(logbook.string(), trip_folder(), r) != kKmlAppendOk) ++appendFailures;
        allQuick = allQuick && r.quick;
    });
    // The old way for comparison: the whole logbook read, located and
    // rewritten (one run).
    const double full = per_run(
        [&] {
            std::string f, existing, out, err;
            write_trip_folder(f, s, "bench", nullptr, {});
            kml_read_whole_file(logbook.string(), existing, err);
            kml_append_folder(existing, f, out);
            write_file_atomic(tmp / "rewritten.kml", out);
        },
        0.0);
    std::printf("save one flight      %8.1f ms\n", single * 1e3);
    std::printf("append to %d flights %8.1f ms  (%.2f x one flight; logbook %.0f MB%s)\n", logbookFlights,
                append * 1e3, append / single, static_cast<double>(fs::file_size(logbook)) / 1e6,
                appendFailures ? ", FAILED" : allQuick ? "" : ", full path taken");
    std::printf("full rewrite instead %8.1f ms  (%.2f x one flight)\n", full * 1e3, full / single);
    fs::remove_all(tmp);
    return 0;
}
