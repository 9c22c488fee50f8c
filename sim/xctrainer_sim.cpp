// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/xctrainer_sim.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "sim/flytec_sim.h"
#include "sim/igc_fixes.h"

namespace kestrum::sim {

namespace {

// Uppercase hex, zero-padded to `digits`, of the value masked to its low 4 * digits bits, so
// negatives come out in two's complement and wider values are cut: hex(-1, 2) is "FF",
// hex(0x12345, 4) is "2345".
std::string hex(int64_t v, int digits) {
    const uint64_t mask = digits >= 16 ? ~0ull : (1ull << (4 * digits)) - 1;
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(static_cast<uint64_t>(v) & mask));
    return buf;
}

// Two decimal digits with a leading zero; values above 99 simply take more characters.
std::string two(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// Rounded half away from zero, as the instrument's firmware scales.
int64_t scaled(double v) { return static_cast<int64_t>(v < 0 ? v - 0.5 : v + 0.5); }

std::string text_log(const XcTrainerSimConfig& c, const std::vector<IgcFix>& fixes) {
    // Without fixes the log is just the end marker.
    if (fixes.empty()) return "@EOF\r\n";
    // The maker's layout: one height per line (the GPS height); character 4
    // is the polar.
    const int64_t local0 = fixes.front().unixTime + c.utcOffsetS;
    int y, m, d;
    civil_from_days(local0 / 86400, y, m, d);
    // Take-off and landing are seconds of the local day; a flight crossing local midnight gets a
    // landing time earlier than its take-off.
    const int64_t takeoff = local0 % 86400, landing = (fixes.back().unixTime + c.utcOffsetS) % 86400;
    // The serial fills 4 hex digits (0x1234 gives "1234") and the offset whole hours in 2 (7200 s
    // gives "02", -3600 s gives "FF"); the fixed pieces fill the other fields.
    std::string header = std::string("@TN") + "7" + "x" + hex(c.serial, 4) + "42" + "xx" + "1E" + two(y % 100) +
                         two(m) + two(d) + two(int(takeoff / 3600)) + two(int(takeoff / 60 % 60)) +
                         two(int(landing / 3600)) + two(int(landing / 60 % 60)) + hex(c.utcOffsetS / 3600, 2) +
                         "TAKEOFF    " + "024C058A01B8070303EF091C2F23" + "xx" + "B50022";
    std::string out = "@TNCM download\r\n" + header + "\r\n";  // a line before the header is read over
    int line = 0;
    for (size_t i = 0; i < fixes.size(); ++i) {
        // A time line opens every 30 points, at points 0, 30, 60; its time is the first fix's time
        // plus the point index, since points are counted one per second regardless of the fixes'
        // own times.
        if (i % 30 == 0) {
            const int64_t tod = (fixes.front().unixTime + c.utcOffsetS + static_cast<int64_t>(i)) % 86400;
            out += two(int(tod / 3600)) + two(int(tod / 60 % 60)) + two(int(tod % 60)) + "0BB3" + "5" + "AC" + "x\r\n";
        }
        const IgcFix& f = fixes[i];
        // Positions in hundredths of a minute: 2863564 milliminutes gives 286356, sent as
        // "045E94"; negative values wrap to 24-bit two's complement.
        std::string p = hex(scaled(f.latMilliminutes / 10.0), 6) + hex(scaled(f.lonMilliminutes / 10.0), 6);
        p += hex(f.gpsAlt, 4);
        p += "0B" "46" "3A" "3C" "AF2" "xx" "F";
        // Lines are counted over point lines only, from 0; a bad line becomes the same number of
        // 'Z's.
        for (int bad : c.badPointLines)
            if (bad == line) p = std::string(p.size(), 'Z');
        ++line;
        out += p + "\r\n";
    }
    if (!c.noEof) out += "@EOF\r\n";
    return out;
}

// XOR of every character, appended as two hex digits plus CRLF: "AB" becomes "AB03\r\n".
std::string checksummed(std::string line) {
    uint8_t x = 0;
    for (char ch : line) x ^= static_cast<uint8_t>(ch);
    return line + hex(x, 2) + "\r\n";
}

std::string mxp_log(const XcTrainerSimConfig& c, const std::vector<IgcFix>& fixes) {
    // The point count is sent in 4 hex digits, so at most 0xFFFF points are sent.
    const size_t n = std::min<size_t>(fixes.size(), 0xFFFF);
    // The XC Trainer logs MXP times in UTC, the Top Navigator in its local time.
    const int64_t start = (fixes.empty() ? 0 : fixes.front().unixTime) + (c.topNav ? c.utcOffsetS : 0);
    int y, m, d;
    civil_from_days(start / 86400, y, m, d);
    const int64_t sod = start % 86400;
    std::string out = checksummed(std::string(c.topNav ? "@tn" : "@xc") + "4201" + hex(c.serial, 4) + "00" +
                                  two(y % 100) + two(m) + two(d) + two(int(sod / 3600)) + two(int(sod / 60 % 60)) +
                                  two(int(sod % 60)) + "01" + hex(static_cast<int64_t>(n), 4) + "01" +
                                  std::to_string(c.heightMode) + "**");
    // Positions are numbered from 0; mode 2 holds the GPS height first.
    for (size_t i = 0; i < n; ++i) {
        const IgcFix& f = fixes[i];
        // The offset is added to both the fix time and start, so it cancels: t is seconds since
        // the first fix, capped at 0xFFFF.
        const int64_t t = std::min<int64_t>(f.unixTime + (c.topNav ? c.utcOffsetS : 0) - start, 0xFFFF);
        // Positions scaled by 0.4 from milliminutes: 2863564 becomes 1145425.6, rounded to
        // 1145426.
        std::string p = hex(static_cast<int64_t>(i), 4) + hex(t, 4) + "01" + hex(scaled(f.latMilliminutes * 0.4), 6) +
                        hex(scaled(f.lonMilliminutes * 0.4), 6);
        // Any height mode other than 0 or 1 sends both heights, GPS first, while the header prints
        // the configured number as it is.
        if (c.heightMode == 0) p += hex(f.pressureAlt, 4);
        else if (c.heightMode == 1) p += hex(f.gpsAlt, 4);
        else p += hex(f.gpsAlt, 4) + hex(f.pressureAlt, 4);
        for (int bad : c.badPointLines)
            if (bad == static_cast<int>(i)) p[12] = 'Z';
        out += checksummed(p);
    }
    return out;
}

std::string dms(double deg, int degDigits) {
    // Total seconds are rounded first, then split: 47.726066 degrees is 171814 s, printed "47 43
    // 34"; the sign is dropped, so callers add the hemisphere.
    const int64_t s = scaled(std::fabs(deg) * 3600);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d %02d %02d", degDigits, int(s / 3600), int(s / 60 % 60), int(s % 60));
    return buf;
}

// The frame of one waypoint, built here from the maker's layout.
std::string frame(const XcTrainerSimWaypoint& w) {
    // The frame holds "@@WP", 0x81, the height big-endian and clamped to 0..65535, an 11-character
    // space-padded name, "NO", the bytes 6 and 0, latitude and longitude in 3 bytes each, and an
    // XOR byte: 29 bytes, plus CRLF makes the 31 that take() expects.
    std::string f = "@@WP";
    f.push_back(static_cast<char>(0x81));
    const int h = std::max(0, std::min(w.height, 65535));
    f.push_back(static_cast<char>(h >> 8));
    f.push_back(static_cast<char>(h & 0xFF));
    std::string name = w.name.substr(0, 11);
    name.resize(11, ' ');
    f += name + "NO";
    f.push_back(6);
    f.push_back(0);
    for (double v : {w.lat, w.lon}) {
        // Units of 1/6000 degree, little-endian: 47.726066 gives 286356, and -45.80715 gives
        // -274843, stored as 24-bit two's complement that take() sign-extends back.
        const int64_t u = scaled(v * 6000);
        for (int i = 0; i < 3; ++i) f.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    }
    uint8_t x = 0;
    // The checksum skips the two leading '@' characters.
    for (size_t i = 2; i < f.size(); ++i) x ^= static_cast<uint8_t>(f[i]);
    f.push_back(static_cast<char>(x));
    return f + "\r\n";
}

std::string line_of(const XcTrainerSimWaypoint& w) {
    // The identifier is the name cut or padded with '_' to 6 characters, followed by hemisphere
    // letters, degrees, minutes and seconds, and the height in metres.
    std::string id = w.name.substr(0, 6);
    id.resize(6, '_');
    return id + " 000 TPT " + (w.lat < 0 ? "S " : "N ") + dms(w.lat, 2) + (w.lon < 0 ? " W " : " E ") + dms(w.lon, 3) +
           " " + std::to_string(w.height) + " m\r\n";
}

}  // namespace

std::vector<XcTrainerSimWaypoint> xctrainer_sample_waypoints() {
    // The third point lies south and west, so negative coordinates go through both the frame and
    // line encodings.
    return {{"URTHALER", 47.726066, 11.359516, 620}, {"PAEHL", 47.907100, 11.170200, 580}, {"BASSANO", -45.80715, -11.7844, 180}};
}

// Stored waypoints start as the samples; uploads received through take() are appended after them.
XcTrainerSim::XcTrainerSim(XcTrainerSimConfig c) : config_(std::move(c)), waypoints_(xctrainer_sample_waypoints()) {}

// The configuration is copied under the lock and the log built outside it; only the first flight
// text is used, and an empty list produces a log with no points.
std::string XcTrainerSim::log_text() const {
    XcTrainerSimConfig c;
    {
        std::lock_guard g(mutex_);
        c = config_;
    }
    const auto fixes = c.flights.empty() ? std::vector<IgcFix>{} : igc_fixes(c.flights.front());
    return c.mxp ? mxp_log(c, fixes) : text_log(c, fixes);
}

void XcTrainerSim::send_track(Harness& h) {
    auto text = std::make_shared<std::string>(log_text());
    // The first call returns the whole log and leaves the shared string empty, so every later call
    // returns an empty string.
    h.stream([text]() -> std::string { return std::exchange(*text, std::string()); }, 0);
}

// The waypoint list and acks_ are snapshot under the lock; waiting is measured from that ack
// count, so acks from earlier transfers do not count. Top Navigator wraps the lines in a heading
// line and "@EOF": three waypoints make five units, four sent here against acks base+1 to base+4,
// and "@EOF\r\n" returned.
std::string XcTrainerSim::waypoint_transfer(Harness& h) {
    std::vector<std::string> units;
    bool topNav;
    size_t base;
    int waitMs;
    {
        std::lock_guard g(mutex_);
        topNav = config_.topNav;
        waitMs = config_.ackWaitMs;
        base = acks_;
        for (const auto& w : waypoints_) units.push_back(topNav ? line_of(w) : frame(w));
    }
    if (topNav) {
        units.insert(units.begin(), "; Top Navigator waypoints\r\n");
        units.push_back("@EOF\r\n");
    }
    // Every unit but the last goes out here, each after the "@@OK" of the
    // one before; the caller sends the last.
    for (size_t i = 0; i + 1 < units.size(); ++i) {
        h.send(units[i]);
        // The lock is taken after sending, but the wait checks the counter rather than a
        // notification, so an ack arriving in between still counts.
        std::unique_lock l(mutex_);
        const size_t want = base + i + 1;
        if (!cv_.wait_for(l, std::chrono::milliseconds(waitMs), [&] { return acks_ >= want; }))
            return {};  // the program does not answer: the instrument gives up
    }
    // With no units there is nothing left for the caller to send.
    return units.empty() ? std::string() : units.back();
}

void XcTrainerSim::send_waypoints(Harness& h) {
    auto done = std::make_shared<bool>(false);
    // The transfer runs on the first call only; later calls return an empty string. The lambda
    // keeps this object and the harness by reference, so both must outlive the stream.
    h.stream([this, &h, done]() -> std::string { return std::exchange(*done, true) ? std::string() : waypoint_transfer(h); },
             0);
}

std::vector<XcTrainerSimWaypoint> XcTrainerSim::waypoints() const {
    std::lock_guard g(mutex_);
    return waypoints_;
}

size_t XcTrainerSim::acks() const {
    std::lock_guard g(mutex_);
    return acks_;
}

void XcTrainerSim::take(std::string_view r) {
    std::lock_guard g(mutex_);
    if (config_.trace) std::fprintf(stderr, "xctrainer <- %zu bytes\n", r.size());
    // An ack raises the count and wakes every waiter in waypoint_transfer.
    if (r == "@@OK") {
        ++acks_;
        cv_.notify_all();
        return;
    }
    // Anything other than a 31-byte "@@WP" frame is ignored.
    if (r.size() != 31 || r.substr(0, 4) != "@@WP") return;
    uint8_t x = 0;
    for (size_t i = 2; i <= 27; ++i) x ^= static_cast<uint8_t>(r[i]);
    if (x != static_cast<uint8_t>(r[28])) return;  // a broken frame is not stored
    XcTrainerSimWaypoint w;
    // Height big-endian in bytes 5 and 6; the name is bytes 7 to 17 with trailing spaces trimmed.
    w.height = static_cast<uint8_t>(r[5]) << 8 | static_cast<uint8_t>(r[6]);
    w.name = std::string(r.substr(7, 11));
    while (!w.name.empty() && w.name.back() == ' ') w.name.pop_back();
    const auto get = [&](size_t at) {
        int32_t v = static_cast<uint8_t>(r[at]) | static_cast<uint8_t>(r[at + 1]) << 8 | static_cast<uint8_t>(r[at + 2]) << 16;
        // Sign-extends the 24-bit value: 0xFFFFFF reads as -1, that is -1/6000 degree.
        if (v >= 0x800000) v -= 0x1000000;
        return v / 6000.0;
    };
    w.lat = get(22), w.lon = get(25);
    waypoints_.push_back(w);
}

void install_xctrainer_sim(Harness& h, std::shared_ptr<XcTrainerSim> sim) {
    // The program sends "@@OK" (4 bytes) and 31-byte frames; anything else is
    // read over a byte at a time.
    h.set_framer([](std::string_view p) -> size_t {
        // Input that could still grow into a mark returns 0 to wait for more bytes: "@@" matches
        // both marks, "@@W" only "@@WP". A full mark returns the unit's length, and anything else,
        // the CRLF after a frame included, goes on as single bytes that take() ignores.
        const auto starts = [&](std::string_view mark) { return p.substr(0, 4) == mark.substr(0, std::min<size_t>(p.size(), 4)); };
        if (starts("@@OK")) return p.size() >= 4 ? 4 : 0;
        if (starts("@@WP")) return p.size() >= 31 ? 31 : 0;
        return 1;
    });
    h.on("", [sim](Harness&, std::string_view request) { sim->take(request); });
}

namespace {

// Both models share this setup; keys the option lambda does not know go to take_fault_option with
// the line fault options.
int setup(Harness& h, const std::vector<std::string>& args, std::string& error, bool topNav) {
    XcTrainerSimConfig c;
    c.topNav = topNav;
    Faults faults;
    bool waypointsMode = false;
    int everyS = 5;
    const auto option = [&](const std::string& key, const std::string& value) {
        if (key == "--mxp") c.mxp = true;
        else if (key == "--height-mode") c.heightMode = std::atoi(value.c_str());
        else if (key == "--utc-offset") c.utcOffsetS = std::atoi(value.c_str());
        else if (key == "--waypoints") waypointsMode = true;
        else if (key == "--every") everyS = std::max(1, std::atoi(value.c_str()));
        else if (key == "--bad-line") c.badPointLines.push_back(std::atoi(value.c_str()));
        else if (key == "--trace") c.trace = true;
        else return take_fault_option(key, value, kLineFaultOptions, faults);
        return true;
    };
    if (!walk_sim_args(args, error, keep_flight_texts(c.flights, error), option)) return -1;
    if (topNav && !c.mxp) c.heightMode = 1;
    // Without files a flight from flytec_generated_flight is sent.
    if (c.flights.empty()) c.flights.push_back(flytec_generated_flight(2024, 6, 15, 11, 30, 0, 900));
    h.set_faults(faults);
    auto sim = std::make_shared<XcTrainerSim>(std::move(c));
    install_xctrainer_sim(h, sim);
    // The pilot presses the transfer button every few seconds.
    h.stream([sim, &h, waypointsMode]() { return waypointsMode ? sim->waypoint_transfer(h) : sim->log_text(); },
             everyS * 1000);
    return 0;
}

}  // namespace

int xctrainer_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error) {
    // XC Trainer: MXP times in UTC.
    return setup(h, args, error, false);
}

int topnav_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error) {
    // Top Navigator: line-based waypoints, and MXP times in its local time.
    return setup(h, args, error, true);
}

}  // namespace kestrum::sim
