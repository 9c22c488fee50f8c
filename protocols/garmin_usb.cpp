// SPDX-License-Identifier: GPL-3.0-or-later
// Garmin receivers over USB (ProtocolType 8): the application packets of
// the serial protocol behind a 12-byte header instead of a DLE frame, and
// no ACKs in either direction.
//
//   byte 0      packet type: 0 USB protocol layer, 20 application
//   bytes 4-5   packet ID;   bytes 8-11  data size;   bytes 12...  data
//
// USB-layer packets: 5 Start Session (host, no data), 6 Session Started
// (unit ID, 4 bytes), 2 Data Available (the unit has packets waiting on the
// bulk IN pipe). Short answers come on the interrupt pipe in pieces of 64
// bytes; after the first Data Available everything is read from the bulk
// pipe.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "link/debug_log.h"
#include "link/usb.h"
#include "protocols/flytec.h"  // PilotIdentification
#include "protocols/garmin.h"
#include "protocols/garmin_internal.h"
#include "protocols/track_result.h"

namespace kestrum {

using namespace garmin;

namespace {

// The two values of header byte 0 that receive() and start_session() tell apart: 0 marks a
// USB-layer packet, 20 an application packet.
constexpr uint8_t kTypeUsb = 0, kTypeApp = 20;
// Packet IDs read from bytes 4-5 when byte 0 is kTypeUsb. They share their numbers with some
// application IDs, so a check on id() means something only after type() has been checked.
constexpr uint16_t kUsbDataAvailable = 2, kUsbStartSession = 5, kUsbSessionStarted = 6;
constexpr size_t kHeader = 12;
// buf_ never holds more than this, because append() drops anything beyond it. packet() therefore
// reports at most 267 - 12 = 255 data bytes, the limit GarminPacket can hold.
constexpr size_t kPacketMax = 267;  // header and 255 data bytes
constexpr int kWriteMs = 500;
constexpr int kInterruptMs = 500;
constexpr int kBulkMs = 3000;
// A read gives up after 50 rounds that brought no bytes. With the 20 ms pause after each empty
// round, that adds at least 1 s of sleeping on top of the device reads' own timeouts.
constexpr int kEmptyReads = 50;    // reads that brought nothing, 20 ms apart
constexpr int kEmptyWaitMs = 20;
// Deadline for the whole start_session loop. It is checked only at the top of each turn, so a read
// that has already started can run past it.
constexpr int kSessionStartMs = 10000;
// Counts the first Start Session packet too, so at most two resends follow it.
constexpr int kStartSessionSends = 3;

// Formats one integer into at most 95 characters; snprintf cuts a longer result.
std::string numbered(const char* fmt, int n) {
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, n);
    return buf;
}

// Keeps the last received packet in buf_ and len_, which type(), id(), length() and packet() read.
// Every read starts by setting len_ to 0, so a failed read leaves no data, while type() and id()
// still see bytes left in buf_.
class UsbLink {
public:
    UsbLink(Session& s, GarminUsbDevice& d) : s_(s), d_(d) {}

    // Chooses the pipe for reads: false means the interrupt pipe. receive() sets it after a Data
    // Available packet and never clears it. start_session() clears it at its start and after a
    // bulk timeout.
    bool bulk = false;  // pipe mode
    uint8_t type() const { return buf_[0]; }
    // Neither accessor checks len_. A caller that cares must check the length before trusting
    // these bytes.
    uint16_t id() const { return static_cast<uint16_t>(buf_[4] | buf_[5] << 8); }
    size_t length() const { return len_; }  // header and data as received (cut at 267)
    // The application packet in the form the data-type decoders take.
    GarminPacket packet() const {
        GarminPacket p;
        p.id = static_cast<uint8_t>(id());
        const size_t n = len_ > kHeader ? std::min<size_t>(len_ - kHeader, 255) : 0;
        p.size = static_cast<uint8_t>(n);
        std::copy_n(buf_ + kHeader, n, p.data.begin());
        return p;
    }

    // Builds the 12-byte header: type in byte 0, ID little-endian in bytes 4-5, data size
    // little-endian in bytes 8-11, and zeros elsewhere. Header and data then go out in one bulk
    // write with a 500 ms timeout. The caller gets only 0 or -1; the log tells a timeout (2) from
    // other errors (1).
    int send(uint8_t type, uint16_t id, std::string_view data = {}) {
        std::string out(kHeader, '\0');
        out[0] = static_cast<char>(type);
        out[4] = static_cast<char>(id & 0xFF);
        out[5] = static_cast<char>(id >> 8);
        const uint32_t n = static_cast<uint32_t>(data.size());
        for (int i = 0; i < 4; ++i) out[8 + static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
        out += data;
        debug_log().append_text("Bulk OUT pipe:\r\n");
        debug_log().append_hex(out);
        const int rc = d_.write_bulk(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(out.data()), out.size()),
                                     kWriteMs);
        if (rc != 0) debug_log().append_text(numbered("Bulk OUT error %d\r\n", rc == kUsbTimedOut ? 2 : 1));
        return rc == 0 ? 0 : -1;
    }
    int send_app(uint16_t id, std::string_view data = {}) { return send(kTypeApp, id, data); }
    // Command_Data carries the 16-bit command as its only data. For example, kCmdTransferWpt goes
    // out as 12 header bytes with ID 10 and size 2, followed by 2 data bytes.
    int send_command(uint16_t command) { return send_app(kPidCommandData, garmin_u16_bytes(command)); }

    // One packet from the interrupt pipe: pieces of 64 bytes are joined
    // until a shorter one. 0, or -1 after 50 empty reads or a failure.
    int read_interrupt() {
        len_ = 0;
        for (int empty = 0; empty < kEmptyReads; ++empty) {
            // A full 64-byte piece means more may follow, and any shorter piece, including an
            // empty one, ends the packet. For example, a 76-byte packet arrives as 64 + 12, while
            // a 64-byte packet needs one more read that returns nothing.
            for (;;) {
                uint8_t piece[64];
                const int n = d_.read_interrupt(piece, sizeof piece, kInterruptMs);
                if (n < 0) {
                    debug_log().append_text("INT pipe error 1\r\n");
                    return -1;
                }
                append(piece, static_cast<size_t>(n));
                if (n != 64) break;
            }
            if (len_ > 0) {
                log_in("Interrupt IN pipe:\r\n");
                return 0;
            }
            // The abort check sits only between empty rounds, so it never cuts into a packet whose
            // pieces are being joined.
            if (s_.aborted()) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(kEmptyWaitMs));
        }
        debug_log().append_text("INT pipe error 2\r\n");
        return -2;  // nothing came
    }

    // One packet from the bulk pipe: 0, kUsbTimedOut, or -1.
    int read_bulk() {
        len_ = 0;
        for (int empty = 0; empty < kEmptyReads; ++empty) {
            for (;;) {
                const int n = d_.read_bulk(big_, sizeof big_, kBulkMs);
                // Only a failure on the first piece is an error. Once bytes have come, a timeout
                // or error just ends the packet with what was received.
                if (n == kUsbTimedOut && len_ == 0) {
                    debug_log().append_text("Bulk IN error 1\r\n");
                    return kUsbTimedOut;
                }
                if (n < 0 && len_ == 0) {
                    debug_log().append_text("Bulk IN error 2\r\n");
                    return -1;
                }
                // A zero-length read with nothing received counts as an empty round, and the loop
                // pauses and tries again.
                if (n <= 0) break;
                append(big_, static_cast<size_t>(n));
                if (n != static_cast<int>(sizeof big_)) break;
            }
            if (len_ > 0) {
                log_in("Bulk IN pipe:\r\n");
                return 0;
            }
            if (s_.aborted()) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(kEmptyWaitMs));
        }
        debug_log().append_text("Bulk IN error 3\r\n");
        return -1;
    }

    // One application packet: 0, or the codes 1 to 9 (interrupt read failed,
    // other USB-layer packet, bulk read failed, not an application packet,
    // shorter than a header; 6 another type; 7-9 the same in bulk mode).
    int receive() {
        if (!bulk) {
            if (read_interrupt() < 0) return 1;
            if (type() == kTypeApp && len_ >= kHeader) return 0;
            if (type() != kTypeUsb) return 6;
            // Data Available must be a bare header; any other USB-layer packet, or one carrying
            // data, is refused here.
            if (id() != kUsbDataAvailable || len_ != kHeader) return 2;
            bulk = true;
            debug_log().append_text("Bulk pipe TRUE\r\n");
            if (read_bulk() != 0) return 3;
            if (len_ >= 1 && type() != kTypeApp) return 4;
            if (len_ < kHeader) return 5;
            return 0;
        }
        if (read_bulk() != 0) return 7;
        if (len_ >= 1 && type() != kTypeApp) return 8;
        if (len_ < kHeader) return 9;
        return 0;
    }

    // Starts the unit's USB session: 0 with the unit ID, or -1 after a
    // message with `caption`.
    // A unit may miss the first Start Session packet (other programs send
    // it again), so a silence is answered with another, kStartSessionSends
    // in all.
    int start_session(std::string_view caption, uint32_t& unitId) {
        bulk = false;
        if (send(kTypeUsb, kUsbStartSession) < 0) return fail(s_, "E001 Bulk OUT error", caption);
        int sends = 1;
        const auto end = Clock::now() + std::chrono::milliseconds(kSessionStartMs);
        while (Clock::now() < end) {
            if (s_.aborted()) return s_.fail(kTransferAborted);
            if (!bulk) {
                const int r = read_interrupt();
                // Only the "nothing came" result (-2) leads to a resend. A device error, or
                // silence after the third send, ends with E002.
                if (r == -2 && sends < kStartSessionSends) {
                    if (send(kTypeUsb, kUsbStartSession) < 0) return fail(s_, "E001 Bulk OUT error", caption);
                    ++sends;
                    continue;
                }
                if (r < 0) return fail(s_, "E002 Start session error", caption);
            } else {
                const int r = read_bulk();
                // The unit may announce data and then send nothing on the bulk pipe. In that case
                // one interrupt packet is read instead, and the checks below apply to it.
                if (r == kUsbTimedOut) {
                    bulk = false;
                    debug_log().append_text("Bulk pipe FALSE\r\n");
                    if (read_interrupt() < 0) return fail(s_, "E008 Start session error", caption);
                } else if (r < 0) {
                    return fail(s_, numbered("E003 Start session error (%d)", r), caption);
                }
            }
            if (type() != kTypeUsb) continue;  // application packets are left alone here
            if (id() == kUsbSessionStarted) {
                // Session Started must be exactly a header plus the 4-byte unit ID, read
                // little-endian from bytes 12-15.
                if (len_ != kHeader + 4) return fail(s_, "E004 Start session error", caption);
                unitId = garmin_u32(std::span<const uint8_t>(buf_, len_), kHeader);
                debug_log().append_text(numbered("Unit ID = %u\r\n", static_cast<int>(unitId)));
                debug_log().append_text("Session started\r\n");
                return 0;
            }
            if (id() == kUsbDataAvailable) {
                if (len_ != kHeader) return fail(s_, "E005 Start session error", caption);
                bulk = true;
                continue;
            }
            return fail(s_, "E006 Start session error", caption);
        }
        return fail(s_, "E007 Start session error", caption);
    }

private:
    // Clamps to the room left in buf_, so len_ never exceeds 267. Bytes past that are dropped
    // without an error.
    void append(const uint8_t* p, size_t n) {
        const size_t take = std::min(n, kPacketMax - len_);
        std::copy_n(p, take, buf_ + len_);
        len_ += take;
    }
    void log_in(const char* pipe) {
        debug_log().append_text(pipe);
        debug_log().append_hex(std::span<const uint8_t>(buf_, len_));
    }

    Session& s_;
    GarminUsbDevice& d_;
    // buf_ holds one joined packet. big_ is scratch space for bulk pieces; it is left
    // uninitialised and only read after a device read has filled it.
    uint8_t buf_[kPacketMax] = {};
    uint8_t big_[4096];
    size_t len_ = 0;
};

// The base and the code add up, so base 303 with code 2 gives "E305 Packet read error".
std::string read_error(int base, int code) { return numbered("E%d Packet read error", base + code); }

// The opened device and its session, from product data on.
struct UsbExchange {
    std::unique_ptr<GarminUsbDevice> device;
    std::unique_ptr<UsbLink> link;
    GarminCapabilities caps;
    Product product;
    uint32_t unitId = 0;

    // Opening the device is tried up to `budget` times. Then the API version must be non-zero, the
    // USB session starts, and Product_Rqst is answered by Product_Data. Any number of
    // Ext_Product_Data packets may follow before the Protocol_Array; any other packet in its place
    // fails with E124. A non-empty message from garmin_check_capabilities becomes the failure
    // text.
    int open(Session& s) {
        constexpr const char* kCap = "Read GPS product data";
        report_product(s, "");
        // An openAttempts value below 1 falls back to the default.
        const int budget = s.openAttempts >= 1 ? s.openAttempts : kDefaultOpenAttempts;
        std::string why;
        for (int attempt = 0; attempt < budget && !device; ++attempt) {
            if (s.aborted()) return s.fail(kTransferAborted);
            // The counter shows the attempts left; for example, with a budget of 3 it shows 3,
            // then 2, then 1.
            report_status(s, format_progress("Connecting to GPS (%)", static_cast<uint32_t>(budget - attempt)));
            device = open_garmin_usb(why);
            // The wait happens only between attempts, not after the last one. A false result from
            // wait_ms is treated as an abort.
            if (!device && attempt + 1 < budget && !s.wait_ms(s.retryWaitMs)) return s.fail(kTransferAborted);
        }
        if (!device)
            return fail(s, "No Garmin USB device found (" + why + "). Connect the receiver and switch it on.", kCap);
        link = std::make_unique<UsbLink>(s, *device);
        debug_log().append_text(numbered("API version = %u\r\n", static_cast<int>(device->api_version())));
        if (device->api_version() == 0) return fail(s, "E100 Error reading API version", kCap);
        if (link->start_session(kCap, unitId) < 0) return -1;

        UsbLink& l = *link;
        report_status(s, "Requesting product information");
        debug_log().append_text("Requesting product information\r\n");
        if (l.send_app(kPidProductRqst) < 0) return fail(s, "E104 Bulk OUT error", kCap);
        if (const int r = l.receive(); r != 0) return fail(s, read_error(104, r), kCap);
        if (!parse_product(l.packet(), product)) return fail(s, "E114 Bad product data packet", kCap);
        report_status(s, "Product data read");
        set_product_texts(s, product, numbered("Garmin USB: %u", static_cast<int>(unitId)));
        // Both ends of the version range are set to the reported version, and the Protocol_Array
        // then fills in the protocol fields.
        caps = GarminCapabilities{};
        caps.productId = product.id;
        caps.versionLow = caps.versionHigh = static_cast<uint16_t>(product.version);
        for (;;) {
            if (const int r = l.receive(); r != 0) return fail(s, read_error(114, r), kCap);
            if (l.id() == kPidExtProductData) continue;
            if (l.id() != kPidProtocolArray) return fail(s, "E124 Bad protocol array data packet", kCap);
            if (garmin_parse_protocol_array(l.packet().bytes(), caps) < 0)
                return fail(s, "E126 Bad protocol tag character", kCap);
            break;
        }
        const std::string refused = garmin_check_capabilities(caps);
        if (!refused.empty()) return fail(s, refused, kCap);
        return 0;
    }

    // Always returns 0. The result of the send is ignored, so a failed power-off never fails a
    // transfer that has already finished.
    int power_off(Session& s, bool trackUpload) {
        if (power_off_wanted(s, trackUpload)) link->send_command(kCmdTurnOffPwr);
        return 0;
    }
};

// With `identify` set, each waypoint is only offered to it, and s.waypoints stays untouched.
// Without it, the list replaces s.waypoints only after the closing Xfer_Cmplt has been checked.
// The 16-bit Records count fixes how many Wpt_Data packets are read.
int read_waypoints(Session& s, UsbExchange& x, const PilotIdentification* identify) {
    constexpr const char* kCap = "Read waypoints";
    UsbLink& l = *x.link;
    if (x.caps.wptProtocol == 0) return fail(s, "E336 No waypoint protocol defined", kCap);
    report_status(s, "Requesting waypoint download");
    debug_log().append_text("Requesting waypoints\r\n");
    if (l.send_command(kCmdTransferWpt) < 0) return fail(s, "E303 Bulk OUT error", kCap);
    if (const int r = l.receive(); r != 0) return fail(s, read_error(303, r), kCap);
    GarminPacket p = l.packet();
    if (p.id != kPidRecords || p.size < 2) return fail(s, "E313 Bad record count packet", kCap);
    const uint32_t count = garmin_u16(p.bytes(), 0);
    // This time is given to every waypoint whose type carries no time of its own.
    const uint32_t now = calendar_to_garmin_time(system_time_utc()).seconds;
    std::vector<Waypoint> list;
    // Nothing is stored in identification mode, so nothing is reserved.
    list.reserve(identify ? 0 : count);
    for (uint32_t i = 0; i < count; ++i) {
        if (s.aborted()) return s.fail(kTransferAborted);
        // When the session was aborted while a read failed, the abort is reported instead of the
        // read error.
        if (const int r = l.receive(); r != 0) return s.aborted() ? s.fail(kTransferAborted) : fail(s, read_error(314, r), kCap);
        p = l.packet();
        if (p.id == kPidXferCmplt)
            return fail(s,
                        format_progress("E324 Bad waypoint data packet: the GPS ended the transfer after % of % "
                                        "waypoints",
                                        i, count),
                        kCap);
        Waypoint w;
        const int c = garmin_waypoint_from_packet(p, x.caps.wptType, now, w);
        if (c == -1) return fail(s, "E324 Bad waypoint data packet", kCap);
        if (c == -2) return fail(s, "E325 Bad waypoint data packet", kCap);
        if (i == 0) report_status(s, "Receiving waypoints");
        notify_waypoint_count(s, static_cast<int>(i + 1));
        if (identify) {
            identify->offer(s, w.id, w.latitude, w.longitude);
        } else {
            list.push_back(std::move(w));
        }
    }
    // Exactly one more packet must follow the counted records: an Xfer_Cmplt with at least 2 data
    // bytes, whose contents are not checked.
    if (const int r = l.receive(); r != 0) return fail(s, read_error(325, r), kCap);
    if (l.id() != kPidXferCmplt || l.packet().size < 2)
        return fail(s, "E335 Bad transfer complete packet type or format", kCap);
    if (identify) return 0;
    report_status(s, format_progress("% waypoints read", static_cast<uint32_t>(list.size())));
    s.waypoints = std::move(list);
    return 0;
}

// The Records count covers Trk_Hdr packets too, so headers use up loop turns without adding
// points. A header under A300 fails with E225. Only the first point gets kSegmentStart, so later
// headers do not split the track.
int read_track(Session& s, UsbExchange& x) {
    constexpr const char* kCap = "Read track log";
    UsbLink& l = *x.link;
    if (x.caps.trkProtocol == 0) return fail(s, "E237 No track log protocol defined", kCap);
    report_status(s, "Requesting track log download");
    debug_log().append_text("Requesting track log\r\n");
    if (l.send_command(kCmdTransferTrk) < 0) return fail(s, "E203 Bulk OUT error", kCap);
    if (const int r = l.receive(); r != 0) return fail(s, read_error(203, r), kCap);
    GarminPacket p = l.packet();
    if (p.id != kPidRecords || p.size < 2) return fail(s, "E213 Bad record count packet", kCap);
    const uint32_t count = garmin_u16(p.bytes(), 0);
    std::vector<TrackPoint> points;
    points.reserve(count);
    // An abort inside the loop also sends Start Session to the unit, which a plain failure does
    // not do.
    const auto aborted = [&] {
        // A new session start returns the unit to idle.
        l.send(kTypeUsb, kUsbStartSession);
        return s.fail(kTransferAborted);
    };
    for (uint32_t i = 0; i < count; ++i) {
        if (s.aborted()) return aborted();
        if (const int r = l.receive(); r != 0) return s.aborted() ? aborted() : fail(s, read_error(214, r), kCap);
        p = l.packet();
        if (p.id == kPidTrkData) {
            TrackPoint t;
            if (garmin_trackpoint_from_packet(p, x.caps.trkType, t) < 0)
                return fail(s, "E224 Packet type/length mismatch", kCap);
            if (points.empty()) t.flags |= kSegmentStart;
            points.push_back(t);
            notify_position(s, t);
        } else if (p.id == kPidTrkHdr) {
            if (x.caps.trkProtocol == 300) return fail(s, "E225 Packet type/protocol mismatch", kCap);
        } else if (p.id == kPidXferCmplt) {
            return fail(s,
                        format_progress("E226 Bad data packet: the GPS ended the transfer after % of % records", i,
                                        count),
                        kCap);
        } else {
            return fail(s, "E226 Bad data packet", kCap);
        }
        if (i == 0) report_status(s, "Receiving track positions");
        // For example, with count 250 this shows "Progress 100/250" and then "Progress 200/250"; a
        // final "250/250" shows only when the count is a multiple of 100.
        if ((i + 1) % 100 == 0) notify_text(s, format_progress("Progress %/%", i + 1, count));
    }
    if (const int r = l.receive(); r != 0) return fail(s, read_error(226, r), kCap);
    if (l.id() != kPidXferCmplt || l.packet().size < 2)
        return fail(s, "E236 Bad transfer complete packet type or format", kCap);
    report_status(s, format_progress("% track positions read", static_cast<uint32_t>(points.size())));
    hand_over_track(s, std::move(points), kSourceGarmin, true, false);
    return 0;
}

// Sends Records, then under A301/A302 one Trk_Hdr, then one Trk_Data per point, then Xfer_Cmplt.
// For example, 10 points under A301 give a Records count of 11. An empty `pts` returns 0 before
// anything is sent, even before the protocol check.
int upload_track(Session& s, UsbExchange& x, const std::vector<Waypoint>& pts, int ctrNumber, const std::string& name) {
    const char* cap = ctrNumber > 0 ? "Upload CTR" : "Upload track log";
    UsbLink& l = *x.link;
    if (pts.empty()) return 0;
    const uint16_t protocol = x.caps.trkProtocol;
    if (protocol == 0) return fail(s, "E509 No track log protocol defined", cap);
    const bool header = protocol == 301 || protocol == 302;
    // Keeps the Records count within 16 bits: at most 65534 points with a header and 65535
    // without. Points past the cap are not sent.
    const uint32_t total = static_cast<uint32_t>(std::min<size_t>(pts.size(), 65535 - (header ? 1 : 0)));
    if (l.send_app(kPidRecords, garmin_u16_bytes(static_cast<uint16_t>(total + (header ? 1 : 0)))) < 0)
        return fail(s, "E503 Bulk OUT error", cap);
    // When the header type is 311, the header's data is a 16-bit zero instead of the named header.
    if (header && l.send_app(kPidTrkHdr, x.caps.trkHeader == 311 ? garmin_u16_bytes(0) : garmin_track_header(name)) < 0)
        return fail(s, "E504 Bulk OUT error", cap);
    // The error code tells which track protocol was in use when a point failed to send.
    const char* pointError = protocol == 300 ? "E505 Bulk OUT error" : protocol == 301 ? "E506 Bulk OUT error"
                                                                                      : "E507 Bulk OUT error";
    for (uint32_t i = 0; i < total; ++i) {
        if (s.aborted()) return s.fail(kTransferAborted);
        if (l.send_app(kPidTrkData, garmin_upload_trackpoint(pts[i], protocol)) < 0) return fail(s, pointError, cap);
    }
    // Xfer_Cmplt carries the track-transfer command, just as the waypoint upload ends with
    // kCmdTransferWpt.
    if (l.send_app(kPidXferCmplt, garmin_u16_bytes(kCmdTransferTrk)) < 0) return fail(s, "E508 Bulk OUT error", cap);
    report_status(s, "Transfer completed");
    return x.power_off(s, true);
}

}  // namespace

// Each entry point opens its own exchange, and the device and link go away with `x` when the
// function returns.
int garmin_usb_read_waypoints(Session& s) {
    UsbExchange x;
    if (x.open(s) < 0) return -1;
    return read_waypoints(s, x, nullptr);
}

int garmin_usb_read_track(Session& s) {
    UsbExchange x;
    if (x.open(s) < 0) return -1;
    // The pointer form of any_cast yields null when s.extra holds no PilotIdentification. When it
    // does and `take` is set, both IDs are reset to -1. If the parameter flag asks for it and the
    // unit has a waypoint protocol, waypoints are offered for identification before the track is
    // read.
    if (const auto* identify = std::any_cast<PilotIdentification>(&s.extra); identify && identify->take) {
        s.compId = s.civlId = -1;
        if ((s.parameter & kGarminUsbCheckWaypoints) && x.caps.wptProtocol != 0 && read_waypoints(s, x, identify) < 0)
            return -1;
    }
    if (read_track(s, x) < 0) return -1;
    return x.power_off(s, false);
}

int garmin_usb_write_waypoints(Session& s) {
    constexpr const char* kCap = "Upload waypoints";
    UsbExchange x;
    if (x.open(s) < 0) return -1;
    // An empty list returns success after the session has opened, with no packets sent and no
    // power-off.
    if (s.waypoints.empty()) return 0;
    if (x.caps.wptProtocol == 0) return fail(s, "E406 No waypoint protocol defined", kCap);
    UsbLink& l = *x.link;
    // Waypoints past 65535 are not sent, so the Records count always matches the number of
    // Wpt_Data packets that follow.
    const uint32_t total = static_cast<uint32_t>(std::min<size_t>(s.waypoints.size(), 65535));
    if (l.send_app(kPidRecords, garmin_u16_bytes(static_cast<uint16_t>(total))) < 0)
        return fail(s, "E403 Bulk OUT error", kCap);
    for (uint32_t i = 0; i < total; ++i) {
        if (s.aborted()) return s.fail(kTransferAborted);
        if (l.send_app(kPidWptData, garmin_waypoint_to_packet(s.waypoints[i], x.caps.wptType)) < 0)
            return fail(s, "E404 Bulk OUT error", kCap);
        notify_text(s, format_progress("Sent wpt %/%", i + 1, total));
    }
    if (l.send_app(kPidXferCmplt, garmin_u16_bytes(kCmdTransferWpt)) < 0) return fail(s, "E405 Bulk OUT error", kCap);
    report_status(s, "Transfer completed");
    return x.power_off(s, false);
}

int garmin_usb_write_track(Session& s) {
    UsbExchange x;
    if (x.open(s) < 0) return -1;
    // The uploaded track is named after the first waypoint's id, or left unnamed when there are no
    // waypoints.
    const std::string name = s.waypoints.empty() ? "" : s.waypoints.front().id;
    return upload_track(s, x, s.waypoints, 0, name);
}

int garmin_usb_write_ctr(Session& s) {
    UsbExchange x;
    if (x.open(s) < 0) return -1;
    // Every CTR goes through upload_track on the same exchange, each with its own Records, header,
    // points and Xfer_Cmplt.
    return upload_ctrs(s, [&](int number, const std::string& name, const std::vector<Waypoint>& pts) {
        return upload_track(s, x, pts, number, name);
    });
}

// Maps each access type to its entry point for the Garmin USB protocol type.
const ModuleEntry kGarminUsbModule = {
    "garmin-usb",
    {ProtocolType::GarminUsb},
    {
        {AccessType::ReadWaypoints, garmin_usb_read_waypoints},
        {AccessType::ReadTrackLog, garmin_usb_read_track},
        {AccessType::WriteWaypoints, garmin_usb_write_waypoints},
        {AccessType::WriteTrackLog, garmin_usb_write_track},
        {AccessType::WriteCtr, garmin_usb_write_ctr},
    },
};

}  // namespace kestrum
