// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A simulated Syride SYS-Nav on USB HID: the device behind the HidDevice
// interface (link/hid.h), holding the flash memory of either model with
// flights (from IGC files, one sample a second) and waypoints, answering the
// 64-byte reports as the instrument does and keeping what is written.
// No HID device can be attached here, so this is the one simulator that is
// not a pseudo-terminal: a session finds it through the port name it is
// registered for.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/hid.h"
#include "sim/harness.h"

namespace kestrum::sim {

struct SyrideSimWaypoint {
    std::string name;  // up to 10 characters
    double lat = 0, lon = 0;
    int altitude = 0;
};

struct SyrideSimConfig {
    bool v3 = true;                    // "SYS-Nav V3" (else "SYS-Nav")
    uint16_t productId = 0;            // 0: the model's own; another value plays a foreign device
    uint32_t serial = 123456;
    std::vector<std::string> flights;  // IGC texts, one flight each
    std::vector<SyrideSimWaypoint> waypoints;
    int badAnswerEvery = 0;            // every n-th checked answer is disturbed (byte 62 wrong)
    bool locked = false;               // found but cannot be opened (no udev rule)
    bool shortFlight = false;          // flight 0's duration says one minute more than its memory holds
};

class SyrideSim : public HidBackend, public std::enable_shared_from_this<SyrideSim> {
public:
    explicit SyrideSim(SyrideSimConfig c);
    std::vector<HidDeviceInfo> enumerate(uint16_t vendor) override;
    std::unique_ptr<HidDevice> open(const std::string& path) override;

    // One report in, one answer out (what the device does).
    std::array<uint8_t, 64> answer(const std::array<uint8_t, 64>& request);
    std::vector<SyrideSimWaypoint> stored_waypoints() const;  // decoded from the memory
    uint32_t flight_start(size_t i) const;  // unix seconds
    std::vector<std::array<uint8_t, 64>> requests() const;

private:
    uint8_t peek(uint32_t address) const;
    void poke(uint32_t address, uint8_t value);
    mutable std::mutex mutex_;
    SyrideSimConfig config_;
    std::map<uint32_t, std::array<uint8_t, 4096>> pages_;  // sparse flash, erased = 0xFF
    struct Flight {
        uint32_t start, duration;
        uint8_t slot;
    };
    std::vector<Flight> flights_;
    std::array<uint8_t, 512> buffer_{};
    uint64_t checkedAnswers_ = 0;
    std::vector<std::array<uint8_t, 64>> requests_;
};

// Registers `sim` as the device of sessions on `port` (until the returned
// handle dies).
std::shared_ptr<void> install_syride_sim(const std::string& port, std::shared_ptr<SyrideSim> sim);

// kestrum-sim syride / sim:syride: the simulated device for sessions on the
// port it is chosen as (in Kestrum only; a separate process cannot offer a
// HID device). [--sysnav] [--bad-answer-every=N] [FILE.igc...]
int syride_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error);

}  // namespace kestrum::sim
