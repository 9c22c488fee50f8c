// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The network command server's messages. A client sends one command per
// message, ended by a NUL byte, at most 99 characters before it:
//
//   $Kestrum /com=3 /gps=flymaster        start a track download on port 3
//   $Kestrum /gps=iqcompeo /com=sim:flytec  ... on a built-in simulator
//   $Kestrum /track=2                     download flight 2 of the TrackList
//   $Kestrum /abort=1                     (or /track=0) stop the download
//   $Kestrum /token="secret words"        the server's token (remote clients)
//
// Pure: text in, a command or the error's text out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum {

inline constexpr const char* kNetPrefix = "$Kestrum ";
inline constexpr const char* kNetDecodeCaption = "Decode network command";
inline constexpr size_t kNetMessageMax = 99;

// The instrument names a client may give and the protocol each selects.
struct NetGps {
    const char* name;
    uint32_t protocolType;
    bool startable;  // the protocols the server downloads from
};
const NetGps* find_net_gps(std::string_view name);

struct NetCommand {
    std::optional<uint32_t> com;   // port number of the port list (1..)
    std::string comSimulator;      // "sim:NAME": a built-in simulator instead
    const NetGps* gps = nullptr;
    std::optional<uint32_t> abort;
    std::optional<uint32_t> track;  // 1..255, 0 = stop
    std::optional<std::string> token;
};

// 0, or -1 with `error` holding the text the server answers ("Bad command
// identifier", "Missing parameter start '/'", "Bad COM port value", ...).
int parse_net_command(std::string_view message, NetCommand& out, std::string& error);

// The server's messages (without their NUL).
std::string net_error(std::string_view caption, std::string_view text);  // "$Kestrum Error caption\ntext"
std::string net_status(std::string_view text);
std::string net_product(std::string_view text);

}  // namespace kestrum
