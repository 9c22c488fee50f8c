// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/igc_fixes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kestrum::sim {

bool IgcDay::take_header(const std::string& line) {
    if (line.rfind("HFDTE", 0) != 0) return false;
    std::string d = line.substr(5);
    if (d.rfind("DATE:", 0) == 0) d = d.substr(5);
    if (d.size() >= 6)
        date_ = days_from_civil(2000 + std::atoi(d.substr(4, 2).c_str()), std::atoi(d.substr(2, 2).c_str()),
                                std::atoi(d.substr(0, 2).c_str())) * 86400;
    return true;
}

int64_t IgcDay::unix_time(int64_t secondOfDay) {
    if (previous_ >= 0 && previous_ >= secondOfDay + 3600) dayOffset_ += 86400;
    previous_ = secondOfDay;
    return date_ + dayOffset_ + secondOfDay;
}

std::vector<IgcFix> igc_fixes(const std::string& igc) {
    std::vector<IgcFix> out;
    std::istringstream in(igc);
    std::string line;
    IgcDay day;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (day.take_header(line)) continue;
        if (line.size() < 35 || line[0] != 'B' || !day.dated()) continue;
        int h, mi, s, la, lam, lo, lom, p, g;
        char ns, ew, valid;
        if (std::sscanf(line.c_str(), "B%2d%2d%2d%2d%5d%c%3d%5d%c%c%5d%5d", &h, &mi, &s, &la, &lam, &ns, &lo, &lom, &ew,
                        &valid, &p, &g) != 12)
            continue;
        IgcFix f;
        f.unixTime = day.unix_time(h * 3600 + mi * 60 + s);
        f.latMilliminutes = (la * 60000 + lam) * (ns == 'S' ? -1 : 1);
        f.lonMilliminutes = (lo * 60000 + lom) * (ew == 'W' ? -1 : 1);
        f.lat = f.latMilliminutes / 60000.0;
        f.lon = f.lonMilliminutes / 60000.0;
        f.pressureAlt = p;
        f.gpsAlt = g;
        out.push_back(f);
    }
    return out;
}

bool read_whole_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

std::string igc_with_header(const std::string& igc, const std::vector<std::string>& header) {
    std::vector<std::string> rest;
    std::string date;
    std::istringstream in(igc);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.rfind("HFDTE", 0) == 0 && date.empty()) date = line;
        if (line[0] != 'A' && line[0] != 'H') rest.push_back(line);
    }
    std::string out;
    for (const std::string& h : header) {
        if (h == "HFDTE") {
            if (!date.empty()) out += date + "\r\n";
        } else {
            out += h + "\r\n";
        }
    }
    for (const std::string& l : rest) out += l + "\r\n";
    return out;
}

std::vector<SimFix> igc_sim_fixes(const std::string& igc) {
    std::vector<SimFix> out;
    for (const IgcFix& f : igc_fixes(igc)) {
        SimFix s;
        s.unixTime = f.unixTime;
        s.latMm = f.latMilliminutes;
        s.lonMm = f.lonMilliminutes;
        s.pressureAlt = f.pressureAlt;
        s.gpsAlt = f.gpsAlt;
        out.push_back(s);
    }
    return out;
}

std::vector<SimFix> sim_generated_fixes(int year, int month, int day, int hour, int minute, int second, int count,
                                        int intervalS) {
    std::vector<SimFix> out;
    const int64_t start = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    for (int i = 0; i < count; ++i) {
        const double a = i * 0.02;
        SimFix f;
        f.unixTime = start + int64_t(i) * intervalS;
        f.latMm = static_cast<int32_t>(std::lround((46.5 + 0.01 * std::sin(a) + i * 1e-5) * 60000));
        f.lonMm = static_cast<int32_t>(std::lround((8.0 + 0.015 * std::cos(a)) * 60000));
        f.gpsAlt = 1500 + static_cast<int>(200 * std::sin(a / 3)) + i / 10;
        f.pressureAlt = f.gpsAlt - 12;
        out.push_back(f);
    }
    return out;
}

bool walk_sim_args(const std::vector<std::string>& args, std::string& error,
                   const std::function<bool(const std::string& path)>& file,
                   const std::function<bool(const std::string& key, const std::string& value)>& option) {
    for (const std::string& a : args) {
        if (a.rfind("--", 0) != 0) {
            if (!file(a)) return false;
            continue;
        }
        const size_t eq = a.find('=');
        if (!option(a.substr(0, eq), eq == std::string::npos ? "" : a.substr(eq + 1))) {
            error = "unknown option " + a;
            return false;
        }
    }
    return true;
}

bool read_flight_arg(const std::string& path, std::string& text, std::string& error) {
    if (read_whole_file(path, text)) return true;
    error = "cannot read " + path;
    return false;
}

bool read_flight_fixes_arg(const std::string& path, std::vector<SimFix>& fixes, std::string& error) {
    std::string text;
    if (!read_flight_arg(path, text, error)) return false;
    fixes = igc_sim_fixes(text);
    if (!fixes.empty()) return true;
    error = path + " holds no dated fixes";
    return false;
}

std::function<bool(const std::string&)> keep_flight_texts(std::vector<std::string>& flights, std::string& error) {
    return [&flights, &error](const std::string& path) {
        std::string text;
        if (!read_flight_arg(path, text, error)) return false;
        flights.push_back(std::move(text));
        return true;
    };
}

std::function<bool(const std::string&)> keep_flight_fixes(std::vector<std::vector<SimFix>>& flights,
                                                          std::string& error) {
    return [&flights, &error](const std::string& path) {
        std::vector<SimFix> fixes;
        if (!read_flight_fixes_arg(path, fixes, error)) return false;
        flights.push_back(std::move(fixes));
        return true;
    };
}

std::function<bool(const std::string&)> append_flight_fixes(std::vector<SimFix>& track, std::string& error) {
    return [&track, &error](const std::string& path) {
        std::vector<SimFix> fixes;
        if (!read_flight_fixes_arg(path, fixes, error)) return false;
        track.insert(track.end(), fixes.begin(), fixes.end());
        return true;
    };
}

bool take_fault_option(const std::string& key, const std::string& value, unsigned taken, Faults& faults) {
    if (key == "--throttle" && (taken & kThrottleOption))
        faults.throttleBaud = static_cast<uint32_t>(std::atol(value.c_str()));
    else if (key == "--split" && (taken & kSplitOption))
        faults.splitEvery = static_cast<size_t>(std::atol(value.c_str()));
    else if (key == "--drop-byte" && (taken & kDropByteOption)) faults.dropByteAt = std::atoll(value.c_str());
    else if (key == "--corrupt-byte" && (taken & kCorruptByteOption)) faults.corruptByteAt = std::atoll(value.c_str());
    else if (key == "--bad-checksums" && (taken & kBadChecksumsOption)) faults.badChecksums = std::atoi(value.c_str());
    else return false;
    return true;
}

}  // namespace kestrum::sim
