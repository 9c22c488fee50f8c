// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/flytec.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "airspace/ctr.h"
#include "analysis/geodesy.h"
#include "analysis/optimise.h"
#include "analysis/statistics.h"
#include "protocols/byte_reader.h"
#include "protocols/igc_lines.h"
#include "protocols/nmea.h"

namespace kestrum {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kXon = ByteReader::kXon;
constexpr uint8_t kXoff = ByteReader::kXoff;
constexpr uint32_t kBaud = 57600;

constexpr const char* kProductRequest = "$PBRSNP,*21\r\n";
constexpr const char* kTrackListRequest = "$PBRTL,*74\r\n";
constexpr const char* kWholeMemoryRequest = "$PBRIGC,*21\r\n";
constexpr const char* kWaypointRequest = "$PBRWPS,*38\r\n";
constexpr const char* kCtrListRequest = "$PBRCTR,*29\r\n";

constexpr const char* kCapTrackList = "Read GPS track list";
constexpr const char* kCapCtrList = "Read CTR list";
constexpr const char* kCapCtrAck = "CTR upload acknowledge status";

TimingsSlot<FlytecTimings> timings;

// What failed, where the kind of failure decides the advice.
enum class Failure {
    Other,
    Write,  // a request or the data to upload could not be written to the port
};

// A write that timed out says what to do: the instrument stopped the line
// with XOFF and never released it, or it is gone; the link has resumed
// output for the next attempt.
int error(Session& s, std::string_view text, std::string_view caption, Failure failure = Failure::Other) {
    if (failure == Failure::Write && s.port.write_timed_out())
        return fail(s,
                    std::string(text) + ": the request could not be sent within the write time-out. "
                                        "Switch the instrument off and on, then try again.",
                    caption);
    return fail(s, text, caption);
}

std::string upper(std::string t) {
    for (char& c : t)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return t;
}

// Received texts: control bytes become blanks, blank runs collapse.
std::string clean_received(std::string_view t) {
    std::string out(t);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return collapse_blanks(out);
}

std::string cut(std::string t, size_t n) {
    if (t.size() > n) t.resize(n);
    return t;
}

// A text sent in a fixed-width field: cleaned, cut and blank-padded.
std::string field17(std::string_view text) {
    std::string t = cut(nmea_clean_text(text), 17);
    t.resize(17, ' ');
    return t;
}

// The bytes from the instrument: XON/XOFF dropped, reads of at most 100
// bytes.
ByteReader wire(Session& s) { return ByteReader(s, {.flowControl = true, .readMax = 100}); }

// Requests of the fixed table go out with an XON in front.
int send_request(Session& s, std::string_view sentence) {
    std::string out(1, static_cast<char>(kXon));
    out += sentence;
    return serial_write_text(s, out);
}

struct Product {
    std::string model, pilot, serial, version, typeName;
};

// Opens the port and asks for the product data until an answer comes.
int read_product(Session& s, ByteReader& w, Product& p, const FlytecTimings& t) {
    std::vector<std::string_view> f;
    return request_product(s, kBaud, true, [&] {
        if (send_request(s, kProductRequest) < 0)
            return error(s, "Serial port write error", "Requesting GPS product data", Failure::Write);
        const auto deadline = Clock::now() + std::chrono::milliseconds(t.productAttemptMs);
        DollarLine line(80);
        bool failed = false;
        for (;;) {
            int b;
            const ByteReader::Got got = w.take(deadline, "Serial port read error", "Reading product data", b);
            if (got == ByteReader::Got::Failed) return -1;
            if (got == ByteReader::Got::Quiet) break;
            if (failed) continue;  // wait out the attempt
            if (!line.feed(static_cast<uint8_t>(b))) continue;
            if (split_nmea_sentence(line.line(), f, 5) < 5 || f[0] != "$PBRSNP") {
                failed = true;
                continue;
            }
            p.model = cut(upper(clean_received(f[1])), 16);
            p.pilot = cut(clean_received(f[2]), 40);
            p.serial = cut(clean_received(f[3]), 7);
            p.version = cut(clean_received(f[4]), 6);
            // The pilot name is blank-padded to 17 characters, so an
            // instrument whose pilot never set a name sends only blanks:
            // that is an instrument without a name, not a broken answer.
            p.typeName = flytec_type_name(p.model);
            report_status(s, "Product data read");
            report_product(s, p.model + ", SN" + p.serial + ", SW" + p.version);
            set_text(s.manufacturerText, p.typeName, kManufacturerTextMax);
            set_text(s.productText, p.model + " SN" + p.serial + " SW" + p.version, kProductTextMax);
            set_text(s.productLine, p.pilot.empty() ? p.typeName : p.typeName + ": " + p.pilot, kProductLineMax);
            if (!s.wait_ms(t.afterProductMs)) return s.fail(kTransferAborted);
            return 1;
        }
        return 0;
    });
}

// ---------------------------------------------------------------- track list

int parse_track_list_line(Session& s, std::string_view line, int32_t& count) {
    FlytecTrackListEntry e;
    std::string message;
    if (flytec_decode_track_list_line(line, e, message) < 0) return error(s, message, kCapTrackList);
    count = std::max(count, e.count);
    if (e.index < static_cast<int32_t>(kFlightSlots)) {
        s.flightStart[static_cast<size_t>(e.index)] = e.start;
        s.flightDuration[static_cast<size_t>(e.index)] = e.duration;
    }
    return 0;
}

int read_track_list(Session& s, ByteReader& w, const FlytecTimings& t) {
    s.flightStart.fill(0);
    s.flightDuration.fill(0);
    report_status(s, "Requesting track list");
    if (s.aborted()) return s.fail(kTransferAborted);
    if (send_request(s, kTrackListRequest) < 0)
        return error(s, "E500 serial port write error", kCapTrackList, Failure::Write);
    std::string line;
    bool inLine = false, heard = false;
    // Every line carries the number of stored flights: a silence ends the
    // list once that many lines came; before, the instrument stopped.
    int32_t count = 0, lines = 0;
    for (;;) {
        int b;
        const ByteReader::Got got = w.take_within(t.listEndMs, "E501 serial port read error", kCapTrackList, b);
        if (got == ByteReader::Got::Failed) return -1;
        if (got == ByteReader::Got::Quiet && (inLine || lines < count))
            return error(s,
                         format_progress("E502 Transfer incomplete: the instrument fell silent after % of % flights "
                                         "of the track list. Check the cable and read the track list again.",
                                         static_cast<uint32_t>(lines), static_cast<uint32_t>(std::max(count, lines + 1))),
                         kCapTrackList);
        if (got == ByteReader::Got::Quiet) break;
        heard = true;
        if (!inLine) {
            if (b == '$') inLine = true, line = "$";
            continue;
        }
        if (b == '\r') continue;
        if (b == '\n') {
            inLine = false;
            if (parse_track_list_line(s, line, count) < 0) return -1;
            ++lines;
            continue;
        }
        if (line.size() < 80) line.push_back(static_cast<char>(b));
    }
    const auto found = std::count_if(s.flightStart.begin(), s.flightStart.end(), [](uint32_t v) { return v != 0; });
    report_status(s, format_progress("% tracks in track list found", static_cast<uint32_t>(found)));
    if (found > 0) return 0;
    return empty_list_failed(s, heard, "track list", "No tracks found: the instrument's track list is empty",
                             kCapTrackList);
}

// ---------------------------------------------------------------- track log

struct TrackReader {
    Session& s;
    ByteReader& w;
    const FlytecTimings& t;
    IgcLineState st;
    bool listMode = false;
    uint32_t total = 0;  // points of earlier tracks, for the progress texts

    // Reads one IGC file until the instrument falls silent. The 2 s silence
    // that ends a flight also ends one the instrument or the line dropped,
    // so a flight only counts when it ends as the instrument ends its files:
    // on a line end, at the end the track list gives for it, and (firmware
    // with the track list signs every flight) with its G record.
    int read(uint32_t listedStart, uint32_t expectedDuration, std::vector<TrackPoint>& pts) {
        igc_begin_track(st);
        const int32_t gBefore = st.gRecords;
        const auto left = listMode ? IgcTrackStream::by_duration(expectedDuration) : nullptr;
        IgcTrackStream in(s, st, pts, {kCapReadTrack, true, 1, total, left});
        for (;;) {
            int b;
            const ByteReader::Got got = w.take_within(t.trackEndMs, "E203 serial port read error", kCapReadTrack, b);
            if (got == ByteReader::Got::Failed) return -1;
            if (got == ByteReader::Got::Quiet) break;
            if (in.feed(static_cast<uint8_t>(b)) < 0) return -1;
        }
        if (in.finish() < 0) return -1;
        if (in.lines().inside_line()) return in.incomplete("the flight ends inside a line");
        if (!listMode) return 0;
        if (in.check_listed_end(listedStart, expectedDuration, "track list") < 0) return -1;
        if (st.gRecords == gBefore) return in.incomplete("the G record is missing");
        return 0;
    }
};

// ---------------------------------------------------------------- waypoints

// Byte-wise parser of "$PBRWPS" answers. feed() gives kMore, kComplete or a
// format code 1..21.
class WpsParser {
public:
    static constexpr int kMore = -1;
    static constexpr int kComplete = 0;

    // True while a sentence is begun and not yet complete ("$" seen).
    bool inside() const { return state_ != St::Search || matched_ > 0; }

    double latMinutes = 0, lonMinutes = 0;  // signed
    std::string id, name;
    int32_t altitude = 0;

    int feed(uint8_t b) {
        static constexpr std::string_view kPrefix = "$PBRWPS,";
        if (state_ == St::Search) {
            if (b == static_cast<uint8_t>(kPrefix[matched_])) {
                if (++matched_ == kPrefix.size()) start();
            } else {
                matched_ = b == '$' ? 1 : 0;
            }
            return kMore;
        }
        if (state_ < St::Hex1) {
            if (b == '*' && (state_ == St::Id || state_ == St::Alt)) {
                if (state_ == St::Alt) {
                    if (altText_ == "-") return fail(15);
                    altitude = altText_.empty() ? 0 : std::stoi(altText_);
                }
                state_ = St::Hex1;
                return kMore;
            }
            sum_ ^= b;
        }
        switch (state_) {
        case St::LatInt: return number(b, 8959, 1, 2, St::LatFrac, St::Ns);
        case St::LatFrac: return fraction(b, 3, St::Ns);
        case St::Ns: return hemisphere(b, 'N', 'S', 4, St::NsComma, St::LonInt, latNegative_);
        case St::NsComma: return b == ',' ? go(St::LonInt) : fail(5);
        case St::LonInt: return number(b, 17959, 6, 7, St::LonFrac, St::Ew);
        case St::LonFrac: return fraction(b, 8, St::Ew);
        case St::Ew: return hemisphere(b, 'E', 'W', 9, St::EwComma, St::Id, lonNegative_);
        case St::EwComma: return b == ',' ? go(St::Id) : fail(10);
        case St::Id: return text(b, id, 6, St::Name, 11, 12);
        case St::Name: return text(b, name, 17, St::Alt, 13, 14);
        case St::Alt:
            if (!((b >= '0' && b <= '9') || (b == '-' && altText_.empty()))) return fail(15);
            if (altText_.size() == 5) return fail(16);
            altText_.push_back(static_cast<char>(b));
            return kMore;
        case St::Hex1:
        case St::Hex2: {
            const int v = hex_digit(b, false);
            if (v < 0) return fail(state_ == St::Hex1 ? 17 : 18);
            received_ = static_cast<uint8_t>(received_ * 16 + v);
            return go(state_ == St::Hex1 ? St::Hex2 : St::Cr);
        }
        case St::Cr: return b == '\r' ? go(St::Lf) : fail(19);
        case St::Lf:
            if (b != '\n') return fail(21);
            if (received_ != sum_) return fail(20);
            finish();
            return kComplete;
        default: return kMore;
        }
    }

private:
    enum class St { Search, LatInt, LatFrac, Ns, NsComma, LonInt, LonFrac, Ew, EwComma, Id, Name, Alt,
                    Hex1, Hex2, Cr, Lf };
    St state_ = St::Search;
    size_t matched_ = 0;
    uint8_t sum_ = 0, received_ = 0;
    int32_t whole_ = 0;
    double frac_ = 0, scale_ = 0.1;
    bool latNegative_ = false, lonNegative_ = false;
    std::string altText_;

    void start() {
        sum_ = nmea_checksum("PBRWPS,");
        received_ = 0;
        whole_ = 0, frac_ = 0, scale_ = 0.1;
        latNegative_ = lonNegative_ = false;
        id.clear(), name.clear(), altText_.clear();
        altitude = 0;
        state_ = St::LatInt;
    }
    int go(St next) {
        state_ = next;
        return kMore;
    }
    int fail(int code) {
        state_ = St::Search;
        matched_ = 0;
        return code;
    }
    // A text field up to `max` bytes, ended by ",": `lineEnd` when the line
    // ends inside it, `tooLong` past `max`.
    int text(uint8_t b, std::string& out, size_t max, St nextState, int lineEnd, int tooLong) {
        if (b == ',') return go(nextState);
        if (b == '\r' || b == '\n') return fail(lineEnd);
        if (out.size() == max) return fail(tooLong);
        out.push_back(static_cast<char>(b));
        return kMore;
    }
    // DDMM or DDDMM: minutes of the whole part plus the fraction.
    double minutes() const { return (whole_ / 100) * 60.0 + whole_ % 100 + frac_; }
    int number(uint8_t b, int32_t max, int tooLarge, int other, St fracState, St nextState) {
        if (b >= '0' && b <= '9') {
            whole_ = whole_ * 10 + (b - '0');
            return whole_ > max ? fail(tooLarge) : kMore;
        }
        if (b == '.') return go(fracState);
        if (b == ',') return take(nextState);
        return fail(other);
    }
    int fraction(uint8_t b, int other, St nextState) {
        if (b >= '0' && b <= '9') {
            frac_ += (b - '0') * scale_;
            scale_ /= 10;
            return kMore;
        }
        if (b == ',') return take(nextState);
        return fail(other);
    }
    int take(St nextState) {
        if (nextState == St::Ns) latMinutes = minutes();
        else lonMinutes = minutes();
        whole_ = 0, frac_ = 0, scale_ = 0.1;
        return go(nextState);
    }
    int hemisphere(uint8_t b, char pos, char neg, int other, St commaState, St afterEmpty, bool& negative) {
        if (b == ',') return go(afterEmpty);
        if (b == static_cast<uint8_t>(pos)) return go(commaState);
        if (b == static_cast<uint8_t>(neg)) {
            negative = true;
            return go(commaState);
        }
        return fail(other);
    }
    void finish() {
        if (latNegative_) latMinutes = -latMinutes;
        if (lonNegative_) lonMinutes = -lonMinutes;
        state_ = St::Search;
        matched_ = 0;
    }
};

Waypoint waypoint_from(const WpsParser& p, uint32_t time) {
    constexpr double kRadiansPerMinute = 0.0002908882086657;
    Waypoint wp;
    const LatLonInt sc = radians_to_semicircles(p.latMinutes * kRadiansPerMinute, p.lonMinutes * kRadiansPerMinute);
    wp.latitude = sc.lat;
    wp.longitude = sc.lon;
    wp.height = p.altitude;
    wp.time = time;
    wp.type = kWaypointPoint;
    const std::string id = clean_received(p.id), name = clean_received(p.name);
    std::string text = !id.empty() ? id : !name.empty() ? name : "Z";
    text = text.substr(0, std::min<size_t>(text.find(' '), kWaypointIdMax));
    wp.id = upper(text);
    wp.comment = upper(cut(name, kWaypointCommentMax));
    return wp;
}

// Reads the waypoint list into s.waypoints; fails without a message when it
// is empty. With `identify` (competition mode) nothing is kept: each
// waypoint's cleaned name and position go to the pilot identification, and
// an empty list is fine.
int read_waypoint_list(Session& s, ByteReader& w, const FlytecTimings& t, const PilotIdentification* identify = nullptr) {
    s.waypoints.clear();
    s.waypoints.reserve(20);
    const uint32_t now = calendar_to_garmin_time(system_time_utc()).seconds;
    report_status(s, "Requesting waypoints");
    if (s.aborted()) return s.fail(kTransferAborted);
    if (send_request(s, kWaypointRequest) < 0)
        return error(s, "E304 serial port write error", kCapReadWaypoints, Failure::Write);
    WpsParser parser;
    // Counted apart from the list: in identification mode nothing is kept,
    // yet the status and the window's count show what arrived.
    uint32_t received = 0;
    bool heard = false;
    for (;;) {
        int b;
        const ByteReader::Got got = w.take_within(t.listEndMs, "E301 serial port read error", kCapReadWaypoints, b);
        if (got == ByteReader::Got::Failed) return -1;
        // The list has no count and no end of its own (the closing XON is
        // flow control, taken by the line): silence between sentences is
        // its end, silence inside one is an instrument that stopped.
        if (got == ByteReader::Got::Quiet && parser.inside())
            return error(s,
                         format_progress("E303 Transfer incomplete: the instrument fell silent in the middle of "
                                         "waypoint %. Check the cable and download the waypoints again.",
                                         received + 1),
                         kCapReadWaypoints);
        if (got == ByteReader::Got::Quiet) break;
        heard = true;
        const int r = parser.feed(static_cast<uint8_t>(b));
        if (r == WpsParser::kMore) continue;
        if (r > 0) return error(s, format_progress("E302 Format error %", static_cast<uint32_t>(r)), kCapReadWaypoints);
        s.waypoints.push_back(waypoint_from(parser, now));
        if (++received == 1) report_status(s, "Receiving waypoints");
        notify_waypoint_count(s, static_cast<int>(received));
        if (identify) {
            const Waypoint& wp = s.waypoints.back();
            identify->offer(s, clean_received(parser.name), wp.latitude, wp.longitude);
            s.waypoints.pop_back();
        }
    }
    report_status(s, format_progress("% waypoints received", received));
    if (!s.waypoints.empty() || identify) return 0;
    return empty_list_failed(s, heard, "waypoint", "No waypoints received: the instrument's list is empty",
                             kCapReadWaypoints);
}

// Thousandths of a minute of an angle in radians, rounded.
uint32_t milliminutes(double radians) {
    return static_cast<uint32_t>(std::fabs(radians) * 3437746.770785 + 0.5);
}

std::string waypoint_name(const Waypoint& wp, uint32_t naming) {
    switch (naming) {
    case kFlytecOnlyId: return wp.id;
    case kFlytecIdAndName: return cut(wp.id + " " + wp.comment, kWaypointCommentMax);
    default: return wp.comment.empty() ? wp.id : wp.comment;
    }
}

std::string waypoint_sentence(const Waypoint& wp, uint32_t naming) {
    const LatLonRadians r = semicircles_to_radians(wp.latitude, wp.longitude);
    const uint32_t la = milliminutes(r.lat), lo = milliminutes(r.lon);
    const int height = std::clamp(wp.height, 0, 9999);
    char buf[128];
    std::snprintf(buf, sizeof buf, "$PBRWPR,%04u.%03u,%c,%05u.%03u,%c,,%s,%04d",
                  (la / 1000 / 60) * 100 + (la / 1000) % 60, la % 1000, r.lat < 0 ? 'S' : 'N',
                  (lo / 1000 / 60) * 100 + (lo / 1000) % 60, lo % 1000, r.lon < 0 ? 'W' : 'E',
                  field17(waypoint_name(wp, naming)).c_str(), height);
    return nmea_complete(buf);
}

// ---------------------------------------------------------------- airspace

// "DDMM.mmm,N,DDDMM.mmm,E" of a position in degrees.
std::string ctr_position(double lat, double lon) {
    const auto v = [](double deg) { return static_cast<uint32_t>(std::fabs(deg) * 60000 + 0.5); };
    const uint32_t la = v(lat), lo = v(lon);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02u%02u.%03u,%c,%03u%02u.%03u,%c", la / 60000, (la / 1000) % 60, la % 1000,
                  lat < 0 ? 'S' : 'N', lo / 60000, (lo / 1000) % 60, lo % 1000, lon < 0 ? 'W' : 'E');
    return buf;
}

// Start or end point of an arc given by radius and bearing, through the
// centre's UTM zone.
void arc_point(const CtrSegment& seg, double bearing, double& lat, double& lon) {
    UtmPos u;
    latlon_to_utm(GeoPos{seg.latitude * kDegreesToRadians, seg.longitude * kDegreesToRadians}, u);
    const double a = (bearing >= 270 ? 450 - bearing : 90 - bearing) * kDegreesToRadians;
    UtmPos q = u;
    q.easting = u.easting + seg.radius * std::cos(a);
    q.northing = u.northing + seg.radius * std::sin(a);
    GeoPos g;
    utm_to_latlon(q, g);
    lat = g.lat / kDegreesToRadians;
    lon = g.lon / kDegreesToRadians;
}

struct CtrSentence {
    std::string text;  // complete, with checksum and CR LF
    int pauseMs;
};

// The "$PBRCTRW" block of one airspace, grouped by segment (the header
// sentences form the first group). Empty when the count does not fit the
// three digits of the format or a radius its five.
std::vector<std::vector<CtrSentence>> ctr_block(const CtrRecord& rec, const FlytecTimings& t) {
    int total = 2;
    for (const CtrSegment& seg : rec.segments)
        total += (seg.kind == kCtrArcPoints || seg.kind == kCtrArcAngles) ? 3 : 1;
    if (total > 999) return {};
    for (const CtrSegment& seg : rec.segments)
        if ((seg.kind == kCtrCircle || seg.kind == kCtrArcAngles) && (seg.radius < 0 || seg.radius > 99999)) return {};
    int index = 0;
    char buf[160];
    auto sentence = [&](const std::string& body, int pause) {
        std::snprintf(buf, sizeof buf, "$PBRCTRW,%03d,%03d,%s", total, index++, body.c_str());
        return CtrSentence{nmea_complete(buf), pause};
    };
    std::vector<std::vector<CtrSentence>> out;
    char head[64];
    std::snprintf(head, sizeof head, "%s,%04d", field17(rec.name).c_str(), std::clamp(rec.warningDistance, 0, 9999));
    out.push_back({sentence(head, t.ctrSentencePauseMs), sentence(field17(rec.floorText), t.ctrSentencePauseMs)});
    for (const CtrSegment& seg : rec.segments) {
        const std::string centre = ctr_position(seg.latitude, seg.longitude);
        const std::string dir(1, seg.direction == '-' ? '-' : '+');
        std::vector<CtrSentence> group;
        switch (seg.kind) {
        case kCtrPoint: group.push_back(sentence("P," + centre, t.ctrSentencePauseMs)); break;
        case kCtrCircle: {
            char r[16];
            std::snprintf(r, sizeof r, ",%05d", seg.radius);
            group.push_back(sentence("C," + centre + r, t.ctrSentencePauseMs));
            break;
        }
        default: {
            double lat1 = seg.lat1, lon1 = seg.lon1, lat2 = seg.lat2, lon2 = seg.lon2;
            if (seg.kind == kCtrArcAngles) {
                arc_point(seg, seg.startBearing, lat1, lon1);
                arc_point(seg, seg.endBearing, lat2, lon2);
            }
            group.push_back(sentence("X," + centre, t.ctrArcPauseMs));
            group.push_back(sentence("T," + ctr_position(lat1, lon1) + "," + dir, t.ctrArcPauseMs));
            group.push_back(sentence("Z," + ctr_position(lat2, lon2) + "," + dir, t.ctrSentencePauseMs));
        }
        }
        out.push_back(std::move(group));
    }
    return out;
}

// "$PBRANS,<status>*CS\r\n": kMore, the status byte (>= 0 complete), or a
// negative format code.
class AnsParser {
public:
    static constexpr int kMore = -1000;
    int feed(uint8_t b) {
        static constexpr std::string_view kPrefix = "$PBRANS,";
        switch (state_) {
        case 0:
            if (b == '$') state_ = 1, matched_ = 1, sum_ = 0;
            return kMore;
        case 1:
            if (b != static_cast<uint8_t>(kPrefix[matched_])) return -1;
            sum_ ^= b;
            if (++matched_ == kPrefix.size()) state_ = 2;
            return kMore;
        case 2:
            status_ = b;
            sum_ ^= b;
            state_ = 3;
            return kMore;
        case 3:
            if (b == '*') state_ = 4, received_ = 0;
            else sum_ ^= b;
            return kMore;
        case 4:
        case 5: {
            const int v = hex_digit(b, false);
            if (v < 0) return state_ == 4 ? -2 : -3;
            received_ = static_cast<uint8_t>(received_ * 16 + v);
            ++state_;
            return kMore;
        }
        case 6:
            if (b != '\r') return -4;
            state_ = 7;
            return kMore;
        default:
            if (b != '\n') return -6;
            if (received_ != sum_) return -5;
            return status_;
        }
    }

private:
    int state_ = 0;
    size_t matched_ = 0;
    uint8_t sum_ = 0, received_ = 0, status_ = 0;
};

int wait_ctr_ack(Session& s, ByteReader& w, const FlytecTimings& t) {
    report_status(s, "Waiting for CTR transfer ack.");
    AnsParser parser;
    for (;;) {
        int b;
        const ByteReader::Got got = w.take_within(t.ctrAckMs, "E601 serial port read error", kCapCtrAck, b);
        if (got == ByteReader::Got::Failed) return -1;
        if (got == ByteReader::Got::Quiet) return error(s, "Missing CTR upload ack.", kCapCtrAck);
        const int r = parser.feed(static_cast<uint8_t>(b));
        if (r == AnsParser::kMore) continue;
        if (r < 0) return error(s, format_progress("E600 Format error %", static_cast<uint32_t>(-r)), kCapCtrAck);
        switch (r) {
        case '1':
            report_status(s, "CTR transfer ok");
            return s.wait_ms(t.ctrAfterAckMs) ? 0 : s.fail(kTransferAborted);
        case '2': return error(s, "Plausibility error", kCapCtrAck);
        case '3': return error(s, "No further memory", kCapCtrAck);
        case '4': return error(s, "No more writing allowed", kCapCtrAck);
        case '5': return error(s, "NMEA syntax error", kCapCtrAck);
        default: return error(s, "Unknown ack. status", kCapCtrAck);
        }
    }
}

// The state machine of a "$PBRCTR" list. feed() takes one checked sentence
// (without "*CS") and returns 0 to go on, 1 at the end of the list, or a
// negative format code.
class CtrListParser {
public:
    CtrList list;
    int airspaces = 0;

    int feed(std::string_view line) {
        std::string_view rest = line, id;
        if (!nmea_next_field(rest, id)) return -1;
        if (state_ == St::Between && id == "$PBRANS") return rest == "1" ? 1 : -2;
        if (id != "$PBRCTR") return -3;
        std::string_view f;
        int32_t count, index;
        if (!nmea_next_field(rest, f)) return -4;
        if (!nmea_parse_int(f, count)) return -5;
        if (!nmea_next_field(rest, f)) return -6;
        if (!nmea_parse_int(f, index)) return -7;
        if (state_ == St::Between) {
            if (count < 3) return -8;
            if (index != 0) return -9;
            std::string_view name;
            if (!nmea_next_field(rest, name)) return -10;
            int32_t warning;
            if (!nmea_parse_int(rest, warning)) return -11;
            CtrRecord rec;
            rec.name = cut(clean_received(name), kCtrNameMax);
            rec.warningDistance = warning;
            list.push_back(std::move(rec));
            count_ = count;
            expected_ = 1;
            state_ = St::Second;
            return 0;
        }
        CtrRecord& rec = list.back();
        if (state_ == St::Second) {
            if (index != expected_) return -13;
            rec.floorText = cut(clean_received(rest), kCtrHeightTextMax);
            return advance(index);
        }
        if (index != expected_) return -14;
        std::string_view kind;
        if (!nmea_next_field(rest, kind)) return -15;
        if (kind.size() != 1 || std::string_view("PXCTZ").find(kind[0]) == std::string_view::npos) return -16;
        const char k = kind[0];
        double lat, lon;
        int code = coordinate(rest, 8999, lat, -17, -18, -19, -20);
        if (code < 0) return code;
        if (!nmea_next_field(rest, f)) return -21;
        if (f != "N" && f != "S") return -22;
        if (f == "S") lat = -lat;
        code = coordinate(rest, 17999, lon, -23, -24, -25, -26);
        if (code < 0) return code;
        std::string_view ew = rest;
        int32_t radius = 0;
        char direction = '+';
        if (k == 'C') {
            if (!nmea_next_field(rest, ew)) return -27;
            if (!nmea_parse_int(rest, radius)) return -28;
        } else if (k == 'T' || k == 'Z') {
            if (!nmea_next_field(rest, ew)) return -29;
            if (rest != "+" && rest != "-") return -30;
            direction = rest[0];
        }
        if (ew != "E" && ew != "W") return -31;
        if (ew == "W") lon = -lon;
        const bool last = index == count_ - 1;
        if (state_ == St::Segment) {
            CtrSegment seg;
            seg.latitude = lat, seg.longitude = lon;
            switch (k) {
            case 'P': seg.kind = kCtrPoint; break;
            case 'C':
                if (index != 2) return -34;
                if (count_ != 3) return -35;
                seg.kind = kCtrCircle;
                seg.radius = radius;
                break;
            case 'X':
                if (last) return -37;
                seg.kind = kCtrArcPoints;
                state_ = St::ArcStart;
                break;
            default: return -38;
            }
            rec.segments.push_back(seg);
        } else if (state_ == St::ArcStart) {
            if (k != 'T') return -40;
            if (last) return -39;
            rec.segments.back().lat1 = lat, rec.segments.back().lon1 = lon;
            state_ = St::ArcEnd;
        } else {
            if (k != 'Z') return -41;
            CtrSegment& seg = rec.segments.back();
            seg.lat2 = lat, seg.lon2 = lon;
            seg.direction = direction;
            state_ = St::Segment;
        }
        return advance(index);
    }

private:
    enum class St { Between, Second, Segment, ArcStart, ArcEnd };
    St state_ = St::Between;
    int32_t count_ = 0, expected_ = 0;

    int advance(int32_t index) {
        if (state_ == St::Second) state_ = St::Segment;
        if (index == count_ - 1) {
            ++airspaces;
            state_ = St::Between;
            return 2;  // one airspace complete
        }
        ++expected_;
        return 0;
    }
    // "DDMM.mmm" (or "DDDMM.mmm") followed by ",": degrees.
    static int coordinate(std::string_view& rest, int32_t max, double& deg, int missing, int tooLarge, int noDot,
                          int stray) {
        std::string_view f;
        if (!nmea_next_field(rest, f)) return missing;
        const size_t dot = f.find('.');
        if (dot == std::string_view::npos) return noDot;
        int32_t whole = 0;
        for (char c : f.substr(0, dot)) {
            if (c < '0' || c > '9') return stray;
            whole = whole * 10 + (c - '0');
            if (whole > max) return tooLarge;
        }
        double minutes = whole % 100, scale = 0.1;
        for (char c : f.substr(dot + 1)) {
            if (c < '0' || c > '9') return stray;
            minutes += (c - '0') * scale;
            scale /= 10;
        }
        deg = whole / 100 + minutes / 60.0;
        return 0;
    }
};

// What every routine starts with: the port opened and the product data read.
struct Exchange {
    explicit Exchange(Session& s) : wire(kestrum::wire(s)) {}
    // The product answer, then a clear line: an instrument that was busy
    // finishing an interrupted transfer answers every product request it
    // queued meanwhile, and those answers must not be read as the next one.
    int open(Session& s) {
        if (read_product(s, wire, product, timings) < 0) return -1;
        return wire.clear_input(kClearQuietMs, kClearMaxMs, "Serial port read error", "Reading product data") ==
                       ByteReader::Got::Failed
                   ? -1
                   : 0;
    }
    static constexpr int kClearQuietMs = 200, kClearMaxMs = 3000;
    ByteReader wire;
    Product product;
    FlytecTimings timings = flytec_timings();
};

}  // namespace

void PilotIdentification::offer(Session& s, const std::string& name, int32_t lat, int32_t lon) const {
    if (!take) return;
    const int32_t compId = s.compId, civlId = s.civlId;
    take(name, lat, lon, s.compId, s.civlId);
    if (s.compId == compId && s.civlId == civlId) return;
    const std::string line = pilot_ids_text(s.compId, s.civlId);
    if (line.empty()) return;
    report_status(s, line);
    notify_text(s, line);
}

std::string pilot_ids_text(int32_t compId, int32_t civlId) {
    const auto comp = static_cast<uint32_t>(compId), civl = static_cast<uint32_t>(civlId);
    if (compId < 0 && civlId < 0) return {};
    if (civlId < 0) return format_progress("Comp ID = %", comp);
    if (compId < 0) return format_progress("CIVL ID = %", civl);
    return format_progress("Comp ID = %, CIVL ID = %", comp, civl);
}

WaypointIntake::WaypointIntake(Session& s, const PilotIdentification* identify, size_t expected)
    : s_(s), identify_(identify), now_(calendar_to_garmin_time(system_time_utc()).seconds) {
    s.waypoints.clear();
    s.waypoints.reserve(expected);
}

void WaypointIntake::take(Waypoint&& wp) {
    wp.time = now_;
    if (++received_ == 1) report_status(s_, "Receiving waypoints");
    notify_waypoint_count(s_, static_cast<int>(received_));
    if (identify_) identify_->offer(s_, wp.comment, wp.latitude, wp.longitude);
    else s_.waypoints.push_back(std::move(wp));
}

int WaypointIntake::finish(bool heard) {
    report_status(s_, format_progress("% waypoints received", static_cast<uint32_t>(received_)));
    if (received_ > 0 || identify_) return 0;
    return empty_list_failed(s_, heard, "waypoint", "No waypoints received: the instrument's list is empty",
                             kCapReadWaypoints);
}

int empty_list_failed(Session& s, bool heard, std::string_view what, std::string_view empty, std::string_view caption) {
    if (heard) {
        report_error(s, std::string(empty), std::string(caption));
    } else {
        report_error(s, "No valid response from GPS: the instrument fell silent after the " + std::string(what) +
                            " request",
                     std::string(caption));
    }
    return -1;
}

void set_flytec_timings(const FlytecTimings& t) { timings.set(t); }
FlytecTimings flytec_timings() { return timings.get(); }

std::string flytec_type_name(std::string_view model) {
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"5020", "5020"}, {"5030", "5030"}, {"6020", "6020"}, {"6030", "6030"},
        {"COMPEO+", "Compeo+"}, {"COMPEO", "Compeo"}, {"COMPETINO", "Competino"},
        {"COMPETINO+", "Competino+"}, {"GALILEO", "Galileo"},
    };
    for (const auto& [m, name] : kNames)
        if (model == m) return std::string(name);
    return "Unknown";
}

bool flytec_has_track_list(std::string_view model, std::string_view version) {
    // Byte-wise on purpose: firmware gates compare the version text this way.
    if (model == "COMPETINO" || model == "5020") return version > std::string_view("1.13");
    if (model == "COMPEO" || model == "5030" || model == "GALILEO") return version > std::string_view("2.19");
    return model == "COMPEO+" || model == "6030" || model == "COMPETINO+" || model == "6020";
}

std::string flytec_track_request(int index) {
    if (index < 0 || index > 99) return {};
    const char body[] = {'$', 'P', 'B', 'R', 'T', 'R', ',', static_cast<char>('0' + index / 10),
                         static_cast<char>('0' + index % 10), 0};
    return nmea_complete(body);
}

int flytec_read_track(Session& s) {
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    auto& [w, p, t] = x;
    if (const auto* identify = std::any_cast<PilotIdentification>(&s.extra); identify && identify->take) {
        if (read_waypoint_list(s, w, t, identify) < 0) return -1;
        if (!s.wait_ms(t.afterProductMs)) return s.fail(kTransferAborted);
    }
    const bool listMode = flytec_has_track_list(p.model, p.version);
    if (listMode) {
        if (read_track_list(s, w, t) < 0) return -1;
        if (!select_tracks(s)) return -1;
    } else {
        s.trackSelection.reset();
        s.trackSelection.set(0);
    }
    std::string raw;
    raw.reserve(20000);
    TrackReader reader{s, w, t, {}, listMode, 0};
    std::vector<TrackPoint> joined;
    int32_t logs = 0;
    for (size_t index = 0; index < kFlightSlots; ++index) {
        if (!s.trackSelection.test(index)) continue;
        if (listMode) {
            const std::string request = flytec_track_request(static_cast<int>(index));
            if (request.empty())
                return error(s, format_progress("Track % cannot be requested: the instrument takes 00 to 99", index + 1),
                             kCapReadTrack);
            report_status(s, format_progress("Requesting track log %", static_cast<uint32_t>(index + 1)));
            if (!s.wait_ms(t.beforeTrackMs) || s.aborted()) return s.fail(kTransferAborted);
            if (send_request(s, request) < 0)
                return error(s, "E202 serial port write error", kCapReadTrack, Failure::Write);
        } else {
            report_status(s, "Requesting track log");
            if (s.aborted()) return s.fail(kTransferAborted);
            if (send_request(s, kWholeMemoryRequest) < 0)
                return error(s, "E202 serial port write error", kCapReadTrack, Failure::Write);
        }
        w.capture = &raw;
        std::vector<TrackPoint> pts;
        pts.reserve(2000);
        if (reader.read(listMode ? s.flightStart[index] : 0, listMode ? s.flightDuration[index] : 0, pts) < 0)
            return -1;
        w.capture = nullptr;
        ++logs;
        if (join_tracks_reported(s, joined, std::move(pts), kCapReadTrack, OverlapText::StartStop) < 0) return -1;
        reader.total = static_cast<uint32_t>(joined.size());
    }
    report_status(s, format_progress("% points received", static_cast<uint32_t>(joined.size())));
    hand_over_igc_download(s, std::move(joined), std::move(raw), logs, kSourceFlytec, reader.st.gRecords > 0);
    return 0;
}

int flytec_track_list(Session& s) {
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    auto& [w, p, t] = x;
    if (!flytec_has_track_list(p.model, p.version)) return -1;
    if (read_track_list(s, w, t) < 0) return -1;
    show_flight_list(s);
    return 0;
}

int flytec_read_waypoints(Session& s) {
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    auto& [w, p, t] = x;
    return read_waypoint_list(s, w, t);
}

int flytec_write_waypoints(Session& s) {
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    auto& [w, p, t] = x;
    const uint32_t total = static_cast<uint32_t>(s.waypoints.size());
    for (uint32_t i = 0; i < total; ++i) {
        if (s.aborted()) {
            report_status(s, format_progress("% waypoints sent", i));
            return -1;
        }
        if (serial_write_text(s, waypoint_sentence(s.waypoints[i], s.parameter)) < 0)
            return error(s, "Serial port write error", "Write GPS waypoints", Failure::Write);
        report_status(s, format_progress("Waypoint % sent", i + 1));
        notify_text(s, format_progress("Sent wpt %/%", i + 1, total));
        if (!s.wait_ms(t.waypointPauseMs) && i + 1 < total) {
            report_status(s, format_progress("% waypoints sent", i + 1));
            return -1;
        }
    }
    return 0;
}

int flytec_write_ctr(Session& s) {
    // The starter hands over exactly the records to send (the selected rows).
    const CtrList* list = std::any_cast<CtrList>(&s.extra);
    if (!list || list->empty()) return error(s, "No CTR selected", "Write CTR");
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    auto& [w, p, t] = x;
    for (const CtrRecord& rec : *list) {
        const auto block = ctr_block(rec, t);
        if (block.empty())
            return error(s, "CTR " + rec.name + " cannot be sent: over 997 sentences or a radius above 99999 m",
                         "Write CTR");
        uint32_t segmentsDone = 0;
        for (size_t g = 0; g < block.size(); ++g) {
            if (g > 0 && s.aborted()) return s.fail(format_progress("% CTR segments sent", segmentsDone));
            for (const CtrSentence& sentence : block[g]) {
                if (s.aborted()) return s.fail(kTransferAborted);
                if (serial_write_text(s, sentence.text) < 0)
                    return error(s, "Serial port write error", "Write CTR", Failure::Write);
                if (!s.wait_ms(sentence.pauseMs)) return s.fail(kTransferAborted);
            }
            if (g > 0) report_status(s, format_progress("% CTR segments sent", ++segmentsDone));
        }
        if (wait_ctr_ack(s, w, t) < 0) return -1;
    }
    return 0;
}

int flytec_read_ctr(Session& s) {
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    auto& [w, p, t] = x;
    report_status(s, "Requesting CTR list");
    if (s.aborted()) return s.fail(kTransferAborted);
    if (send_request(s, kCtrListRequest) < 0)
        return error(s, "E700 serial port write error", kCapCtrList, Failure::Write);
    NmeaCollector collector;
    CtrListParser parser;
    bool receiving = false;
    for (;;) {
        // Real instruments always close the list with $PBRANS; one that
        // falls silent ends the download instead of holding the port.
        int b;
        const ByteReader::Got got = w.take_within(t.ctrListSilenceMs, "E701 serial port read error", kCapCtrList, b);
        if (got == ByteReader::Got::Failed) return -1;
        if (got == ByteReader::Got::Quiet) return error(s, "No answer from GPS: CTR list incomplete", kCapCtrList);
        const int c = collector.feed(static_cast<uint8_t>(b));
        if (c == NmeaCollector::kMore) continue;
        if (c != NmeaCollector::kComplete)
            return error(s, format_progress("E703 Format error %", static_cast<uint32_t>(c - NmeaCollector::kCodeBase)),
                         kCapCtrList);
        const int r = parser.feed(collector.line());
        if (r < 0) return error(s, format_progress("E702 Format error %", static_cast<uint32_t>(-r)), kCapCtrList);
        if (r == 1) break;
        if (parser.list.size() == 1 && !receiving) {
            report_status(s, "Receiving CTR list");
            receiving = true;
        }
        if (r == 2) {
            report_status(s, format_progress("% CTRs received", static_cast<uint32_t>(parser.airspaces)));
        }
    }
    report_status(s, format_progress("% CTR(s) received", static_cast<uint32_t>(parser.airspaces)));
    s.extra = std::move(parser.list);
    return 0;
}

int flytec_read_logbook(Session& s) {
    constexpr const char* kCapLogs = "Read GPS track logs";
    FlytecLogbookRequest req;
    if (const auto* given = std::any_cast<FlytecLogbookRequest>(&s.extra)) req = *given;
    s.extra.reset();
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    auto& [w, p, t] = x;
    const bool listMode = flytec_has_track_list(p.model, p.version);
    if (listMode) {
        if (read_track_list(s, w, t) < 0) return -1;
        if (!select_tracks(s)) return -1;
    } else {
        s.trackSelection.reset();
        s.trackSelection.set(0);
    }
    FlytecLogbook book;
    TrackReader reader{s, w, t, {}, listMode, 0};
    OptimiseSettings opt;
    opt.loopFlightGap = req.kml.loopFlightGap;
    opt.noLoopOpt = req.noLoopOpt;
    for (size_t index = 0; index < kFlightSlots; ++index) {
        if (!s.trackSelection.test(index)) continue;
        const uint32_t number = static_cast<uint32_t>(index + 1);
        report_status(s, format_progress("Reading track log %", number));
        if (!s.wait_ms(t.beforeTrackMs) || s.aborted()) return s.fail(kTransferAborted);
        const std::string request =
            listMode ? flytec_track_request(static_cast<int>(index)) : std::string(kWholeMemoryRequest);
        if (request.empty())
            return error(s, format_progress("Track % cannot be requested: the instrument takes 00 to 99", number),
                         kCapLogs);
        if (send_request(s, request) < 0) return error(s, "E202 serial port write error", kCapLogs, Failure::Write);
        const int32_t gBefore = reader.st.gRecords;
        FlightStatistics stats;
        stats.points.reserve(1000);
        if (reader.read(listMode ? s.flightStart[index] : 0, listMode ? s.flightDuration[index] : 0, stats.points) < 0)
            return -1;
        reader.total += static_cast<uint32_t>(stats.points.size());
        if (stats.points.size() < 10) {
            ++book.skipped;
            continue;
        }
        if (req.filters.logFilter &&
            prepare_statistics_points(stats.points, req.filters).status != PrepareStatus::Ok) {
            ++book.skipped;
            continue;
        }
        report_status(s, format_progress("Analysing track log %", number));
        stats.signedFlag = reader.st.gRecords > gBefore;  // the instrument signed this flight
        stats.downloadTime = stats.signedFlag ? int64_t{calendar_to_garmin_time(system_time_utc()).seconds} : -1;
        stats.timeValid = 1;
        stats.hasPressureHeight = 1;
        compute_basic_statistics(stats);
        if (optimise_track(stats.points, opt, stats.optimisation) != 0)
            return error(s, "Memory allocation error", "Analysing track");
        if (s.aborted()) return s.fail(kTransferAborted);
        write_trip_folder(book.folders, stats, "", &s.productText, req.kml);
        ++book.flights;
    }
    report_status(s, "Downloading completed");
    s.extra = std::move(book);
    return 0;
}

const ModuleEntry kFlytecLogbookModule = {
    "flytec-logbook",
    {ProtocolType::FlytecAllTracks},
    {{AccessType::ReadTrackLog, flytec_read_logbook}},
};

const ModuleEntry kFlytecModule = {
    "flytec",
    {ProtocolType::Flytec},
    {
        {AccessType::ReadWaypoints, flytec_read_waypoints},
        {AccessType::ReadTrackLog, flytec_read_track},
        {AccessType::WriteWaypoints, flytec_write_waypoints},
        {AccessType::WriteCtr, flytec_write_ctr},
        {AccessType::ReadCtr, flytec_read_ctr},
        {AccessType::ReadFlightList, flytec_track_list},
    },
};

// ---------------------------------------------------------------- decoders

int flytec_decode_track_list_line(std::string_view line, FlytecTrackListEntry& e, std::string& message) {
    std::vector<std::string_view> f;
    auto fail = [&](const char* text) {
        message = text;
        return -1;
    };
    if (split_nmea_sentence(line, f, 10) < 6) return fail("NMEA line parse error");
    if (f[0] != "$PBRTL") return fail("Bad NMEA identifier");
    int y, mo, d, h, mi, sec, dh, dm, ds;
    if (!nmea_parse_int(f[1], e.count)) return fail("Bad track count parameter");
    if (!nmea_parse_int(f[2], e.index)) return fail("Bad track index parameter");
    if (!nmea_parse_date(f[3], y, mo, d)) return fail("Bad track date parameter");
    if (!nmea_parse_time(f[4], h, mi, sec)) return fail("Bad track time parameter");
    if (!nmea_parse_time(f[5], dh, dm, ds)) return fail("Bad track duration parameter");
    CalendarTime c;
    c.year = uint16_t(y), c.month = uint16_t(mo), c.day = uint16_t(d);
    c.hour = uint16_t(h), c.minute = uint16_t(mi), c.second = uint16_t(sec);
    e.start = calendar_to_garmin_time(c).seconds;
    e.duration = static_cast<uint32_t>(dh * 3600 + dm * 60 + ds);
    return 0;
}

int flytec_decode_waypoints(std::string_view bytes, uint32_t time, std::vector<Waypoint>& out) {
    WpsParser parser;
    for (char ch : bytes) {
        const uint8_t b = static_cast<uint8_t>(ch);
        if (b == kXon || b == kXoff) continue;
        const int r = parser.feed(b);
        if (r == WpsParser::kMore) continue;
        if (r > 0) return r;
        out.push_back(waypoint_from(parser, time));
    }
    return 0;
}

struct FlytecCtrListDecoder::Impl {
    CtrListParser parser;
};
FlytecCtrListDecoder::FlytecCtrListDecoder() : impl_(std::make_unique<Impl>()) {}
FlytecCtrListDecoder::~FlytecCtrListDecoder() = default;
int FlytecCtrListDecoder::feed(std::string_view line) { return impl_->parser.feed(line); }
const CtrList& FlytecCtrListDecoder::list() const { return impl_->parser.list; }

}  // namespace kestrum
