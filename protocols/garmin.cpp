// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/garmin.h"

#include <algorithm>
#include <cstdio>

#include "link/debug_log.h"
#include "protocols/flytec.h"  // PilotIdentification
#include "protocols/garmin_internal.h"
#include "protocols/track_result.h"

namespace kestrum {

namespace garmin {

bool parse_product(const GarminPacket& p, Product& out) {
    if (p.id != kPidProductData || p.size < 5) return false;
    const std::span<const uint8_t> d = p.bytes();
    out.id = garmin_u16(d, 0);
    out.version = static_cast<int16_t>(garmin_u16(d, 2));
    out.description.clear();
    for (size_t i = 4; i < d.size() && d[i] != 0 && out.description.size() < kProductTextMax; ++i) {
        const char c = static_cast<char>(d[i]);
        out.description.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
    }
    return true;
}

void set_product_texts(Session& s, const Product& p, const std::string& productLine) {
    set_text(s.manufacturerText, "Garmin", kManufacturerTextMax);
    set_text(s.productText, p.description, kProductTextMax);
    set_text(s.productLine, productLine, kProductLineMax);
    report_product(s, p.description);
}

bool power_off_wanted(const Session& s, bool trackUpload) {
    if (s.parameter & kGarminPowerOffCommandLine) return true;
    return !trackUpload && !s.commandLine.active && (s.parameter & kGarminPowerOffMenu);
}

double ctr_seg_error(const Session& s) {
    const uint32_t m = (s.parameter >> 8) & 0xFFFF;
    return m == 0 ? 10.0 : static_cast<double>(m);
}

std::string track_progress(uint32_t record, uint32_t count, Clock::time_point start) {
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const uint64_t left = count > record ? count - record : 0;
    const uint64_t remaining =
        record == 0 ? 0 : std::min<uint64_t>(5999, static_cast<uint64_t>(elapsedMs) * left / record / 1000);
    return format_progress("Track position % of % (%m %s)", record, count, static_cast<uint32_t>(remaining / 60),
                           static_cast<uint32_t>(remaining % 60));
}

std::string seconds_text(Clock::time_point start) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    char buf[40];
    std::snprintf(buf, sizeof buf, "(%lld.%03lld secs)", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return buf;
}

int upload_ctrs(Session& s, const std::function<int(int, const std::string&, const std::vector<Waypoint>&)>& upload) {
    const CtrList* list = std::any_cast<CtrList>(&s.extra);
    if (!list || list->empty()) return fail(s, "No CTR selected", "Upload CTR");
    const uint32_t now = calendar_to_garmin_time(system_time_utc()).seconds;
    int result = 0, firstEmpty = 0, number = 0;
    for (const CtrRecord& rec : *list) {
        ++number;
        if (s.aborted()) return s.fail(kTransferAborted);
        const std::vector<Waypoint> pts = ctr_outline_points(rec, number - 1, ctr_seg_error(s), now);
        if (pts.empty()) {
            if (firstEmpty == 0) firstEmpty = number;
            continue;
        }
        result = upload(number, rec.name.substr(0, 50), pts);
    }
    if (firstEmpty > 0)
        report_error(s, format_progress("No points for CTR % sent", static_cast<uint32_t>(firstEmpty)), "Upload CTR");
    return result;
}

}  // namespace garmin

using namespace garmin;

namespace {

TimingsSlot<GarminTimings> timings;

constexpr uint32_t kBaud = 9600;

// The serial link: DLE frames out, a byte-by-byte decoder in, ACKs.
class Link {
public:
    static constexpr int kTimeout = -1, kReadError = -2, kAbort = -3, kRefused = -4;

    explicit Link(Session& s) : s_(s), t_(garmin_timings()) {}
    const GarminTimings& t() const { return t_; }

    int send(uint8_t id, std::string_view data = {}) {
        const std::string frame =
            garmin_frame(id, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
        return serial_write(s_, frame.data(), frame.size());
    }
    int send_command(uint8_t id, uint16_t command) { return send(id, garmin_u16_bytes(command)); }
    int ack(uint8_t id) { return send(kPidAck, std::string{static_cast<char>(id), '\0'}); }
    void reset() {
        decoder_.reset();
        len_ = pos_ = 0;
    }

    // 0 with the packet in `p`, or kTimeout, kReadError, kAbort. The time-out
    // runs from the start of the call; bytes after a packet stay for the next.
    int receive(int timeoutMs, GarminPacket& p) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (pos_ < len_) {
                if (decoder_.feed(buf_[pos_++])) {
                    p = decoder_.packet();
                    return 0;
                }
            }
            if (s_.aborted()) return kAbort;
            const auto now = Clock::now();
            if (now >= deadline) return kTimeout;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            const int n = serial_read(s_, buf_, sizeof buf_, static_cast<int>(std::clamp<int64_t>(left, 1, kReadSliceMs)));
            if (n < 0) return kReadError;
            if (n > 0) debug_log().append_raw(std::span<const uint8_t>(buf_, static_cast<size_t>(n)));
            len_ = n;
            pos_ = 0;
        }
    }

    // Sends a packet and waits for its ACK: 0, kTimeout, kReadError, kAbort,
    // kRefused (another packet, or NAKs beyond the retries). A NAK of this
    // packet sends it again, as L001 asks.
    int send_acked(uint8_t id, std::string_view data = {}) {
        for (int tries = 0;; ++tries) {
            if (send(id, data) < 0) return kReadError;
            GarminPacket p;
            const int r = receive(t_.packetMs, p);
            if (r < 0) return r;
            if (p.id == kPidNak && p.size >= 1 && p.data[0] == id) {
                if (tries < t_.nakRetries) continue;
                return kRefused;
            }
            return good_ack(p, id) ? 0 : kRefused;
        }
    }

    static bool good_ack(const GarminPacket& p, uint8_t id) {
        // Two data bytes (ID, 0) as the protocol says; some units send the
        // ID alone, which carries the same meaning.
        return p.id == kPidAck && p.size >= 1 && p.data[0] == id && (p.size < 2 || p.data[1] == 0);
    }

private:
    Session& s_;
    GarminTimings t_;
    GarminDecoder decoder_;
    uint8_t buf_[100];
    int len_ = 0, pos_ = 0;
};

// After the transfer command was acknowledged: tells the receiver to leave
// its transfer state, then reports.
int abort_fail(Session& s, Link& l, std::string_view text, std::string_view caption) {
    l.send_command(kPidCommandData, kCmdAbortTransfer);
    return fail(s, text, caption);
}

int aborted(Session& s, Link& l) {
    l.send_command(kPidCommandData, kCmdAbortTransfer);
    return s.fail(kTransferAborted);
}

// The three texts of a failed wait: time-out, port error, wrong packet.
struct WaitTexts {
    const char* timeout;
    const char* portError;
    const char* bad;
};

// Maps a failed receive/send_acked to its message; kAbort is silent.
int wait_failed(Session& s, Link& l, int r, const WaitTexts& w, std::string_view caption, bool sendAbort = true) {
    if (r == Link::kAbort) return aborted(s, l);
    std::string text = r == Link::kTimeout ? w.timeout : r == Link::kReadError ? w.portError : w.bad;
    if (r == Link::kTimeout)
        text += format_progress(": the instrument fell silent for % s",
                                static_cast<uint32_t>((l.t().packetMs + 999) / 1000));
    return sendAbort ? abort_fail(s, l, text, caption) : fail(s, text, caption);
}

bool same_packet(const GarminPacket& a, const GarminPacket& b) {
    return a.id == b.id && a.size == b.size && std::equal(a.data.begin(), a.data.begin() + a.size, b.data.begin());
}

// Opens the port, reads the product data and the capabilities.
int product_data(Session& s, Link& l, GarminCapabilities& caps, Product& product) {
    constexpr const char* kCapRequest = "Requesting GPS product data";
    report_product(s, "");
    if (open_serial_port(s, kBaud, false) < 0) return -1;
    const int budget = s.openAttempts >= 1 ? s.openAttempts : kDefaultOpenAttempts;
    bool got = false;
    for (int attempt = 0; 2 * attempt < budget && !got; ++attempt) {
        if (s.aborted()) return s.fail(kTransferAborted);
        report_status(s, format_progress("Requesting product info (%)", static_cast<uint32_t>((budget + 1) / 2 - attempt)));
        l.reset();
        if (l.send(kPidProductRqst) < 0) return fail(s, "Serial port write error", kCapRequest);
        GarminPacket p;
        int r = l.receive(l.t().productMs, p);
        if (r == 0 && Link::good_ack(p, kPidProductRqst)) r = l.receive(l.t().productMs, p);
        if (r == Link::kAbort) return s.fail(kTransferAborted);
        if (r == Link::kReadError) return fail(s, "Serial port read error", kCapRequest);
        if (r == 0 && parse_product(p, product)) got = true;
    }
    if (!got) return fail(s, "No valid response from GPS", "Get GPS product data");
    report_status(s, "Product data read");
    set_product_texts(s, product, "Garmin: " + product.description);

    caps = GarminCapabilities{};
    caps.productId = product.id;
    caps.versionLow = caps.versionHigh = static_cast<uint16_t>(product.version);
    l.ack(kPidProductData);
    for (;;) {
        GarminPacket p;
        const int r = l.receive(l.t().packetMs, p);
        if (r == Link::kAbort) return s.fail(kTransferAborted);
        if (r == Link::kReadError)
            return fail(s, "Serial port error while waiting for protocol capability packet", kCapRequest);
        if (r == Link::kTimeout) {
            if (!garmin_builtin_capabilities(product.id, product.version, caps))
                return fail(s, "GPS product ID not supported", kCapRequest);
            break;
        }
        l.ack(p.id);
        if (p.id != kPidProtocolArray) continue;  // extended product data and the like
        if (garmin_parse_protocol_array(p.bytes(), caps) < 0) return fail(s, "Bad protocol tag character", kCapRequest);
        break;
    }
    const std::string refused = garmin_check_capabilities(caps);
    if (!refused.empty()) return fail(s, refused, "Read GPS product data");
    return 0;
}

int power_off(Session& s, Link& l, bool trackUpload) {
    if (power_off_wanted(s, trackUpload)) l.send_command(kPidCommandData, kCmdTurnOffPwr);
    return 0;
}

// The messages of a record download's steps: the transfer command's
// acknowledgement, the record count, each record, the closing packet.
struct DownloadTexts {
    WaitTexts command, count, record, complete;
};

// Asks for a record transfer (waypoints, track log) and takes it:
// `begin(count)` once the receiver said how many records come, `take(p, i,
// count)` for each record packet (0 goes on; below 0 after failing the
// session, returned as it is), then the transfer-complete packet.
template <class Begin, class Take>
int download_records(Session& s, Link& l, uint16_t command, const DownloadTexts& texts, std::string_view cap,
                     Begin begin, Take take) {
    int r = l.send_acked(kPidCommandData, garmin_u16_bytes(command));
    if (r < 0) return wait_failed(s, l, r, texts.command, cap);
    GarminPacket p;
    r = l.receive(l.t().packetMs, p);
    if (r == 0 && (p.id != kPidRecords || p.size < 2)) r = Link::kRefused;
    if (r < 0) return wait_failed(s, l, r, texts.count, cap);
    l.ack(kPidRecords);
    const uint32_t count = garmin_u16(p.bytes(), 0);
    begin(count);
    // A receiver sends a packet again when our ACK reached it late (after a
    // pause of either side): the same packet in place of the next is that
    // copy, acknowledged and not taken. Should the receiver end the
    // transfer early by exactly those copies, they were its own equal
    // records after all, and are taken.
    GarminPacket last = p;  // the count packet, then the last record taken
    uint32_t copies = 0;
    bool complete = false;  // the transfer-complete packet is in `p` already
    for (uint32_t i = 0; i < count;) {
        if (s.aborted()) return aborted(s, l);
        r = l.receive(l.t().packetMs, p);
        if (r < 0) return wait_failed(s, l, r, texts.record, cap);
        if (same_packet(p, last)) {
            l.ack(p.id);
            if (i > 0) ++copies;
            continue;
        }
        if (p.id == kPidXferCmplt && copies >= count - i) {
            const GarminPacket done = p;
            while (i < count)
                if (const int t = take(last, i++, count); t < 0) return t;
            p = done;
            complete = true;
            break;
        }
        if (const int t = take(p, i, count); t < 0) return t;
        last = p;
        ++i;
    }
    while (!complete) {
        r = l.receive(l.t().packetMs, p);
        if (r != 0 || !same_packet(p, last)) break;
        l.ack(p.id);  // the last record (or the count) again
    }
    if (r == 0 && (p.id != kPidXferCmplt || p.size < 2)) r = Link::kRefused;
    if (r < 0) return wait_failed(s, l, r, texts.complete, cap);
    l.ack(kPidXferCmplt);
    return 0;
}

// Waypoint download; with `identify` nothing is kept and each waypoint goes
// to the competition's pilot identification.
int read_waypoints(Session& s, Link& l, const GarminCapabilities& caps, const PilotIdentification* identify) {
    constexpr const char* kCap = kCapReadWaypoints;
    static const DownloadTexts kTexts = {
        {"E300 Timeout while waiting for ack. packet", "E300 serial port error while waiting for ack. packet",
         "E301 Bad acknowledge packet type or format"},
        {"E302 Timeout while waiting for record count packet", "E302 serial port error while waiting for count packet",
         "E303 Bad record count packet"},
        {"E305 Timeout while waiting for wpt. data packet", "E305 serial port error while waiting for wpt. data packet", ""},
        {"E308 Timeout while waiting for transfer complete packet",
         "E308 serial port error while waiting for transfer complete packet",
         "E307 Bad transfer complete packet type or format"},
    };
    if (caps.wptProtocol == 0) return fail(s, "E310 No waypoint log protocol defined", kCap);
    report_status(s, "Requesting waypoint download");
    uint32_t count = 0, now = 0;
    Clock::time_point start;
    std::vector<Waypoint> list;
    const int r = download_records(
        s, l, kCmdTransferWpt, kTexts, kCap,
        [&](uint32_t n) {
            count = n;
            now = calendar_to_garmin_time(system_time_utc()).seconds;
            start = Clock::now();
            list.reserve(identify ? 0 : count);
        },
        [&](const GarminPacket& p, uint32_t i, uint32_t) {
            if (p.id == kPidXferCmplt)
                return abort_fail(s, l,
                                  format_progress("E306 Bad waypoint data packet: the GPS ended the transfer after % of % "
                                                  "waypoints",
                                                  i, count),
                                  kCap);
            Waypoint w;
            const int c = garmin_waypoint_from_packet(p, caps.wptType, now, w);
            if (c == -1) return abort_fail(s, l, "E306 Bad waypoint data packet", kCap);
            if (c == -2) return abort_fail(s, l, "E309 Bad waypoint data packet", kCap);
            l.ack(kPidWptData);
            if (identify) {
                identify->offer(s, w.id, w.latitude, w.longitude);
            } else {
                list.push_back(std::move(w));
            }
            notify_waypoint_count(s, static_cast<int>(i + 1));
            if ((i + 1) % 5 == 0) report_status(s, format_progress("Waypoint % of % received", i + 1, count));
            return 0;
        });
    if (r < 0) return r;
    if (identify) return 0;
    report_status(s, format_progress("% of % waypoints read ", static_cast<uint32_t>(list.size()), count) +
                         seconds_text(start));
    s.waypoints = std::move(list);
    return 0;
}

int read_track(Session& s, Link& l, const GarminCapabilities& caps) {
    constexpr const char* kCap = kCapReadTrack;
    static const DownloadTexts kTexts = {
        {"E200 Timeout while waiting for data packet", "E200 serial port error while waiting for data packet",
         "E201 Bad acknowledge packet type or format"},
        {"E202 Timeout while waiting for record count packet", "E202 serial port error while waiting for count packet",
         "E203 Bad record count packet"},
        {"E205 Timeout while waiting for log data packet", "E205 serial port error while waiting for log data packet", ""},
        {"E211 Timeout while waiting for transfer complete packet",
         "E211 serial port error while waiting for transfer complete packet",
         "E210 Bad transfer complete packet type or format"},
    };
    if (caps.trkProtocol == 0) return fail(s, "E212 No track log protocol defined", kCap);
    report_status(s, "Requesting track log download");
    std::vector<TrackPoint> points;
    Clock::time_point start;
    const int r = download_records(
        s, l, kCmdTransferTrk, kTexts, kCap,
        [&](uint32_t count) {
            points.reserve(count);
            start = Clock::now();
        },
        [&](const GarminPacket& p, uint32_t i, uint32_t count) {
            if (p.id == kPidTrkData) {
                TrackPoint t;
                if (garmin_trackpoint_from_packet(p, caps.trkType, t) < 0)
                    return abort_fail(s, l, "E206 Packet type/length mismatch", kCap);
                if (points.empty()) t.flags |= kSegmentStart;
                points.push_back(t);
                notify_position(s, t);
                l.ack(kPidTrkData);
            } else if (p.id == kPidTrkHdr) {
                if (caps.trkProtocol == 300) return abort_fail(s, l, "E208 Packet type/protocol mismatch", kCap);
                l.ack(kPidTrkHdr);
            } else if (p.id == kPidXferCmplt) {
                // The receiver announced more than it sent: what came is not
                // the whole log, and the log in memory stays as it was.
                return abort_fail(s, l,
                                  format_progress("E209 Bad data packet: the GPS ended the transfer after % of % records",
                                                  i, count),
                                  kCap);
            } else {
                return abort_fail(s, l, "E209 Bad data packet", kCap);
            }
            if ((i + 1) % 5 == 0) {
                report_status(s, track_progress(i + 1, count, start));
                notify_text(s, format_progress("Progress %/%", i + 1, count));
            }
            return 0;
        });
    if (r < 0) return r;
    report_status(s, format_progress("% track positions read ", static_cast<uint32_t>(points.size())) +
                         seconds_text(start));
    hand_over_track(s, std::move(points), kSourceGarmin, true, false);
    return 0;
}

// Sends records 0 to n - 1 of an upload, record i by `send(i)` (its
// progress and the send_acked result); stops at an abort or a failed
// acknowledgement, with its message.
template <class Send>
int send_records(Session& s, Link& l, uint32_t n, const WaitTexts& failed, std::string_view cap, Send send) {
    for (uint32_t i = 0; i < n; ++i) {
        if (s.aborted()) return aborted(s, l);
        if (const int r = send(i); r < 0) return wait_failed(s, l, r, failed, cap);
    }
    return 0;
}

// Closes an upload with the transfer-complete packet naming `command`, and
// switches the receiver off when asked; a refusal is reported without the abort command.
int close_upload(Session& s, Link& l, uint16_t command, const WaitTexts& failed, std::string_view cap,
                 bool trackUpload) {
    const int r = l.send_acked(kPidXferCmplt, garmin_u16_bytes(command));
    if (r < 0) return wait_failed(s, l, r, failed, cap, r != Link::kRefused);
    return power_off(s, l, trackUpload);
}

// The points as one track log. `ctrNumber` > 0 marks an airspace upload.
int upload_track(Session& s, Link& l, const GarminCapabilities& caps, const std::vector<Waypoint>& pts, int ctrNumber,
                 const std::string& name) {
    const char* cap = ctrNumber > 0 ? "Upload CTR" : "Upload track log";
    if (pts.empty()) return 0;
    if (caps.trkProtocol == 0) return fail(s, "E508 No track log protocol defined", cap);
    const bool header = caps.trkProtocol == 301 || caps.trkProtocol == 302;
    const uint32_t total = static_cast<uint32_t>(pts.size());
    int r = l.send_acked(kPidRecords, garmin_u16_bytes(static_cast<uint16_t>(std::min<uint32_t>(total + header, 65535))));
    if (r < 0)
        return wait_failed(s, l, r,
                           {"E500 Timeout while waiting for ack. packet", "E500 serial port error while waiting for ack. packet",
                            "E501 Bad acknowledge packet type or format"},
                           cap);
    // A302 receivers are announced the header as well, and get it: a count
    // that promises a record never sent leaves them waiting.
    if (header) {
        // D311 (A302 receivers) is a 16-bit track index; D310 and D312 a name.
        r = l.send_acked(kPidTrkHdr, caps.trkHeader == 311 ? garmin_u16_bytes(0) : garmin_track_header(name));
        if (r < 0)
            return wait_failed(s, l, r,
                               {"E502 Timeout while waiting for ack. packet",
                                "E502 serial port error while waiting for ack. packet",
                                "E503 Bad acknowledge packet type or format"},
                               cap);
    }
    r = send_records(s, l, std::min<uint32_t>(total, 65535u - (header ? 1u : 0u)),
                     {"E504 Timeout while waiting for ack. packet", "E504 serial port error while waiting for ack. packet",
                      "E505 Bad acknowledge packet type or format"},
                     cap, [&](uint32_t i) {
                         if ((i + 1) % 5 == 0)
                             report_status(s, ctrNumber > 0 ? format_progress("CTR %: Sending point % of %",
                                                                              static_cast<uint32_t>(ctrNumber), i + 1, total)
                                                            : format_progress("Sending point % of %", i + 1, total));
                         return l.send_acked(kPidTrkData, garmin_upload_trackpoint(pts[i], caps.trkProtocol));
                     });
    if (r < 0) return r;
    report_status(s, ctrNumber > 0
                         ? format_progress("CTR %: Point % of % sent", static_cast<uint32_t>(ctrNumber), total, total)
                         : format_progress("Point % of % sent", total, total));
    return close_upload(s, l, kCmdTransferTrk,
                        {"E506 Timeout while waiting for ack. packet", "E506 serial port error while waiting for ack. packet",
                         "E507 Bad acknowledge packet type or format"},
                        cap, true);
}

struct Exchange {
    explicit Exchange(Session& s) : link(s) {}
    int open(Session& s) { return product_data(s, link, caps, product); }
    Link link;
    GarminCapabilities caps;
    Product product;
};

}  // namespace

void set_garmin_timings(const GarminTimings& t) { timings.set(t); }
GarminTimings garmin_timings() { return timings.get(); }

int garmin_read_waypoints(Session& s) {
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    return read_waypoints(s, x.link, x.caps, nullptr);
}

int garmin_read_track(Session& s) {
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    if (const auto* identify = std::any_cast<PilotIdentification>(&s.extra); identify && identify->take) {
        s.compId = s.civlId = -1;
        if (x.caps.wptProtocol != 0 && read_waypoints(s, x.link, x.caps, identify) < 0) return -1;
    }
    if (read_track(s, x.link, x.caps) < 0) return -1;
    return power_off(s, x.link, false);
}

int garmin_write_waypoints(Session& s) {
    constexpr const char* kCap = "Upload waypoints";
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    Link& l = x.link;
    if (s.waypoints.empty()) return 0;
    if (x.caps.wptProtocol == 0) return fail(s, "E406 No waypoint log protocol defined", kCap);
    const uint32_t total = static_cast<uint32_t>(std::min<size_t>(s.waypoints.size(), 65535));
    int r = l.send_acked(kPidRecords, garmin_u16_bytes(static_cast<uint16_t>(total)));
    if (r < 0)
        return wait_failed(s, l, r,
                           {"E400 Timeout while waiting for ack. packet", "E400 serial port error while waiting for ack. packet",
                            "E401 Bad acknowledge packet type or format"},
                           kCap);
    r = send_records(s, l, total,
                     {"E402 Timeout while waiting for ack. packet", "E402 serial port error while waiting for ack. packet",
                      "E403 Bad acknowledge packet type or format"},
                     kCap, [&](uint32_t i) {
                         if ((i + 1) % 5 == 0) report_status(s, format_progress("Sending waypoint % of %", i + 1, total));
                         const int sent = l.send_acked(kPidWptData, garmin_waypoint_to_packet(s.waypoints[i], x.caps.wptType));
                         notify_text(s, format_progress("Sent wpt %/%", i + 1, total));
                         return sent;
                     });
    if (r < 0) return r;
    report_status(s, format_progress("Waypoint % of % sent", total, total));
    return close_upload(s, l, kCmdTransferWpt,
                        {"E404 Timeout while waiting for ack. packet", "E404 serial port error while waiting for ack. packet",
                         "E405 Bad acknowledge packet type or format"},
                        kCap, false);
}

int garmin_write_track(Session& s) {
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    const std::string name = s.waypoints.empty() ? "" : s.waypoints.front().id;
    return upload_track(s, x.link, x.caps, s.waypoints, 0, name);
}

int garmin_write_ctr(Session& s) {
    Exchange x(s);
    if (x.open(s) < 0) return -1;
    return upload_ctrs(s, [&](int number, const std::string& name, const std::vector<Waypoint>& pts) {
        return upload_track(s, x.link, x.caps, pts, number, name);
    });
}

const ModuleEntry kGarminModule = {
    "garmin",
    {ProtocolType::GarminSerial},
    {
        {AccessType::ReadWaypoints, garmin_read_waypoints},
        {AccessType::ReadTrackLog, garmin_read_track},
        {AccessType::WriteWaypoints, garmin_write_waypoints},
        {AccessType::WriteTrackLog, garmin_write_track},
        {AccessType::WriteCtr, garmin_write_ctr},
    },
};

}  // namespace kestrum
