// SPDX-License-Identifier: GPL-3.0-or-later
#include "trackfiles/crc32.h"

// The check value of the standard: CRC-32 of "123456789" is 0xCBF43926.
static_assert(kestrum::crc32("123456789") == 0xCBF43926u);
