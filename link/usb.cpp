// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/usb.h"

#include <libusb.h>

#include <cstdio>
#include <mutex>

namespace kestrum {

namespace {

std::mutex openerMutex;
GarminUsbOpener opener;

std::string device_name(libusb_device* dev, uint16_t product) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "bus %u device %u (%04x:%04x)", libusb_get_bus_number(dev),
                  libusb_get_device_address(dev), kGarminUsbVendor, product);
    return buf;
}

// One opened receiver: interface 0 claimed, its three endpoints found.
class LibusbDevice : public GarminUsbDevice {
public:
    LibusbDevice(libusb_context* ctx, libusb_device_handle* h, std::string name, uint8_t bulkIn, uint8_t bulkOut,
                 uint8_t intrIn)
        : ctx_(ctx), h_(h), name_(std::move(name)), bulkIn_(bulkIn), bulkOut_(bulkOut), intrIn_(intrIn) {}
    ~LibusbDevice() override {
        libusb_release_interface(h_, 0);  // the kernel driver comes back (auto-detach)
        libusb_close(h_);
        libusb_exit(ctx_);
    }

    int read_interrupt(uint8_t* buf, size_t cap, int timeoutMs) override {
        int got = 0;
        const int rc = libusb_interrupt_transfer(h_, intrIn_, buf, static_cast<int>(cap), &got,
                                                 static_cast<unsigned>(timeoutMs));
        if (rc == LIBUSB_ERROR_TIMEOUT) return got;
        return rc == 0 ? got : kUsbFailed;
    }
    int read_bulk(uint8_t* buf, size_t cap, int timeoutMs) override {
        int got = 0;
        const int rc =
            libusb_bulk_transfer(h_, bulkIn_, buf, static_cast<int>(cap), &got, static_cast<unsigned>(timeoutMs));
        if (rc == LIBUSB_ERROR_TIMEOUT) return got > 0 ? got : kUsbTimedOut;
        return rc == 0 ? got : kUsbFailed;
    }
    int write_bulk(std::span<const uint8_t> bytes, int timeoutMs) override {
        int done = 0;
        const int rc = libusb_bulk_transfer(h_, bulkOut_, const_cast<uint8_t*>(bytes.data()),
                                            static_cast<int>(bytes.size()), &done, static_cast<unsigned>(timeoutMs));
        if (rc == LIBUSB_ERROR_TIMEOUT) return kUsbTimedOut;
        return rc == 0 && done == static_cast<int>(bytes.size()) ? 0 : kUsbFailed;
    }
    uint32_t api_version() const override {
        const libusb_version* v = libusb_get_version();
        return static_cast<uint32_t>(v->major << 16 | v->minor << 8 | (v->micro & 0xFF));
    }
    std::string name() const override { return name_; }

private:
    libusb_context* ctx_;
    libusb_device_handle* h_;
    std::string name_;
    uint8_t bulkIn_, bulkOut_, intrIn_;
};

// The endpoints of interface 0; false when one is missing.
bool find_endpoints(libusb_device* dev, uint8_t& bulkIn, uint8_t& bulkOut, uint8_t& intrIn) {
    libusb_config_descriptor* cfg = nullptr;
    if (libusb_get_active_config_descriptor(dev, &cfg) != 0 || !cfg) return false;
    bulkIn = bulkOut = intrIn = 0;
    if (cfg->bNumInterfaces > 0 && cfg->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor& alt = cfg->interface[0].altsetting[0];
        for (int i = 0; i < alt.bNumEndpoints; ++i) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[i];
            const int kind = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
            const bool in = (ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
            if (kind == LIBUSB_TRANSFER_TYPE_BULK && in) bulkIn = ep.bEndpointAddress;
            else if (kind == LIBUSB_TRANSFER_TYPE_BULK) bulkOut = ep.bEndpointAddress;
            else if (kind == LIBUSB_TRANSFER_TYPE_INTERRUPT && in) intrIn = ep.bEndpointAddress;
        }
    }
    libusb_free_config_descriptor(cfg);
    return bulkIn && bulkOut && intrIn;
}

std::unique_ptr<GarminUsbDevice> open_libusb(std::string& why) {
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) {
        why = "this machine has no USB bus Kestrum can read";
        return nullptr;
    }
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    std::unique_ptr<GarminUsbDevice> found;
    why = "no Garmin device (USB vendor 091e) is connected";
    for (ssize_t i = 0; i < n && !found; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list[i], &desc) != 0 || desc.idVendor != kGarminUsbVendor) continue;
        const std::string name = device_name(list[i], desc.idProduct);
        uint8_t bulkIn, bulkOut, intrIn;
        if (!find_endpoints(list[i], bulkIn, bulkOut, intrIn)) {
            why = name + " is not a Garmin GPS interface";
            continue;
        }
        libusb_device_handle* h = nullptr;
        const int rc = libusb_open(list[i], &h);
        if (rc != 0) {
            why = rc == LIBUSB_ERROR_ACCESS ? "access to " + name + " denied: install the udev rule (README)"
                                            : name + " cannot be opened: " + libusb_strerror(static_cast<libusb_error>(rc));
            continue;
        }
        libusb_set_auto_detach_kernel_driver(h, 1);  // garmin_gps may hold it
        if (const int c = libusb_claim_interface(h, 0); c != 0) {
            why = name + " is in use by another program (" + libusb_strerror(static_cast<libusb_error>(c)) + ")";
            libusb_close(h);
            continue;
        }
        found = std::make_unique<LibusbDevice>(ctx, h, name, bulkIn, bulkOut, intrIn);
    }
    if (n >= 0) libusb_free_device_list(list, 1);
    if (!found) libusb_exit(ctx);
    return found;
}

}  // namespace

std::unique_ptr<GarminUsbDevice> open_garmin_usb(std::string& why) {
    GarminUsbOpener f;
    {
        std::lock_guard g(openerMutex);
        f = opener;
    }
    return f ? f(why) : open_libusb(why);
}

void set_garmin_usb_opener(GarminUsbOpener o) {
    std::lock_guard g(openerMutex);
    opener = std::move(o);
}

std::vector<std::string> list_garmin_usb_devices(std::string* why) {
    std::vector<std::string> out;
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) {
        if (why) *why = "this machine has no USB bus Kestrum can read";
        return out;
    }
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list[i], &desc) == 0 && desc.idVendor == kGarminUsbVendor)
            out.push_back(device_name(list[i], desc.idProduct));
    }
    if (n >= 0) libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    return out;
}

}  // namespace kestrum
