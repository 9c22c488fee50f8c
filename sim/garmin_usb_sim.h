// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A Garmin receiver on USB: the USB packet layer (12-byte headers, the
// session start, Data Available on the interrupt pipe, pieces of 64 bytes)
// over the same GarminSim core as the serial simulator, behind the
// program's GarminUsbDevice interface. No bus is involved: tests and the
// demo install it with set_garmin_usb_opener().
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/usb.h"
#include "sim/garmin_sim.h"

namespace kestrum::sim {

struct GarminUsbSimConfig {
    bool dataAvailable = true;     // answers through Data Available and the bulk pipe
    uint32_t unitId = 3456789012u;
    size_t sessionStartedData = 4; // another size is a broken unit
    int shortBulkPacket = -1;      // the n-th bulk packet (from 0) comes cut to 8 bytes
    bool unplugged = false;        // every pipe operation fails
    int missedStartSessions = 0;   // the first n Start Session packets go unheard
};

class GarminUsbSim : public GarminUsbDevice {
public:
    GarminUsbSim(std::shared_ptr<GarminSim> core, GarminUsbSimConfig c) : core_(std::move(core)), c_(c) {}

    int read_interrupt(uint8_t* buf, size_t cap, int timeoutMs) override;
    int read_bulk(uint8_t* buf, size_t cap, int timeoutMs) override;
    int write_bulk(std::span<const uint8_t> bytes, int timeoutMs) override;
    uint32_t api_version() const override { return 0x00010000; }
    std::string name() const override { return "simulated Garmin USB receiver"; }

    // Every packet the host wrote, header included.
    std::vector<std::string> written() const;

private:
    void pull_from_core();  // application packets the core queued

    std::shared_ptr<GarminSim> core_;
    GarminUsbSimConfig c_;
    mutable std::mutex m_;
    std::deque<std::string> usbLayer_;   // for the interrupt pipe
    std::deque<std::string> app_;        // answers not yet read
    bool announced_ = false;             // Data Available sent for what waits
    std::string piece_;                  // rest of a packet on the interrupt pipe
    bool zeroLengthDue_ = false;
    int bulkPackets_ = 0;
    std::vector<std::string> written_;
};

// The USB header and data of one packet.
std::string garmin_usb_packet(uint8_t type, uint16_t id, std::string_view data);

// Installs an opener that hands out `device` (one open at a time: the
// opener gives a non-owning wrapper); nullptr puts the real bus back.
void install_garmin_usb_sim(std::shared_ptr<GarminUsbSim> device);

}  // namespace kestrum::sim
