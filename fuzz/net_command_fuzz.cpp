// SPDX-License-Identifier: GPL-3.0-or-later
// The network server's message decoder: any bytes a client sends decode
// into a command or an error text, never a crash; a decoded command holds
// only values the server can act on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "competition/net_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kestrum::NetCommand cmd;
    std::string error;
    if (kestrum::parse_net_command(text, cmd, error) == 0) {
        if (!error.empty()) std::abort();
        if (cmd.track && *cmd.track > 255) std::abort();
        if (!cmd.comSimulator.empty() && (cmd.comSimulator.rfind("sim:", 0) != 0 ||
                                          cmd.comSimulator.find('/') != std::string::npos))
            std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
