// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line: tokens "/KEYWORD" or "/KEYWORD=value" naming one job and
// its options, parsed before any window exists. Pure: text in, a command
// record or an error out; the caller shows the error (caption
// kCmdlineCaption) and ends the program.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum {

inline constexpr const char* kCmdlineCaption = "Parsing command line";

enum CmdJob : uint32_t {
    kJobNone = 0, kJobKmlLog = 1, kJobOziLog = 2, kJobIgcLog = 3, kJobMpsLog = 4, kJobReadWpt = 5,
    kJobWriteWpt = 6, kJobWriteWpt2 = 7, kJobIgc2Kml = 8, kJobDat2Kml = 9, kJobLogFile = 10, kJobCompLog = 11,
    kJobWriteCtr = 13, kJobUsername = 14, kJobReadGeoWpt = 15, kJobCheckKml = 16, kJobFlightList = 17,
    kJobWptConvert = 18, kJobScore = 19,
};

// Window show commands.
constexpr uint32_t kShowHidden = 0;
constexpr uint32_t kShowNormal = 5;
constexpr uint32_t kShowMinimised = 6;

constexpr size_t kCmdKeywordMax = 16;
// Linux's limits: a path of at most PATH_MAX - 1 bytes, each file or folder
// name in it at most NAME_MAX. A longer path is refused, never cut (a cut
// path names another file, often one folder up).
constexpr size_t kPathBytesMax = 4095;
constexpr size_t kNameBytesMax = 255;
constexpr int kTrackListMax = 20;

struct CommandRecord {
    uint32_t job = kJobNone;
    uint32_t gpsCode = 0;            // GPS= code; 0 = GARMIN
    std::string comPort;             // COM=/dev/... device path; empty = the PortName setting
    int32_t comPortNumber = 0;       // COM=n: the n-th port of the port list; 0 = not given
    std::vector<std::string> comPorts;  // every COM= value in order (COMP_LOG downloads on each at once)
    uint32_t useUsb = 0;
    std::string fileName;            // the job's file, folder or source file
    std::string secondFileName;      // WPTDEST: the waypoint conversion's target
    std::string saveLogFileName;     // SAVE_LOG: the LOGFILE job's conversion target
    uint32_t overwrite = 0;
    uint32_t exitAfterJob = 0;
    uint32_t showCommand = kShowNormal;
    std::string pilotName;           // up to 80
    std::string pilotIdText;         // up to 20
    std::string notifyClass;         // NOTIFY= socket name or path, up to 256
    uint32_t notifyTag = 0;          // tick count when NOTIFY was parsed
    uint32_t sessionNumber = 0, sessionGiven = 0;
    int32_t posX = 0, posY = 0;
    uint32_t compLogKml = 0;
    int32_t compId = -1, civlId = -1;
    uint32_t filterStart = 0, filterEnd = 0;  // GarminTime seconds; 0 = not given
    std::string compDir;
    std::string compFsFile;          // COMP_FS: pilot list already loaded from this file
    uint32_t compSpecial = 0, noSplit = 0, noCheck = 0, powerOff = 0, noLoopOpt = 0;
    int32_t attempts = 0;            // port open attempts; 0 = default (30)
    std::array<int32_t, kTrackListMax> trackList{};  // flight indexes from 0; -1 = unused
    int32_t sendLogSeconds = -1;     // SENDLOG=; -1 = not given
    uint32_t scoreAfterJob = 0;      // SCORE without a file: the downloaded flight's league scores
    uint32_t scoreSeconds = 0;       // SCORETIME=: most seconds the scoring may take; 0 = no limit
    CommandRecord() { trackList.fill(-1); }
};

// What the parser needs from its surroundings.
struct CmdlineEnv {
    uint32_t tickCount = 0;  // milliseconds since start-up, the NOTIFY tag
    // Does a listener exist under this NOTIFY name? Unset = assume yes.
    std::function<bool(const std::string&)> notifyListenerExists;
    // COMP_FS: loads the pilot list at once; returns 0 or fills `message`.
    std::function<int(const std::string& file, std::string& message)> loadPilotList;
    // An absolute path starts with "/" here too: a line that names an
    // existing file as a whole is that file to open. Unset = never.
    std::function<bool(const std::string&)> fileExists;
    // Jobs this build can run; a job outside it is refused at parse time.
    std::function<bool(uint32_t job)> jobAvailable;
};

struct CmdlineResult {
    int status = 0;          // 0 = go on (record may be absent), -1 = show `message`, end the program
    bool hasRecord = false;
    CommandRecord record;
    std::string message;
    bool suppressMessage = false;  // WIN=0 came before the error: no box
};

CmdlineResult parse_command_line(std::string_view line, const CmdlineEnv& env = {});

// The data tag of every notification: SESSION= when given, else the tick
// count at which NOTIFY was parsed.
inline uint32_t notify_tag(const CommandRecord& r) { return r.sessionGiven ? r.sessionNumber : r.notifyTag; }

// The arguments as the program receives them, joined into one line: a single
// argument naming an existing file stays one file name (an absolute path
// starts with "/" here); every other argument stays exactly one token, its
// value quoted (quotes doubled) when it holds blanks or quotes, so that
// split_command_line gives the arguments back.
std::string join_command_line(const std::vector<std::string>& args,
                              const std::function<bool(const std::string&)>& fileExists);

// The program's arguments: a single argument that is a path (it exists, does
// not start with "/", or holds a "/" before any "=") is the file to open;
// otherwise the arguments are joined and parsed, each one exactly one token.
CmdlineResult parse_command_arguments(const std::vector<std::string>& args, const CmdlineEnv& env = {});

// One "/KEYWORD[=value]" token of a line.
struct CmdToken {
    std::string keyword;  // as written (the parser upper-cases it)
    std::string value;    // quotes removed, doubled quotes made single
    bool hasValue = false;
    std::string text;     // the token as it stands in the line
};
// Cuts a line into tokens. False, with the 0-based position of the character
// that starts no token, when the line has one; the tokens before it are kept.
bool split_command_line(std::string_view line, std::vector<CmdToken>& tokens, size_t& badPosition);

// The instrument of GPS=: ProtocolType and parameter word of a track download.
struct GpsTrackProtocol {
    int protocolType = -1;  // -1: no track download for this instrument
    int parameter = 0;
};
GpsTrackProtocol gps_track_protocol(uint32_t gpsCode, bool usb);
const char* gps_code_name(uint32_t gpsCode);
// The code of a /GPS= name (any case), -1 when there is none.
int gps_code_of(std::string_view name);
const char* job_keyword(uint32_t job);

// Why `path` cannot be used whole ("Path too long: ..."), or empty when it can.
std::string path_length_problem(std::string_view path);

// Number formats shared with other text inputs: 0 or -1.
int parse_unsigned_value(std::string_view v, int64_t& out);
int parse_signed_value(std::string_view v, int64_t& out);
// YYYYMMDDhhmmss -> GarminTime seconds.
int parse_cmdline_time(std::string_view v, uint32_t& seconds);

// A usage text for --help.
std::string command_line_usage();

}  // namespace kestrum
