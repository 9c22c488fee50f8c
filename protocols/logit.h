// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// LogIt track loggers and the Tracklogger (ProtocolType 3). Commands at
// 4800 8N1, no flow control, in the MLR family's "$PMLR" sentences (the four
// hex digits are the 16-bit sum of the bytes from "$" through the last
// comma, see protocols/mlr.h); the track comes as MLR-style binary frames at
// the speed the start command names.
//
//   $PMLR,26,01,01,0339      -> $PMLR,IDGPS,01,model,user,serial,software*CS
//                               repeated until the end command
//   $PMLR,58,00,02B0         -> $PMLR,NUMTRACKPOINTS,count*CS (Tracklogger)
//   $PMLR,24,02,01SS,SUM     start the track frames at 115200 (03), 57600
//                            (02), 38400 (01), 19200 (00) or another rate (10)
//   $PMLR,59,N,SUM           the next start resumes at point N (Tracklogger)
//   $PMLR,99,00,02B5         erase the track memory
//   $PMLR,06,00,02A9         end of the exchange (always at 4800)
//
// Frame: 8B, number, 'T', 01, then "DEBUT" (start), "FIN" (end), "RESTART"
// (a resumed transfer) or 00, count (1..16), 18-byte MLR track records;
// the 16-bit sum of the bytes before it, big-endian; CR LF. A record's mark
// byte with 1 in its low four bits starts a segment. After a restart frame
// the point numbers count from 1 again.
//
// Quirk: firmware 1.02 sends a wrong identification checksum; it is not
// checked for that version.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/session.h"

namespace kestrum {

// AccessTypes 1 (track, parameter = transfer speed), 2 (product data),
// 4 (erase), 5 (owner name: s.extra holds the name as a std::string).
extern const ModuleEntry kLogItModule;
int logit_read_track(Session& s);
int logit_read_product(Session& s);
int logit_erase(Session& s);
int logit_write_name(Session& s);

struct LogItTimings {
    int identAttemptMs = 2000;   // one identification request and its answer
    int afterEndMs = 100;        // after each end command of the identification
    int countAnswerMs = 10000;   // the Tracklogger's point count
    int afterCountMs = 200;
    int startPauseMs = 300;      // after the start command, before the speed change
    int frameSilenceMs = 10000;  // a transfer that stops sending
    int restartPauseMs = 200;    // after a restart command
    int commandPauseMs = 500;    // erase and name: after the end command
};
void set_logit_timings(const LogItTimings& t);
LogItTimings logit_timings();

// ---- Decoders, free of I/O (also the fuzz target's entry points).

// The start command for a transfer speed.
std::string logit_start_command(uint32_t baud);

struct LogItProduct {
    std::string model, user, serial, software;
};

// Byte-wise identification parser: kMore, kComplete (the fields are in
// product()), or a code 1..13 (the parser then waits for the next "$").
class LogItIdentParser {
public:
    static constexpr int kMore = 0;
    static constexpr int kComplete = -1;
    int feed(uint8_t b);
    const LogItProduct& product() const { return product_; }

private:
    int fail(int code) {
        st_ = St::Dollar;
        return code;
    }
    enum class St { Dollar, Prefix, Field, Hex1, Hex2, Cr };
    St st_ = St::Dollar;
    size_t matched_ = 0;
    int field_ = 0;
    bool leading_ = true;
    std::string fields_[4];
    uint8_t sum_ = 0;
    int hex_ = 0;
    LogItProduct product_;
};

// Byte-wise point count parser ("$PMLR,NUMTRACKPOINTS,n*CS\r"): kMore,
// kComplete (count()), or a code: 1 a wrong prefix byte, 2 neither digit
// nor "*" after the count, 3 count too long, 4/5 bad first/second
// checksum digit, 6 no CR, 7 checksum mismatch, 8 no digits.
class LogItCountParser {
public:
    static constexpr int kMore = 0;
    static constexpr int kComplete = -1;
    int feed(uint8_t b);
    uint32_t count() const { return count_; }

private:
    enum class St { Dollar, Prefix, Digits, Hex1, Hex2, Cr };
    St st_ = St::Dollar;
    size_t matched_ = 0, digits_ = 0;
    uint32_t count_ = 0;
    uint8_t sum_ = 0;
    int hex_ = 0;
};

// Cuts frames out of the byte stream by their counts.
class LogItFrameParser {
public:
    enum Kind { kStart, kData, kEnd, kRestart };
    static constexpr int kMore = 0;
    static constexpr int kFrame = -1;
    // Codes: 2 no 'T', 3 no 01, 4 unknown kind letter, 5/6/7 wrong letters
    // after D/F/R, 8 a count outside 1..16, 9 checksum mismatch, 10 no CR LF.
    int feed(uint8_t b);
    void reset() { st_ = St::Sync; }
    uint8_t number() const { return number_; }
    Kind kind() const { return kind_; }
    const std::vector<uint8_t>& records() const { return data_; }

private:
    enum class St { Sync, Number, Type, Sub, Kind, Letters, Count, Records, Sum1, Sum2, Cr, Lf };
    int fail(int code) {
        st_ = St::Sync;
        return code;
    }
    St st_ = St::Sync;
    uint8_t number_ = 0;
    Kind kind_ = kData;
    std::string_view word_;
    size_t letter_ = 0;
    size_t count_ = 0;
    std::vector<uint8_t> data_;
    uint16_t sum_ = 0, received_ = 0;
};

// Follows the frames of a transfer: 0, or a sequence code (50 the first
// frame is no start frame, 51 no restart frame after a restart request, 52
// a gap in the point numbers, 53 a data frame out of turn, 54 an end frame
// out of turn, 55 a frame kind out of place).
struct LogItTransfer {
    std::vector<TrackPoint> points;
    int apply(const LogItFrameParser& f);
    bool started() const { return started_; }
    bool done() const { return finished_; }
    void expect_restart() { restartAsked_ = true; }

private:
    bool started_ = false, finished_ = false, restartAsked_ = false;
    uint8_t last_ = 0;
    uint16_t nextPoint_ = 1;
    bool segmentNext_ = true;
};

// The "Product Data" box's text.
std::string logit_product_text(const LogItProduct& p);

}  // namespace kestrum
