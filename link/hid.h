// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// USB HID devices reached by fixed-size reports (the Syride instruments).
// A small interface so that the protocol module runs the same over the
// system's HID driver (hidapi on hidraw) and over a simulated device.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kestrum {

class HidDevice {
public:
    virtual ~HidDevice() = default;
    // One output report, report ID first. 0 or -1.
    virtual int write(std::span<const uint8_t> report) = 0;
    // One input report (report ID first) within timeoutMs: its length, 0 on
    // time-out, -1 when the device is gone.
    virtual int read(uint8_t* buf, size_t cap, int timeoutMs) = 0;
};

struct HidDeviceInfo {
    std::string path;
    uint16_t vendor = 0, product = 0;
    std::string productString;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    // Present devices of the vendor (all products).
    virtual std::vector<HidDeviceInfo> enumerate(uint16_t vendor) = 0;
    // Opens for reading and writing; null when it cannot be opened (for
    // hidraw that is usually a missing udev rule: see packaging/udev).
    virtual std::unique_ptr<HidDevice> open(const std::string& path) = 0;
};

// The backend a session on `port` uses: a simulated device registered for
// that port name, else the system's HID driver.
std::shared_ptr<HidBackend> hid_backend_for(const std::string& port);
// Registers (or, with null, removes) a simulated device for a port name.
void set_port_hid_backend(const std::string& port, std::shared_ptr<HidBackend> backend);

}  // namespace kestrum
