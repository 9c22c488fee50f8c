// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The temp-and-rename writer lives in core (the settings store uses it too).
#include "core/write_file.h"
