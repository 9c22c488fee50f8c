// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/mlr_sim.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kestrum::sim {

namespace {

constexpr int64_t kUnixOfGpsEpoch = 315964800;  // 1980-01-06

void be(std::string& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t semicircles(double deg) { return static_cast<uint32_t>(static_cast<int32_t>(std::lround(deg * 2147483648.0 / 180.0))); }

}  // namespace

std::string mlr_sim_frame(uint8_t number, bool waypoints, const std::string& body) {
    std::string f;
    f.push_back(static_cast<char>(0x8B));
    f.push_back(static_cast<char>(number));
    f.push_back(waypoints ? 'W' : 'T');
    f.push_back(waypoints ? 2 : 1);
    f += body;
    unsigned sum = 0;
    for (char c : f) sum += static_cast<uint8_t>(c);
    be(f, sum & 0xFFFF, 2);
    return f + "\r\n";
}

namespace {

std::vector<std::string> frames_of(const std::vector<std::string>& records, bool waypoints) {
    std::vector<std::string> out;
    uint8_t n = 1;
    out.push_back(mlr_sim_frame(n++, waypoints, "DEBUT"));
    const size_t per = waypoints ? 23 : 27;
    for (size_t i = 0; i < records.size(); i += per) {
        std::string body(1, '\0');
        const size_t count = std::min(per, records.size() - i);
        body.push_back(static_cast<char>(count));
        for (size_t k = 0; k < count; ++k) body += records[i + k];
        out.push_back(mlr_sim_frame(n++, waypoints, body));
    }
    out.push_back(mlr_sim_frame(n, waypoints, "FIN"));
    return out;
}

}  // namespace

std::string mlr_sim_track_record(uint16_t number, const SimFix& f, int64_t timeOffsetS, uint8_t mark) {
    std::string r;
    be(r, number, 2);
    be(r, static_cast<uint64_t>(f.unixTime - kUnixOfGpsEpoch + timeOffsetS), 4);
    be(r, semicircles(f.latMm / 60000.0), 4);
    be(r, semicircles(f.lonMm / 60000.0), 4);
    be(r, static_cast<uint32_t>(f.gpsAlt * 10) & 0xFFFFFF, 3);
    r.push_back(static_cast<char>(mark));
    return r;
}

std::vector<std::string> mlr_sim_track_frames(const std::vector<SimFix>& track, int64_t timeOffsetS) {
    std::vector<std::string> records;
    for (size_t i = 0; i < track.size(); ++i)
        records.push_back(mlr_sim_track_record(static_cast<uint16_t>(i + 1), track[i], timeOffsetS,
                                               i == 0 || track[i].unixTime - track[i - 1].unixTime > 60 ? 1 : 0));
    return frames_of(records, false);
}

std::vector<std::string> mlr_sim_waypoint_frames(const std::vector<MlrSimWaypoint>& wpts) {
    std::vector<std::string> records;
    for (const MlrSimWaypoint& w : wpts) {
        std::string r = w.id.substr(0, 6);
        r.resize(6, ' ');
        be(r, 0, 4);
        be(r, semicircles(w.lat), 4);
        be(r, semicircles(w.lon), 4);
        be(r, static_cast<uint32_t>(w.altDm) & 0xFFFFFF, 3);
        r.push_back(0);
        records.push_back(r);
    }
    return frames_of(records, true);
}

MlrSimConfig MlrSim::config() const {
    std::lock_guard g(mutex_);
    return config_;
}

std::vector<std::string> MlrSim::uploads() const {
    std::lock_guard g(mutex_);
    return uploads_;
}

void MlrSim::handle(Harness& h, std::string_view request) {
    while (!request.empty() && (request.back() == '\n' || request.back() == '\r')) request.remove_suffix(1);
    const MlrSimConfig c = config();
    // Commands are heard at 4800 baud only (a unit at another speed hears
    // noise), except the start of a transfer: the program changes speed
    // right after sending it, maybe before this thread reads it.
    if (h.line_baud() != c.commandBaud && request.rfind("$PMLR,24,02,", 0) != 0) {
        ++noise_;
        return;
    }
    if (request == "$PMLR,06,00,02A9") {
        ++ends_;
        const uint64_t gen = ++generation_;
        bool wasIdent;
        {
            std::lock_guard g(mutex_);
            wasIdent = identifying_;
            identifying_ = false;
        }
        if (wasIdent && c.sendsWaypointsAfterIdent) {
            std::vector<std::string> lines;
            for (const MlrSimWaypoint& w : c.waypoints) {
                const auto dm = [](double deg, int width) {
                    const long v = std::lround(std::fabs(deg) * 60000);
                    char buf[24];
                    std::snprintf(buf, sizeof buf, "%0*ld.%03ld", width, (v / 60000) * 100 + (v / 1000) % 60, v % 1000);
                    return std::string(buf);
                };
                std::string id = w.id.substr(0, 6), comment = w.comment.substr(0, 22);
                id.resize(6, ' ');
                comment.resize(22, ' ');
                lines.push_back(Harness::nmea_sentence("GPWPL," + dm(w.lat, 4) + "," + (w.lat < 0 ? "S" : "N") +
                                                       "," + dm(w.lon, 5) + "," + (w.lon < 0 ? "W" : "E") + "," + id +
                                                       "0" + comment));
            }
            auto next = std::make_shared<size_t>(0);
            h.stream([this, gen, lines, next]() -> std::string {
                if (generation_ != gen || *next >= lines.size()) return {};
                return lines[(*next)++];
            }, 20);
        }
        return;
    }
    if (request == "$PMLR,26,01,01,0339") {
        {
            std::lock_guard g(mutex_);
            identifying_ = true;
        }
        const uint64_t gen = ++generation_;
        const std::string ident = Harness::nmea_sentence("PMLR,IDGPS,01," + c.model + ",SAM PILOT,0000012345," +
                                                         c.version + "FR     01/06/08");
        // Sent over and over until the end command.
        h.stream([this, gen, ident]() -> std::string { return generation_ == gen ? ident : std::string(); }, 150);
        return;
    }
    // The track at 38400 (0101) or at 19200 baud (0100), the waypoints at 38400.
    if (request == "$PMLR,24,02,0101,0399" || request == "$PMLR,24,02,0100,0398" ||
        request == "$PMLR,24,02,0301,039B") {
        const bool wpts = request.find(",0301,") != std::string_view::npos;
        const uint64_t gen = ++generation_;
        auto frames = std::make_shared<std::vector<std::string>>(
            wpts                      ? mlr_sim_waypoint_frames(c.waypoints)
            : c.trackFrames.empty() ? mlr_sim_track_frames(c.track, c.timeOffsetS)
                                      : c.trackFrames);
        if (!wpts && c.badChecksumFrame >= 0 && static_cast<size_t>(c.badChecksumFrame) < frames->size()) {
            std::string& f = (*frames)[static_cast<size_t>(c.badChecksumFrame)];
            f[f.size() - 3] = static_cast<char>(f[f.size() - 3] + 1);
        }
        if (!wpts && c.oversizedFrame >= 0 && static_cast<size_t>(c.oversizedFrame) < frames->size())
            (*frames)[static_cast<size_t>(c.oversizedFrame)][5] = 28;
        auto next = std::make_shared<size_t>(0);
        auto started = std::make_shared<bool>(false);
        const int delay = c.startDelayMs, silentAfter = c.silentAfterFrames;
        std::function<bool()> listening;
        if (c.programListening) listening = [f = c.programListening, transfer = transfers_++] { return f(transfer); };
        // A stream of its own: frames in writes of a few at a time, after the delay.
        h.stream([this, gen, frames, next, started, delay, silentAfter, listening]() -> std::string {
            if (!*started) {
                *started = true;
                if (!wait_to_send(delay, listening, [&] { return generation_ != gen; })) return {};
            }
            if (generation_ != gen || *next >= frames->size()) return {};
            if (silentAfter >= 0 && *next >= static_cast<size_t>(silentAfter)) return {};
            std::string out;
            for (int k = 0; k < 8 && *next < frames->size(); ++k) {
                if (silentAfter >= 0 && *next >= static_cast<size_t>(silentAfter)) break;
                out += (*frames)[(*next)++];
            }
            return out;
        }, 1);
        return;
    }
    if (request.rfind("$GPWPL,", 0) == 0) {
        std::lock_guard g(mutex_);
        uploads_.emplace_back(request.substr(1));
    }
}

void install_mlr_sim(Harness& h, std::shared_ptr<MlrSim> sim) {
    h.set_framing(Framing::Lines);
    h.on("", [sim](Harness& hh, std::string_view request) { sim->handle(hh, request); });
}

int mlr_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error) {
    MlrSimConfig c;
    Faults faults;
    const auto option = [&](const std::string& key, const std::string& value) {
        if (key == "--model") c.model = value;
        else if (key == "--version") c.version = value;
        else if (key == "--send-wpts") c.sendsWaypointsAfterIdent = true;
        else if (key == "--bad-frame") c.badChecksumFrame = std::atoi(value.c_str());
        else if (key == "--silent-after") c.silentAfterFrames = std::atoi(value.c_str());
        else return take_fault_option(key, value, kThrottleOption | kSplitOption, faults);
        return true;
    };
    if (!walk_sim_args(args, error, append_flight_fixes(c.track, error), option)) return -1;
    if (c.track.empty()) c.track = sim_generated_fixes(2024, 6, 15, 11, 30, 0, 1800);
    c.waypoints = {{"TAKEOF", 45.92732, 6.35088, 19930, "Col de la Forclaz"}, {"LAND01", 45.9, 6.4, -15, "Lac"}};
    h.set_faults(faults);
    install_mlr_sim(h, std::make_shared<MlrSim>(std::move(c)));
    return 0;
}

}  // namespace kestrum::sim
