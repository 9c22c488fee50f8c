// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line parser on arbitrary argument lists (arguments separated
// by NUL bytes in the input, as argv can hold no NUL): no crash, and every
// argument the parser can take as a token comes back from the joined line
// exactly, as one token, whatever quotes and blanks it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "competition/cmdline.h"

namespace {
// "/KEYWORD" or "/KEYWORD=anything": the blank is the only separator
// between tokens, so it may not stand in a keyword.
bool is_token(const std::string& a) {
    return !a.empty() && a.front() == '/' && a.find(' ') >= a.find('=');
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) args.emplace_back();
        else args.back() += static_cast<char>(data[i]);
    }
    if (args.size() > 40) return 0;

    const CmdlineResult whole = parse_command_arguments(args);
    if (whole.status < 0 && whole.message.empty()) std::abort();
    (void)parse_command_line(std::string(reinterpret_cast<const char*>(data), size));

    const auto none = [](const std::string&) { return false; };
    const std::string line = join_command_line(args, none);
    std::vector<CmdToken> tokens;
    size_t bad = 0;
    const bool split = split_command_line(line, tokens, bad);
    bool allTokens = true;
    for (const std::string& a : args) allTokens = allTokens && is_token(a);
    if (allTokens) {
        if (!split || tokens.size() != args.size()) std::abort();
        for (size_t i = 0; i < args.size(); ++i)
            if ("/" + tokens[i].keyword + (tokens[i].hasValue ? "=" + tokens[i].value : "") != args[i]) std::abort();
    } else {
        // Something that is no token is refused, never read as tokens.
        if (split) std::abort();
        if (args.size() > 1 && whole.status >= 0) std::abort();
    }
    return 0;
}
