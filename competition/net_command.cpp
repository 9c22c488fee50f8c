// SPDX-License-Identifier: GPL-3.0-or-later
#include "competition/net_command.h"

#include <array>

namespace kestrum {
namespace {

constexpr std::array<NetGps, 14> kGps = {{
    {"flymaster", 12, true}, {"iqcompeo", 4, true}, {"garmin", 0, true}, {"garminusb", 8, true},
    {"logit", 3, false},     {"topnav", 2, false},  {"mlr", 1, false},   {"graviter", 5, false},
    {"magellan", 6, false},  {"xctrainer", 7, false}, {"xct_mxp", 10, false}, {"dsx", 13, false},
    {"iqbasic", 16, false},  {"mtk", 15, false},
}};

// An unsigned decimal of at most 9 digits (no sign, no blank).
bool parse_unsigned(std::string_view v, uint32_t& out) {
    if (v.empty() || v.size() > 9) return false;
    uint32_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    out = n;
    return true;
}

bool simulator_name(std::string_view v) {
    if (v.size() < 5 || v.size() > 20 || v.substr(0, 4) != "sim:") return false;
    for (char c : v.substr(4))
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

}  // namespace

const NetGps* find_net_gps(std::string_view name) {
    for (const NetGps& g : kGps)
        if (name == g.name) return &g;
    return nullptr;
}

int parse_net_command(std::string_view m, NetCommand& out, std::string& error) {
    out = NetCommand{};
    const std::string_view prefix = kNetPrefix;
    if (m.size() < prefix.size() || m.substr(0, prefix.size()) != prefix) {
        error = "Bad command identifier";
        return -1;
    }
    size_t i = prefix.size();
    auto fail = [&error](const char* text) {
        error = text;
        return -1;
    };
    for (;;) {
        while (i < m.size() && m[i] == ' ') ++i;
        if (i >= m.size()) break;
        if (m[i] != '/') return fail("Missing parameter start '/'");
        const size_t nameStart = ++i;
        while (i < m.size() && m[i] != '=' && m[i] != ' ') ++i;
        if (i >= m.size() || m[i] != '=') return fail("Missing parameter assignment character '='");
        const std::string_view name = m.substr(nameStart, i - nameStart);
        ++i;
        std::string_view value;
        if (i < m.size() && m[i] == '"') {
            const size_t close = m.find('"', i + 1);
            if (close == std::string_view::npos) return fail("Missing '\"'");
            value = m.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            const size_t start = i;
            while (i < m.size() && m[i] != ' ') ++i;
            value = m.substr(start, i - start);
        }
        if (value.empty()) return fail("Missing parameter value");
        uint32_t n = 0;
        if (name == "com") {
            if (parse_unsigned(value, n)) {
                out.com = n;
                out.comSimulator.clear();
            } else if (simulator_name(value)) {
                out.com.reset();
                out.comSimulator = value;
            } else {
                return fail("Bad COM port value");
            }
        } else if (name == "gps") {
            out.gps = find_net_gps(value);
            if (!out.gps) return fail("Unrecognized GPS type");
        } else if (name == "abort") {
            if (!parse_unsigned(value, n)) return fail("Bad abort value");
            out.abort = n;
        } else if (name == "track") {
            // The flight table has 255 entries.
            if (!parse_unsigned(value, n) || n > 255) return fail("Bad track select");
            out.track = n;
        } else if (name == "token") {
            out.token = std::string(value);
        } else {
            return fail("Unrecognized parameter");
        }
    }
    return 0;
}

std::string net_error(std::string_view caption, std::string_view text) {
    std::string s = "$Kestrum Error ";
    s += caption;
    s += '\n';
    s += text;
    return s;
}

std::string net_status(std::string_view text) { return "$Kestrum Status " + std::string(text); }
std::string net_product(std::string_view text) { return "$Kestrum Product " + std::string(text); }

}  // namespace kestrum
