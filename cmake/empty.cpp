// SPDX-License-Identifier: GPL-3.0-or-later
// Placeholder so that a folder with no source yet still makes a library.
