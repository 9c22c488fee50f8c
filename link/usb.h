// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Garmin USB receivers (USB vendor 0x091E): finding and opening one, and
// the three pipes Garmin's USB protocol uses (bulk OUT for every packet the
// host sends, interrupt IN for short answers and the "data available"
// signal, bulk IN for the rest). The pipes sit behind GarminUsbDevice so
// that the protocol can run over libusb-1.0 on a real bus or over a
// simulated receiver in tests and demos; the libusb part is only this thin
// layer (link/usb.cpp).
//
// Permissions: the user needs read/write access to /dev/bus/usb/BBB/DDD;
// packaging/51-kestrum-garmin.rules grants it to the logged-in user. The
// kernel's garmin_gps serial driver, when loaded, holds the interface; it
// is detached while Kestrum uses the receiver.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kestrum {

constexpr uint16_t kGarminUsbVendor = 0x091E;

// Results of the pipe operations besides a byte count.
constexpr int kUsbFailed = -1;
constexpr int kUsbTimedOut = -2;

class GarminUsbDevice {
public:
    virtual ~GarminUsbDevice() = default;
    // One read of the interrupt IN pipe (at most `cap`, 64 on real units):
    // the count, 0 when nothing came within timeoutMs, or kUsbFailed.
    virtual int read_interrupt(uint8_t* buf, size_t cap, int timeoutMs) = 0;
    // One read of the bulk IN pipe: the count (0 for an empty transfer),
    // kUsbTimedOut or kUsbFailed.
    virtual int read_bulk(uint8_t* buf, size_t cap, int timeoutMs) = 0;
    // All of `bytes` to the bulk OUT pipe within timeoutMs: 0, kUsbTimedOut
    // or kUsbFailed.
    virtual int write_bulk(std::span<const uint8_t> bytes, int timeoutMs) = 0;
    // The transport's version number (libusb's for the real bus).
    virtual uint32_t api_version() const = 0;
    // "bus 1 device 5 (091e:0003)"
    virtual std::string name() const = 0;
};

// Opens the first Garmin receiver found. nullptr with `why` set when there
// is none or none can be opened ("no USB bus", "access denied to bus 1
// device 5", ...).
std::unique_ptr<GarminUsbDevice> open_garmin_usb(std::string& why);

// The Garmin devices on the bus, one line each ("bus 1 device 5 (091e:0003)"),
// what the "no device" message names; empty with
// `why` when the bus cannot be read.
std::vector<std::string> list_garmin_usb_devices(std::string* why = nullptr);

// Replaces the opener (tests, the simulator); an empty function restores
// the real bus.
using GarminUsbOpener = std::function<std::unique_ptr<GarminUsbDevice>(std::string& why)>;
void set_garmin_usb_opener(GarminUsbOpener opener);

}  // namespace kestrum
