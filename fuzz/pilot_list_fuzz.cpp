// SPDX-License-Identifier: GPL-3.0-or-later
// The pilot-list readers (FS and RACE XML, CSV): any file reads into a list
// or a message, and a list that reads writes a CSV file that reads back the
// same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "competition/pilot_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kestrum::PilotList list;
    std::string error;
    if (kestrum::read_pilot_list(text, list, error) == 0) {
        if (list.empty()) std::abort();
        kestrum::PilotList again;
        if (kestrum::read_pilot_list(kestrum::pilot_list_csv(list), again, error) != 0) std::abort();
        if (again.size() != list.size()) std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
