// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// NMEA-style sentence helpers shared by every instrument that talks in
// "$ID,field,...*CS\r\n" sentences (Flytec/Bräuniger $PBR, Flymaster $PFM,
// Digifly $PDGF, MLR $PMLR, Magellan $PMGN, ...).
//
// Frame: "$", identifier, ","-separated fields, "*", the checksum as two hex
// digits, CR, LF. The checksum is the XOR of every byte after "$" and before
// "*". Instruments answer with upper- or lower-case hex; we always send
// upper case.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum {

// XOR of every byte of `body` (pass the bytes between "$" and "*").
uint8_t nmea_checksum(std::string_view body);

// The value of one hex digit ("0"-"9", "A"-"F" and, unless `allowLower` is
// false, "a"-"f"), -1 for any other byte.
int hex_digit(int c, bool allowLower = true);

// Completes an outgoing sentence: `sentence` starts with "$" and holds the
// identifier and fields; the result adds "*", two upper-case hex digits and
// CR LF.
std::string nmea_complete(std::string_view sentence);

// Checks a received sentence (without CR LF) and splits it at ",".
// fields[0] is the identifier with its "$". Returns the number of fields
// stored (at most maxFields) or
//   -1 no leading "$", -2 checksum digits are not hex, -3 bytes after the
//   checksum, -4 checksum mismatch, -5 no "*".
int split_nmea_sentence(std::string_view text, std::vector<std::string_view>& fields, int maxFields);

// Cuts the next field off `rest` at the next ",". Returns false (and leaves
// `field` empty) when `rest` holds no further ","; then `rest` is the last
// field. Used by the list parsers that walk a sentence field by field.
bool nmea_next_field(std::string_view& rest, std::string_view& field);

// Byte-wise collector of complete sentences, for lists whose sentences are
// checked before they are interpreted. feed() returns
//   0 a complete, correct sentence is in line() (without "*CS\r\n"),
//   1 more bytes needed,
//   or a format code: 1-based codes, offset by 100 to keep them apart from
//   the "more" result: 101 body longer than 81 bytes, 102/103 first/second
//   checksum digit not 0-9/A-F, 104 no CR, 105 checksum mismatch, 106 no LF.
// After a code the collector starts over at the next "$".
class NmeaCollector {
public:
    static constexpr int kComplete = 0;
    static constexpr int kMore = 1;
    static constexpr int kCodeBase = 100;
    int feed(uint8_t byte);
    std::string_view line() const { return line_; }
    void reset() { state_ = State::WaitDollar; line_.clear(); }
private:
    enum class State { WaitDollar, Body, Hex1, Hex2, Cr, Lf };
    State state_ = State::WaitDollar;
    std::string line_;
    uint8_t sum_ = 0, received_ = 0;
};

// A "$" line without its checksum check, for answers an instrument mixes
// with other output: bytes before "$" are passed over, CR is dropped, LF
// ends the line; at most `max` bytes are kept ("$" included).
class DollarLine {
public:
    explicit DollarLine(size_t max) : max_(max) {}
    // True when LF ended a line; line() holds it until the next "$".
    bool feed(uint8_t byte);
    const std::string& line() const { return line_; }
private:
    size_t max_;
    std::string line_;
    bool inLine_ = false;
};

// Integer field: leading blanks, digits, trailing blanks only; empty -> 0.
// Returns false for any other byte or a value above 2147483647 / 10 * 10 + 9
// (more than nine digits of value).
bool nmea_parse_int(std::string_view field, int32_t& value);
// "DD.MM.YY" with a real calendar day (29 February only in years divisible
// by 4); year = 2000 + YY.
bool nmea_parse_date(std::string_view field, int& year, int& month, int& day);
// "HH:MM:SS", blanks allowed around each number; hours < 24, minutes and
// seconds < 60.
bool nmea_parse_time(std::string_view field, int& hours, int& minutes, int& seconds);

// Removes what would break or inject a sentence from a text we send in a
// field: "$", "*", ",", "!", "\\", "^", "~" (NMEA reserved), every control
// byte (CR, LF, XON, XOFF included) and DEL become one blank. Bytes above
// 0x7F (the instrument's code page) pass unchanged.
std::string nmea_clean_text(std::string_view text);

// Collapses runs of blanks to one and strips leading and trailing blanks.
std::string collapse_blanks(std::string_view text);

}  // namespace kestrum
