// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/logit_sim.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "sim/mlr_sim.h"

namespace kestrum::sim {

namespace {

std::string nmea(const std::string& body, bool wrong = false) {
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", Harness::nmea_checksum(body) ^ (wrong ? 0x5A : 0));
    return "$" + body + tail;
}

// "$PMLR,...,SSSS": the 16-bit sum of the bytes through the last comma must match.
bool command_sum_ok(std::string_view c) {
    const size_t comma = c.rfind(',');
    if (comma == std::string_view::npos || c.size() - comma - 1 != 4) return false;
    unsigned sum = 0;
    for (size_t i = 0; i <= comma; ++i) sum += static_cast<uint8_t>(c[i]);
    return std::strtoul(std::string(c.substr(comma + 1)).c_str(), nullptr, 16) == (sum & 0xFFFF);
}

}  // namespace

std::vector<std::string> logit_sim_frames(const std::vector<SimFix>& track, int resumeAt) {
    std::vector<std::string> out;
    uint8_t n = 1;
    out.push_back(mlr_sim_frame(n++, false, resumeAt > 0 ? "RESTART" : "DEBUT"));
    const size_t from = resumeAt > 0 ? static_cast<size_t>(resumeAt - 1) : 0;
    for (size_t i = from; i < track.size(); i += 16) {
        std::string body(1, '\0');
        const size_t count = std::min<size_t>(16, track.size() - i);
        body.push_back(static_cast<char>(count));
        for (size_t k = i; k < i + count; ++k) {
            // Low nibble 1 starts a segment; the logger keeps flags in the high one.
            const uint8_t mark = k == 0 || track[k].unixTime - track[k - 1].unixTime > 60 ? 0x81 : 0x80;
            body += mlr_sim_track_record(static_cast<uint16_t>(k - from + 1), track[k], 0, mark);
        }
        out.push_back(mlr_sim_frame(n++, false, body));
    }
    out.push_back(mlr_sim_frame(n, false, "FIN"));
    return out;
}

LogItSimConfig LogItSim::config() const {
    std::lock_guard g(mutex_);
    return config_;
}

std::vector<std::string> LogItSim::startCommands() const {
    std::lock_guard g(mutex_);
    return starts_;
}

std::vector<int> LogItSim::restarts() const {
    std::lock_guard g(mutex_);
    return restarts_;
}

void LogItSim::handle(Harness& h, std::string_view request) {
    while (!request.empty() && (request.back() == '\n' || request.back() == '\r')) request.remove_suffix(1);
    const LogItSimConfig c = config();
    const bool tracklogger = c.model == "TRACKLOGGER";
    // Commands are heard at 4800 baud only (a unit at another speed hears
    // noise), except the start of a transfer and the restart point before
    // it: the program changes speed right after sending them, maybe before
    // this thread reads them.
    if (h.line_baud() != c.commandBaud && request.rfind("$PMLR,24,02,", 0) != 0 &&
        request.rfind("$PMLR,59,", 0) != 0) {
        ++noise_;
        return;
    }
    if (request.rfind("$PMLR,IDGPS,01,", 0) == 0) {
        // The owner name: "$PMLR,IDGPS,01,NAME,       *00".
        std::string_view name = request.substr(15);
        name = name.substr(0, name.find(','));
        std::lock_guard g(mutex_);
        config_.user = std::string(name);
        return;
    }
    if (request.rfind("$PMLR,", 0) != 0 || !command_sum_ok(request)) return;
    if (request == "$PMLR,06,00,02A9") {
        ++ends_;
        ++generation_;
        return;
    }
    if (request == "$PMLR,26,01,01,0339") {
        const uint64_t gen = ++generation_;
        const std::string ident = nmea("PMLR,IDGPS,01," + c.model + "," + c.user + "," + c.serial + "," + c.software +
                                       "FR     01/06/08", c.badIdentChecksum);
        h.stream([this, gen, ident]() -> std::string { return generation_ == gen ? ident : std::string(); }, 150);
        return;
    }
    if (request == "$PMLR,58,00,02B0") {
        if (tracklogger) h.send(nmea("PMLR,NUMTRACKPOINTS," + std::to_string(c.track.size())));
        return;
    }
    if (request == "$PMLR,99,00,02B5") {
        ++erases_;
        std::lock_guard g(mutex_);
        config_.track.clear();
        return;
    }
    if (request.rfind("$PMLR,59,", 0) == 0) {
        if (!tracklogger) return;
        ++generation_;  // the transfer under way stops
        std::lock_guard g(mutex_);
        resumeAt_ = std::atoi(std::string(request.substr(9)).c_str());
        restarts_.push_back(resumeAt_);
        return;
    }
    if (request.rfind("$PMLR,24,02,", 0) == 0 && request.size() == 21) {
        int resumeAt, transfer;
        {
            std::lock_guard g(mutex_);
            starts_.emplace_back(request.substr(12, 4));
            resumeAt = resumeAt_;
            resumeAt_ = 0;
            transfer = transfers_++;
        }
        const uint64_t gen = ++generation_;
        auto frames = std::make_shared<std::vector<std::string>>(logit_sim_frames(c.track, resumeAt));
        int silentAfter = -1;
        if (transfer == 0) {
            const auto at = [&](int n) -> std::string* {
                return n >= 0 && static_cast<size_t>(n) < frames->size() ? &(*frames)[static_cast<size_t>(n)] : nullptr;
            };
            if (std::string* f = at(c.badChecksumFrame)) (*f)[f->size() - 3] = static_cast<char>((*f)[f->size() - 3] + 1);
            if (std::string* f = at(c.oversizedFrame); f && f->size() > 6 && (*f)[4] == 0) (*f)[5] = 17;
            silentAfter = c.silentAfterFrames;
        }
        auto next = std::make_shared<size_t>(0);
        auto started = std::make_shared<bool>(false);
        const int delay = c.startDelayMs;
        std::function<bool()> listening;
        if (c.programListening) listening = [f = c.programListening, transfer] { return f(transfer); };
        h.stream([this, gen, frames, next, started, delay, silentAfter, listening]() -> std::string {
            if (!*started) {
                *started = true;
                // Cut short by an end command.
                if (!wait_to_send(delay, listening, [&] { return generation_ != gen; })) return {};
            }
            std::string out;
            for (int k = 0; k < 8 && *next < frames->size(); ++k) {
                if (generation_ != gen || (silentAfter >= 0 && *next >= static_cast<size_t>(silentAfter))) break;
                out += (*frames)[(*next)++];
            }
            return out;
        }, 1);
        return;
    }
}

void install_logit_sim(Harness& h, std::shared_ptr<LogItSim> sim) {
    h.set_framing(Framing::Lines);
    h.on("", [sim](Harness& hh, std::string_view request) { sim->handle(hh, request); });
}

int logit_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error) {
    LogItSimConfig c;
    Faults faults;
    const auto option = [&](const std::string& key, const std::string& value) {
        if (key == "--tracklogger") c.model = "TRACKLOGGER";
        else if (key == "--model") c.model = value;
        else if (key == "--software") c.software = value;
        else if (key == "--bad-frame") c.badChecksumFrame = std::atoi(value.c_str());
        else if (key == "--oversized-frame") c.oversizedFrame = std::atoi(value.c_str());
        else if (key == "--silent-after") c.silentAfterFrames = std::atoi(value.c_str());
        else return take_fault_option(key, value, kThrottleOption | kSplitOption, faults);
        return true;
    };
    if (!walk_sim_args(args, error, append_flight_fixes(c.track, error), option)) return -1;
    if (c.track.empty()) c.track = sim_generated_fixes(2024, 6, 15, 11, 30, 0, 1800);
    h.set_faults(faults);
    install_logit_sim(h, std::make_shared<LogItSim>(std::move(c)));
    return 0;
}

}  // namespace kestrum::sim
