// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Rates that termios has no B-constant for (128000 is used by some
// instruments) go through termios2 with BOTHER; kept in its own file because
// the kernel's termios2 header clashes with <termios.h>.
#include <cstdint>

namespace kestrum::detail {

// Sets input and output speed of the open tty `fd` to `baud`; 0 or -errno.
int set_custom_baud(int fd, uint32_t baud);

}  // namespace kestrum::detail
