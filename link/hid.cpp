// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/hid.h"

#include <hidapi/hidapi.h>

#include <map>
#include <mutex>

namespace kestrum {

namespace {

std::string narrow(const wchar_t* w) {
    std::string out;
    for (; w && *w; ++w) out.push_back(*w < 0x80 ? static_cast<char>(*w) : '?');
    return out;
}

class HidapiDevice : public HidDevice {
public:
    explicit HidapiDevice(hid_device* d) : d_(d) {}
    ~HidapiDevice() override { hid_close(d_); }
    int write(std::span<const uint8_t> report) override {
        return hid_write(d_, report.data(), report.size()) == static_cast<int>(report.size()) ? 0 : -1;
    }
    int read(uint8_t* buf, size_t cap, int timeoutMs) override { return hid_read_timeout(d_, buf, cap, timeoutMs); }

private:
    hid_device* d_;
};

class HidapiBackend : public HidBackend {
public:
    HidapiBackend() { ok_ = hid_init() == 0; }
    ~HidapiBackend() override {
        if (ok_) hid_exit();
    }
    std::vector<HidDeviceInfo> enumerate(uint16_t vendor) override {
        std::vector<HidDeviceInfo> out;
        if (!ok_) return out;
        hid_device_info* list = hid_enumerate(vendor, 0);
        for (hid_device_info* i = list; i; i = i->next)
            out.push_back({i->path ? i->path : "", i->vendor_id, i->product_id, narrow(i->product_string)});
        hid_free_enumeration(list);
        return out;
    }
    std::unique_ptr<HidDevice> open(const std::string& path) override {
        if (!ok_) return nullptr;
        hid_device* d = hid_open_path(path.c_str());
        return d ? std::make_unique<HidapiDevice>(d) : nullptr;
    }

private:
    bool ok_ = false;
};

std::mutex registryMutex;
std::map<std::string, std::shared_ptr<HidBackend>>& registry() {
    static std::map<std::string, std::shared_ptr<HidBackend>> r;
    return r;
}

}  // namespace

std::shared_ptr<HidBackend> hid_backend_for(const std::string& port) {
    {
        std::lock_guard g(registryMutex);
        const auto it = registry().find(port);
        if (it != registry().end()) return it->second;
    }
    static const std::shared_ptr<HidBackend> system = std::make_shared<HidapiBackend>();
    return system;
}

void set_port_hid_backend(const std::string& port, std::shared_ptr<HidBackend> backend) {
    std::lock_guard g(registryMutex);
    if (backend) registry()[port] = std::move(backend);
    else registry().erase(port);
}

}  // namespace kestrum
