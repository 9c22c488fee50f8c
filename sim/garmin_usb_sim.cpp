// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/garmin_usb_sim.h"

#include <algorithm>
#include <cstring>

namespace kestrum::sim {

namespace {

constexpr uint8_t kTypeUsb = 0, kTypeApp = 20;
constexpr uint16_t kDataAvailable = 2, kStartSession = 5, kSessionStarted = 6;

// A non-owning handle: the session closes it, the test keeps the receiver.
class Borrowed : public GarminUsbDevice {
public:
    explicit Borrowed(std::shared_ptr<GarminUsbSim> d) : d_(std::move(d)) {}
    int read_interrupt(uint8_t* b, size_t c, int t) override { return d_->read_interrupt(b, c, t); }
    int read_bulk(uint8_t* b, size_t c, int t) override { return d_->read_bulk(b, c, t); }
    int write_bulk(std::span<const uint8_t> bytes, int t) override { return d_->write_bulk(bytes, t); }
    uint32_t api_version() const override { return d_->api_version(); }
    std::string name() const override { return d_->name(); }

private:
    std::shared_ptr<GarminUsbSim> d_;
};

}  // namespace

std::string garmin_usb_packet(uint8_t type, uint16_t id, std::string_view data) {
    std::string p(12, '\0');
    p[0] = static_cast<char>(type);
    p[4] = static_cast<char>(id & 0xFF);
    p[5] = static_cast<char>(id >> 8);
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) p[8 + static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return p + std::string(data);
}

void GarminUsbSim::pull_from_core() {
    uint8_t id;
    std::string data;
    while (core_->next(id, data)) app_.push_back(garmin_usb_packet(kTypeApp, id, data));
}

int GarminUsbSim::write_bulk(std::span<const uint8_t> bytes, int) {
    std::lock_guard g(m_);
    if (c_.unplugged) return kUsbFailed;
    const std::string p(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    written_.push_back(p);
    if (p.size() < 12) return 0;
    const uint8_t type = static_cast<uint8_t>(p[0]);
    const uint16_t id = static_cast<uint16_t>(uint8_t(p[4]) | uint8_t(p[5]) << 8);
    if (type == kTypeUsb && id == kStartSession) {
        if (c_.missedStartSessions > 0) {
            --c_.missedStartSessions;
            return 0;
        }
        // A new session leaves any transfer behind.
        core_->clear_queue();
        app_.clear();
        piece_.clear();
        announced_ = false;
        std::string unit(c_.sessionStartedData, '\0');
        for (size_t i = 0; i < std::min<size_t>(4, unit.size()); ++i)
            unit[i] = static_cast<char>((c_.unitId >> (8 * i)) & 0xFF);
        usbLayer_.push_back(garmin_usb_packet(kTypeUsb, kSessionStarted, unit));
        return 0;
    }
    if (type == kTypeApp) core_->take(static_cast<uint8_t>(id), std::string_view(p).substr(12));
    return 0;
}

int GarminUsbSim::read_interrupt(uint8_t* buf, size_t cap, int) {
    std::lock_guard g(m_);
    if (c_.unplugged) return kUsbFailed;
    cap = std::min<size_t>(cap, 64);
    if (zeroLengthDue_) {
        // A transfer that filled its last piece exactly ends with an empty one.
        zeroLengthDue_ = false;
        return 0;
    }
    if (piece_.empty()) {
        pull_from_core();
        if (!usbLayer_.empty()) {
            piece_ = usbLayer_.front();
            usbLayer_.pop_front();
        } else if (!app_.empty() && !c_.dataAvailable) {
            piece_ = app_.front();
            app_.pop_front();
        } else if (!app_.empty() && !announced_) {
            announced_ = true;
            piece_ = garmin_usb_packet(kTypeUsb, kDataAvailable, {});
        } else {
            return 0;
        }
    }
    const size_t n = std::min(cap, piece_.size());
    std::memcpy(buf, piece_.data(), n);
    piece_.erase(0, n);
    zeroLengthDue_ = piece_.empty() && n == 64;
    return static_cast<int>(n);
}

int GarminUsbSim::read_bulk(uint8_t* buf, size_t cap, int) {
    std::lock_guard g(m_);
    if (c_.unplugged) return kUsbFailed;
    pull_from_core();
    if (app_.empty()) {
        announced_ = false;
        return kUsbTimedOut;  // a real unit makes the host wait out its time-out
    }
    std::string p = app_.front();
    app_.pop_front();
    if (bulkPackets_++ == c_.shortBulkPacket) p.resize(8);
    const size_t n = std::min(cap, p.size());
    std::memcpy(buf, p.data(), n);
    return static_cast<int>(n);
}

std::vector<std::string> GarminUsbSim::written() const {
    std::lock_guard g(m_);
    return written_;
}

void install_garmin_usb_sim(std::shared_ptr<GarminUsbSim> device) {
    if (!device) {
        set_garmin_usb_opener({});
        return;
    }
    set_garmin_usb_opener([device](std::string&) { return std::make_unique<Borrowed>(device); });
}

}  // namespace kestrum::sim
