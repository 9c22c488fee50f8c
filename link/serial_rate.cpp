// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serial_rate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>

// <sys/ioctl.h> would pull in the libc termios layout; declare ioctl alone.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace kestrum::detail {

int set_custom_baud(int fd, uint32_t baud) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return -errno;
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &t) != 0) return -errno;
    return 0;
}

}  // namespace kestrum::detail
