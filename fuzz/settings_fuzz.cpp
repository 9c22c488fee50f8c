// SPDX-License-Identifier: GPL-3.0-or-later
// The settings-file reader on arbitrary file contents: no crash, no read
// outside the file; a file it refuses is left byte for byte as it was; a
// file it reads gives every text setting within its size, and a text
// setting saved (with the outside bytes in it) reads back the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/settings.h"

namespace {

const std::filesystem::path& folder() {
    static const std::filesystem::path dir = [] {
        char tmpl[] = "/tmp/kestrum-settings-fuzz-XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        if (!d) std::abort();
        return std::filesystem::path(d);
    }();
    return dir;
}

std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    const std::string content(reinterpret_cast<const char*>(data), size);
    SettingsPaths paths;
    paths.userFile = folder() / "kestrum.ini";
    { std::ofstream(paths.userFile, std::ios::binary | std::ios::trunc) << content; }

    SettingsStore store(paths, "/home/pilot/Documents");
    Settings live;
    std::string error;
    if (store.load(live, error) != 0) {
        if (error.empty() || read(paths.userFile) != content) std::abort();
        return 0;
    }
    for (const SettingEntry& e : setting_table())
        if (e.type == SettingType::Text && (live.*e.text).size() >= e.capacity) std::abort();

    // One text setting takes outside bytes (NULs cannot be stored: cut there).
    std::string value = content.substr(0, 70);
    value = value.substr(0, value.find('\0'));
    live.IgcPilotName = value;
    if (store.save(live) < 0) std::abort();
    SettingsStore again(paths, "/home/pilot/Documents");
    Settings back;
    if (again.load(back, error) != 0 || back.IgcPilotName != value) std::abort();
    return 0;
}
