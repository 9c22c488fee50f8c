// SPDX-License-Identifier: GPL-3.0-or-later
#include "competition/cmdline.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/records.h"

namespace kestrum {

namespace {

struct GpsEntry {
    const char* name;
    int protocolType;  // track download; -1 = none
    int parameter;
};
// Indexed by GPS code.
constexpr GpsEntry kGps[] = {
    {"GARMIN", 0, 0},      {"MLR", 1, 0},         {"TOPNAV", 2, 0},     {"LOGIT", 3, 57600},
    {"IQCOMPEO", 4, 0},    {"GRAVITER", 5, 0},    {"MAGELLAN", 6, 0},   {"XCTRAINER", 7, 0},
    {"XCT_MXP", 10, 57600}, {"FLYMASTER", 12, 1}, {"DSX", 13, 0},       {"MLRC", -1, 0},
    {"IQBASIC", 16, 0},    {"MTK", 15, 0},        {"LEONARDO", 17, 0},  {"ASCENT", 19, 0},
    {"DIGIFLYAIR", 17, 1}, {"SYRIDE", 20, 0},     {"FLYMASTEROLD", 12, 0},
};
constexpr uint32_t kGpsCount = sizeof kGps / sizeof kGps[0];

constexpr uint32_t bits(std::initializer_list<int> codes) {
    uint32_t m = 0;
    for (int c : codes) m |= 1u << c;
    return m;
}

struct JobRule {
    std::initializer_list<uint32_t> jobs;
    uint32_t allowed;
    const char* message;
};
const JobRule kJobRules[] = {
    {{kJobKmlLog, kJobOziLog, kJobMpsLog, kJobCompLog},
     bits({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18}), "Unsupported GPS for track log download"},
    {{kJobIgcLog}, bits({0, 1, 3, 4, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18}),
     "Unsupported GPS for IGC track log download"},
    {{kJobReadWpt, kJobReadGeoWpt}, bits({0, 1, 4, 9, 11, 12, 14, 17, 18}), "Unsupported GPS for waypoint download"},
    {{kJobWriteWpt, kJobWriteWpt2}, bits({0, 1, 2, 4, 6, 7, 9, 12, 14, 17, 18}), "Unsupported GPS for track log upload"},
    {{kJobWriteCtr}, bits({0, 4}), "Unsupported GPS for CTR upload"},
    {{kJobUsername}, bits({9, 18}), "Unsupported GPS for username upload"},
    {{kJobFlightList}, bits({4, 9, 12, 14, 15, 17, 18}), "Unsupported GPS for flightlist download"},
};

struct JobName {
    uint32_t job;
    const char* keyword;
};
constexpr JobName kJobNames[] = {
    {kJobKmlLog, "KML_LOG"}, {kJobOziLog, "OZI_LOG"},   {kJobIgcLog, "IGC_LOG"},     {kJobMpsLog, "MPS_LOG"},
    {kJobReadWpt, "RD_WPT"}, {kJobWriteWpt, "WR_WPT"},  {kJobWriteWpt2, "WR_WPT2"},  {kJobIgc2Kml, "IGC2KML"},
    {kJobDat2Kml, "DAT2KML"}, {kJobLogFile, "LOGFILE"}, {kJobCompLog, "COMP_LOG"},   {kJobWriteCtr, "WR_CTR"},
    {kJobUsername, "USERNAME"}, {kJobReadGeoWpt, "RD_GEO_WPT"}, {kJobCheckKml, "CHKKML"},
    {kJobFlightList, "FLIGHTLIST"}, {kJobWptConvert, "WPTSRC"}, {kJobScore, "SCORE"},
};

std::string cut(std::string_view v, size_t n) { return std::string(v.substr(0, n)); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// True when the line asks for no window anywhere in it: then no error of
// that line may open a box, whatever comes first.
bool hides_window(std::string_view text) {
    for (size_t at = text.find('/'); at != std::string_view::npos; at = text.find('/', at + 1)) {
        if (at > 0 && text[at - 1] != ' ') continue;
        std::string_view rest = text.substr(at + 1);
        if (rest.size() >= 5 && (rest[0] == 'W' || rest[0] == 'w') && (rest[1] == 'I' || rest[1] == 'i') &&
            (rest[2] == 'N' || rest[2] == 'n') && rest[3] == '=' && rest[4] == '0' &&
            (rest.size() == 5 || rest[5] == ' '))
            return true;
    }
    return false;
}

// A keyword handler's outcome: empty = fine, else the message.
using Error = std::string;

struct Parser {
    const CmdlineEnv& env;
    CommandRecord& r;
    bool sawHiddenWindow = false;

    Error file_job(uint32_t job, std::string_view value, const char* missing) {
        if (value.empty()) return missing;
        if (Error e = path_length_problem(value); !e.empty()) return e;
        r.job = job;
        r.fileName = std::string(value);
        return {};
    }

    Error keyword(const std::string& k, std::string_view v) {
        int64_t n = 0;
        if (k == "COM") {
            // A device path, or "sim:NAME" for a built-in simulator.
            if (!v.empty() && (v.front() == '/' || v.substr(0, 4) == "sim:")) {
                if (Error e = path_length_problem(v); !e.empty()) return e;
                r.comPort = std::string(v);
                r.comPortNumber = 0;
                r.comPorts.emplace_back(v);
                return {};
            }
            if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                parse_unsigned_value(v, n) < 0 || n < 1)
                return "Bad COM port";
            r.comPortNumber = static_cast<int32_t>(n);
            r.comPort.clear();
            r.comPorts.emplace_back(v);
            return {};
        }
        if (k == "USB") { r.useUsb = 1; return {}; }
        if (k == "GPS") {
            const int code = gps_code_of(v);
            if (code < 0) return "Bad GPS type";
            r.gpsCode = static_cast<uint32_t>(code);
            return {};
        }
        if (k == "KML_LOG") return file_job(kJobKmlLog, v, "Missing log file name");
        if (k == "OZI_LOG" || k == "RD_LOG") return file_job(kJobOziLog, v, "Missing log file name");
        if (k == "MPS_LOG") return file_job(kJobMpsLog, v, "Missing log file name");
        if (k == "IGC_LOG") return file_job(kJobIgcLog, v, "Missing log file directory name");
        if (k == "PILOT") { if (!v.empty()) r.pilotName = cut(v, 80); return {}; }
        if (k == "ID") { if (!v.empty()) r.pilotIdText = cut(v, 20); return {}; }
        if (k == "RD_WPT") return file_job(kJobReadWpt, v, "Missing wpt file name");
        if (k == "RD_GEO_WPT") return file_job(kJobReadGeoWpt, v, "Missing wpt file name");
        if (k == "WR_WPT") return file_job(kJobWriteWpt, v, "Missing wpt file name");
        if (k == "WR_WPT2") return file_job(kJobWriteWpt2, v, "Missing wpt file name");
        if (k == "WR_CTR") return file_job(kJobWriteCtr, v, "Missing CTR file name");
        if (k == "EXIT") { r.exitAfterJob = 1; return {}; }
        if (k == "OVERWRITE") { r.overwrite = 1; return {}; }
        if (k == "WIN") {
            if (v == "0") { r.showCommand = kShowHidden; sawHiddenWindow = true; }
            else if (v == "1") r.showCommand = kShowMinimised;
            else if (v == "2") r.showCommand = kShowNormal;
            else return "Bad window size";
            return {};
        }
        if (k == "CHKKML") return file_job(kJobCheckKml, v, "Missing file name");
        if (k == "IGC2KML") return file_job(kJobIgc2Kml, v, "Missing IGC/KML file name");
        if (k == "SCORE") {
            // Alone: the league scores of the flight the job downloads.
            if (v.empty()) { r.scoreAfterJob = 1; return {}; }
            return file_job(kJobScore, v, "Missing track log file name");
        }
        if (k == "SCORETIME") {
            if (parse_unsigned_value(v, n) < 0 || n < 1) return "Bad SCORETIME value";
            r.scoreSeconds = static_cast<uint32_t>(n);
            return {};
        }
        if (k == "DAT2KML") return file_job(kJobDat2Kml, v, "Missing DAT/KML file name");
        if (k == "LOGFILE") return file_job(kJobLogFile, v, "Missing track log file name");
        if (k == "COMP_LOG") {
            std::string up(v);
            for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (up == "KML") r.compLogKml = 1;
            else if (up == "IGC") r.compLogKml = 0;
            else return "Bad competition fle type";  // sic: scripts match this text
            r.job = kJobCompLog;
            return {};
        }
        if (k == "COMP_SPECIAL") { r.compSpecial = 1; return {}; }
        if (k == "COMP_DIR") {
            if (v.empty()) return "Missing competition directory name";
            if (Error e = path_length_problem(v); !e.empty()) return e;
            r.compDir = std::string(v);
            return {};
        }
        if (k == "COMP_FS") {
            if (v.empty()) return "Missing flight score file name";
            if (Error e = path_length_problem(v); !e.empty()) return e;
            if (!env.loadPilotList) return "Competition pilot lists are not available in this version of Kestrum";
            std::string message;
            if (env.loadPilotList(std::string(v), message) != 0) return message.empty() ? "Error reading pilot list" : message;
            r.compFsFile = std::string(v);
            return {};
        }
        if (k == "COMPID" || k == "CIVLID") {
            const bool comp = k == "COMPID";
            if (parse_unsigned_value(v, n) < 0) return comp ? "Bad COMPID value" : "Bad CIVLID value";
            (comp ? r.compId : r.civlId) = static_cast<int32_t>(n);
            return {};
        }
        if (k == "FILTER") {
            uint32_t t = 0;
            if (parse_cmdline_time(v, t) < 0) return "Bad track log start filter time";
            if (t != 0 && r.filterEnd != 0 && t >= r.filterEnd) return "Comp. stop time before start time";
            r.filterStart = t;
            return {};
        }
        if (k == "FILTEREND") {
            uint32_t t = 0;
            if (parse_cmdline_time(v, t) < 0) return "Bad track log stop filter time";
            if (t != 0 && r.filterStart != 0 && t <= r.filterStart) return "Comp. start time after end time";
            r.filterEnd = t;
            return {};
        }
        if (k == "NOTIFY") {
            if (v.empty()) return "Missing window class name";
            // A socket's path holds at most 107 bytes (sun_path); a longer
            // name is refused rather than cut to another socket's name.
            if (v.size() > 107) return "Notify socket name too long (at most 107 bytes)";
            r.notifyClass = std::string(v);
            r.notifyTag = env.tickCount;
            return {};
        }
        if (k == "NOSPLIT") { r.noSplit = 1; return {}; }
        if (k == "SESSION") {
            if (v.empty()) return "Missing session number";
            if (!std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                parse_unsigned_value(v, n) < 0)
                return "Bad session number";
            r.sessionNumber = static_cast<uint32_t>(n);
            r.sessionGiven = 1;
            return {};
        }
        if (k == "NOCHECK") { r.noCheck = 1; return {}; }
        if (k == "PWROFF") { r.powerOff = 1; return {}; }
        if (k == "SENDLOG") {
            if (parse_unsigned_value(v, n) < 0) return "Bad SENDLOG value";
            r.sendLogSeconds = static_cast<int32_t>(n);
            return {};
        }
        if (k == "POSX" || k == "POSY") {
            if (parse_signed_value(v, n) < 0) return "Bad POSX value";
            (k == "POSX" ? r.posX : r.posY) = static_cast<int32_t>(n);
            return {};
        }
        if (k == "USERNAME") {
            if (v.empty()) return "Missing username";
            r.job = kJobUsername;
            r.pilotName = cut(v, 80);
            return {};
        }
        if (k == "TIMEOUT") {
            if (parse_signed_value(v, n) < 0) return "Bad TIMEOUT value";
            r.attempts = static_cast<int32_t>(std::clamp<int64_t>(n, 0, 86400));
            return {};
        }
        if (k == "NOLOOPOPT") { r.noLoopOpt = 1; return {}; }
        if (k == "FLIGHTLIST") { r.job = kJobFlightList; return {}; }
        if (k == "TRACK") return track_list(v);
        if (k == "WPTSRC") return file_job(kJobWptConvert, v, "Missing wpt. source file name");
        if (k == "WPTDEST") {
            if (v.empty()) return "Missing wpt. destination file name";
            if (Error e = path_length_problem(v); !e.empty()) return e;
            r.secondFileName = std::string(v);
            return {};
        }
        if (k == "SAVE_LOG") {
            if (v.empty()) return "Missing track log file name to save";
            if (Error e = path_length_problem(v); !e.empty()) return e;
            r.saveLogFileName = std::string(v);
            return {};
        }
        return "Unrecognized command";
    }

    // "1,3, 7": flight indexes from 0, up to 20.
    Error track_list(std::string_view v) {
        size_t i = 0;
        int count = 0;
        auto skip_blanks = [&] { while (i < v.size() && is_blank(v[i])) ++i; };
        while (count < kTrackListMax) {
            skip_blanks();
            if (i >= v.size()) break;
            if (v[i] < '0' || v[i] > '9') return "Bad TRACK value";
            int64_t n = 0;
            while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
                n = n * 10 + (v[i++] - '0');
                if (n > 2147483647) return "Bad TRACK value";
            }
            r.trackList[count++] = static_cast<int32_t>(n);
            skip_blanks();
            if (i >= v.size()) break;
            if (v[i] != ',') return "Bad TRACK value";
            ++i;
        }
        if (count == 0) return "Missing TRACK list";
        return {};
    }
};

}  // namespace

std::string path_length_problem(std::string_view path) {
    if (path.size() > kPathBytesMax)
        return "Path too long: " + std::to_string(path.size()) + " bytes (a path holds at most " +
               std::to_string(kPathBytesMax) + ")";
    for (size_t at = 0; at < path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        if (end - at > kNameBytesMax)
            return "Name too long: " + std::to_string(end - at) + " bytes in one file or folder name (at most " +
                   std::to_string(kNameBytesMax) + ") starting \"" + std::string(path.substr(at, 32)) + "\"";
        at = end + 1;
    }
    return {};
}

int parse_unsigned_value(std::string_view v, int64_t& out) {
    size_t i = 0;
    while (i < v.size() && is_blank(v[i])) ++i;
    int64_t n = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
        n = n * 10 + (v[i++] - '0');
        if (n > 2147483647) return -1;
    }
    while (i < v.size() && is_blank(v[i])) ++i;
    if (i != v.size()) return -1;
    out = n;  // an empty value counts as 0
    return 0;
}

int parse_signed_value(std::string_view v, int64_t& out) {
    size_t i = 0;
    while (i < v.size() && is_blank(v[i])) ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) {
        negative = v[i] == '-';
        ++i;
    }
    int64_t n = 0;
    if (parse_unsigned_value(v.substr(i), n) < 0) return -1;
    out = negative ? -n : n;
    return 0;
}

int parse_cmdline_time(std::string_view v, uint32_t& seconds) {
    if (v.size() != 14 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return -1;
    auto num = [&](size_t at, size_t len) {
        int n = 0;
        for (size_t i = at; i < at + len; ++i) n = n * 10 + (v[i] - '0');
        return n;
    };
    CalendarTime c;
    c.year = static_cast<uint16_t>(num(0, 4));
    c.month = static_cast<uint16_t>(num(4, 2));
    c.day = static_cast<uint16_t>(num(6, 2));
    c.hour = static_cast<uint16_t>(num(8, 2));
    c.minute = static_cast<uint16_t>(num(10, 2));
    c.second = static_cast<uint16_t>(num(12, 2));
    // The day is checked against 1..31 only, so 30 February passes (and
    // lands on 1 or 2 March), as stations' scripts have always relied on.
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour > 23 || c.minute > 59 || c.second > 59)
        return -1;
    seconds = calendar_to_garmin_time(c).seconds;
    return 0;
}

bool split_command_line(std::string_view text, std::vector<CmdToken>& tokens, size_t& badPosition) {
    tokens.clear();
    enum State { kBetween, kKeyword, kValue, kQuoted } state = kBetween;
    CmdToken t;
    size_t start = 0;
    // Every character, a terminating NUL included, goes through the state
    // machine. Inside a quoted value a doubled quote stands for one quote,
    // so that any value can be written (join_command_line does).
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\0';
        bool complete = false;
        switch (state) {
        case kBetween:
            if (c == '/') { state = kKeyword; t = CmdToken{}; start = i; }
            else if (c != ' ' && c != '\0') {
                badPosition = i;
                return false;
            }
            break;
        case kKeyword:
            if (c == ' ' || c == '\0') complete = true;
            else if (c == '=') { state = kValue; t.hasValue = true; }
            else t.keyword += c;
            break;
        case kValue:
            if (c == ' ' || c == '\0') complete = true;
            else if (c == '"' && t.value.empty()) state = kQuoted;
            else t.value += c;
            break;
        case kQuoted:
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') { t.value += '"'; ++i; }
            else if (c == '"' || c == '\0') complete = true;
            else t.value += c;
            break;
        }
        if (complete) {
            t.text = std::string(text.substr(start, std::min(i + 1, text.size()) - start));
            while (!t.text.empty() && t.text.back() == ' ') t.text.pop_back();
            tokens.push_back(std::move(t));
            t = CmdToken{};
            state = kBetween;
        }
    }
    return true;
}

CmdlineResult parse_command_line(std::string_view line, const CmdlineEnv& env) {
    CmdlineResult res;
    auto fail = [&res](std::string message) {
        res.status = -1;
        res.hasRecord = false;
        res.message = std::move(message);
        return res;
    };
    if (line.empty()) return res;
    res.hasRecord = true;
    CommandRecord& r = res.record;
    std::string_view text = line;
    if (text.front() == '"') {
        const size_t close = text.find('"', 1);
        if (close == std::string_view::npos) return fail("Bad double apostrophe (\") balance");
        text = text.substr(1, close - 1);
    }
    if (text.empty() || text.front() != '/' || (env.fileExists && env.fileExists(std::string(text)))) {
        if (std::string e = path_length_problem(text); !e.empty()) return fail(e);
        r.job = kJobLogFile;
        r.fileName = std::string(text);
        r.gpsCode = 0;
    } else {
        Parser p{env, r};
        std::vector<CmdToken> tokens;
        size_t bad = 0;
        const bool split = split_command_line(text, tokens, bad);
        for (const CmdToken& t : tokens) {
            std::string keyword = cut(t.keyword, kCmdKeywordMax);
            for (char& c : keyword) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            Error e = p.keyword(keyword, t.value);
            if (!e.empty()) {
                res.suppressMessage = p.sawHiddenWindow || hides_window(text);
                // The token it could not take, so the user sees which one.
                return fail(e + ": " + t.text);
            }
        }
        if (!split) {
            // 1-based position of the first character that starts no token.
            // The piece it could not read: up to the next blank, or a whole
            // quoted argument (as join_command_line writes one) unquoted.
            std::string piece;
            size_t i = bad;
            if (text[i] == '"') {
                for (++i; i < text.size(); ++i) {
                    if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') ++i;
                    else if (text[i] == '"') break;
                    piece += text[i];
                }
            } else {
                while (i < text.size() && text[i] != ' ') piece += text[i++];
            }
            char msg[48];
            std::snprintf(msg, sizeof msg, "Error at position %d", static_cast<int>(bad + 1));
            res.suppressMessage = p.sawHiddenWindow || hides_window(text);
            return fail(std::string(msg) + ": " + piece);
        }
    }

    // Job and instrument checks.
    res.suppressMessage = r.showCommand == kShowHidden;
    for (const JobRule& rule : kJobRules)
        for (uint32_t j : rule.jobs)
            if (j == r.job && (r.gpsCode >= 32 || !(rule.allowed & (1u << r.gpsCode)))) return fail(rule.message);
    if (r.useUsb && r.gpsCode != 0) {
        static constexpr uint32_t usbJobs[] = {1, 2, 3, 4, 5, 6, 7, 11, 13, 15};
        if (std::find(std::begin(usbJobs), std::end(usbJobs), r.job) != std::end(usbJobs)) return fail("USB is not supported");
    }
    if (r.job == kJobFlightList &&
        (r.notifyClass.empty() || (env.notifyListenerExists && !env.notifyListenerExists(r.notifyClass))))
        return fail("Missing notify window for flightlist download");
    // Each target belongs to its own job: neither is ever taken for the other.
    if (!r.saveLogFileName.empty() && r.job != kJobLogFile)
        return fail("/SAVE_LOG converts the file of /LOGFILE=file: give both");
    if (!r.secondFileName.empty() && r.job != kJobWptConvert)
        return fail("/WPTDEST names the target of /WPTSRC=file: give both");
    if (r.job == kJobWptConvert && (r.fileName.empty() || r.secondFileName.empty()))
        return fail("Missing file name(s) for waypont file conversion");  // sic
    if (r.job != kJobNone && env.jobAvailable && !env.jobAvailable(r.job)) {
        return fail(std::string("The job ") + job_keyword(r.job) + " is not available in this version of Kestrum");
    }
    return res;
}

CmdlineResult parse_command_arguments(const std::vector<std::string>& args, const CmdlineEnv& env) {
    if (args.size() == 1 && !args[0].empty()) {
        const std::string& a = args[0];
        // Keywords never hold a "/": "/home/jo/x.igc" is a path, present or
        // not, and opening it says what is wrong with it.
        const bool path = a.front() != '/' || a.substr(1, a.find('=')).find('/') != std::string::npos ||
                          (env.fileExists && env.fileExists(a));
        if (path) {
            CmdlineResult res;
            if (std::string e = path_length_problem(a); !e.empty()) {
                res.status = -1;
                res.message = e;
                return res;
            }
            res.hasRecord = true;
            res.record.job = kJobLogFile;
            res.record.fileName = a;
            return res;
        }
    }
    const std::string line = join_command_line(args, env.fileExists);
    if (!line.empty() && line.front() == '"') {
        // The first argument is no token (the quoted form of a line names a
        // file only when it is the single argument, handled above).
        CmdlineResult res;
        res.status = -1;
        res.message = "Error at position 1: " + args[0];
        res.suppressMessage = hides_window(line);
        return res;
    }
    return parse_command_line(line, env);
}

std::string quote_command_value(std::string_view v) {
    std::string out = "\"";
    for (char c : v) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

std::string join_command_line(const std::vector<std::string>& args,
                              const std::function<bool(const std::string&)>& fileExists) {
    if (args.empty()) return {};
    auto has_blank = [](std::string_view s) { return s.find_first_of(" \t") != std::string::npos; };
    if (args.size() == 1 && fileExists && fileExists(args[0]) && args[0].find('"') == std::string::npos)
        return has_blank(args[0]) ? "\"" + args[0] + "\"" : args[0];
    // One argument is one token, whatever blanks or quotes it holds: a value
    // that could be read otherwise is quoted, its quotes doubled.
    std::string line;
    for (const std::string& a : args) {
        if (!line.empty()) line += ' ';
        const size_t eq = a.find('=');
        // The blank ends a keyword, so a keyword holding one is no token.
        const bool token = !a.empty() && a.front() == '/' && a.find(' ') >= eq;
        if (token && eq != std::string::npos) {
            const std::string_view value = std::string_view(a).substr(eq + 1);
            if (value.find_first_of(" \t\"") != std::string_view::npos)
                line += a.substr(0, eq + 1) + quote_command_value(value);
            else
                line += a;
        } else if (token) {
            line += a;
        } else {
            // Not a token the parser can take; quoted, it is refused by name.
            line += quote_command_value(a);
        }
    }
    return line;
}

GpsTrackProtocol gps_track_protocol(uint32_t gpsCode, bool usb) {
    if (gpsCode >= kGpsCount) return {};
    if (gpsCode == 0 && usb) return {8, 0};
    return {kGps[gpsCode].protocolType, kGps[gpsCode].parameter};
}

const char* gps_code_name(uint32_t gpsCode) { return gpsCode < kGpsCount ? kGps[gpsCode].name : "?"; }

int gps_code_of(std::string_view name) {
    std::string up(name);
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (uint32_t i = 0; i < kGpsCount; ++i)
        if (up == kGps[i].name) return static_cast<int>(i);
    return -1;
}

const char* job_keyword(uint32_t job) {
    for (const JobName& j : kJobNames)
        if (j.job == job) return j.keyword;
    return "?";
}

std::string command_line_usage() {
    std::string s =
        "Usage: kestrum [FILE]\n"
        "       kestrum --help | --version\n"
        "       kestrum /JOB[=value] [/OPTION[=value] ...]\n"
        "\n"
        "A single FILE (a track log: .igc, .kml, .gpx, ...) is opened in the main window.\n"
        "Keywords are case-insensitive; a value with blanks is quoted: /KML_LOG=\"my flight.kml\".\n"
        "\n"
        "Jobs:\n"
        "  /KML_LOG=file       download a track log, save it as KML\n"
        "  /OZI_LOG=file       download a track log, save it as an OziExplorer track (also /RD_LOG)\n"
        "  /IGC_LOG=folder     download a track log, save a signed IGC file in the folder\n"
        "  /MPS_LOG=file       download a track log, save it as a MapSource file\n"
        "  /RD_WPT=file        download waypoints to a file; its ending chooses the format\n"
        "  /RD_GEO_WPT=file    download waypoints to a file in the geographical .wpt format\n"
        "  /WR_WPT=file        upload a waypoint file (/WR_WPT2: ID and name combined)\n"
        "  /IGC2KML=file       convert an IGC file (file or file.igc) to file.kml\n"
        "  /SCORE=file         print a track log's best score in every league as JSON;\n"
        "                      /SCORE with a download job: the downloaded flight's\n"
        "                      (/SCORETIME=s: stop the scoring after s seconds)\n"
        "  /DAT2KML=file       convert an old .dat track file (file or file.dat) to file.kml\n"
        "  /LOGFILE=file       open a track log file (format from its content)\n"
        "  /LOGFILE=in /SAVE_LOG=out   convert a track file; the ending of out chooses\n"
        "                      the format (.igc .gpx .csv .plt .mps .kml)\n"
        "  /COMP_LOG=KML|IGC   competition download and save\n"
        "  /WR_CTR=file        upload an OpenAir airspace file\n"
        "  /USERNAME=name      write the pilot name (and IDs) into the instrument\n"
        "  /CHKKML=file        check a KML file's security record (hash); ends with\n"
        "                      exit code 1 when the hash is verified, 0 otherwise\n"
        "                      (no hash, an edited track, or no track read)\n"
        "  /FLIGHTLIST         send the instrument's flight list to the NOTIFY listener\n"
        "  /WPTSRC=file /WPTDEST=file   convert a waypoint file\n"
        "\n"
        "Options:\n"
        "  /GPS=name           instrument: GARMIN (default)";
    for (uint32_t i = 1; i < kGpsCount; ++i) {
        s += (i % 6 == 0) ? ",\n                      " : ", ";
        s += kGps[i].name;
    }
    s +=
        "\n"
        "  /COM=n|/dev/path    port: the n-th port of the port list (from 1), a device path,\n"
        "                      or sim:flytec for the built-in instrument simulator\n"
        "  /USB                Garmin USB\n"
        "  /TIMEOUT=n          port open attempts, one per second (default 30)\n"
        "  /TRACK=i,j,...      flights to download, counted from 0 (up to 20)\n"
        "  /EXIT               end when the job is done; exit code 0 = success, 1 = failure\n"
        "  /OVERWRITE          replace an existing output file\n"
        "  /WIN=0|1|2          hidden (no window, works without a display), minimised, normal\n"
        "  /POSX=n /POSY=n     where message boxes appear\n"
        "  /NOTIFY=name        send progress to the local socket of that name\n"
        "  /SESSION=n          tag notifications with this session number\n"
        "  /SENDLOG=s          send a position every s seconds during the download\n"
        "  /PILOT=name /ID=text /COMPID=n /CIVLID=n    pilot data for the saved file\n"
        "  /COMP_DIR=folder /COMP_FS=file /COMP_SPECIAL /FILTER=YYYYMMDDhhmmss /FILTEREND=YYYYMMDDhhmmss\n"
        "  /NOSPLIT /NOCHECK /PWROFF /NOLOOPOPT\n"
        "\n"
        "Exit code: 0 when the job succeeded, 1 when it failed or the line could not be parsed\n"
        "(/CHKKML: 1 when the hash is verified). Settings: $XDG_CONFIG_HOME/kestrum/kestrum.ini.\n"
        "The manual: man kestrum, and Help > User manual in the window.\n";
    return s;
}

}  // namespace kestrum
