// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// What callers are promised, stated by the tests themselves: were the tool's header to name
// another size, the tests would not move with it, and would fail.
#ifndef NVRAM_TEST_CONTRACT_H
#define NVRAM_TEST_CONTRACT_H

#include <cstddef>

// The one read asks for this many bytes; a text is at most one byte less, behind it a zero.
inline constexpr std::size_t CONTRACT_READ_SIZE = 8192;

#endif
