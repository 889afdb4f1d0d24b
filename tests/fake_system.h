// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// A fake device and allocator behind the tool's own calls. The test build renames the reader's
// open, read and close, and main's malloc, to the nvram_fake_* functions (see fake_system.syms
// and fake_malloc.syms), so that nothing else in a test binary goes through them.
#ifndef NVRAM_FAKE_SYSTEM_H
#define NVRAM_FAKE_SYSTEM_H

#include <cstddef>
#include <string>

// The descriptor that the fake open hands out unless a case chooses another.
inline constexpr int FAKE_DEVICE_FD = 57;

// What the fake read leaves in the buffer past the count it reports, as a driver or the stack
// may: runs of FAKE_READ_FILL, each ended by a zero. A reader that looks for the text's end past
// the count finds a longer "text" there, and one that takes the whole buffer finds no zero.
inline constexpr unsigned char FAKE_READ_FILL = 0xEE;
inline constexpr std::size_t FAKE_READ_FILL_RUN = 7; // fill bytes before each zero

struct FakeSystem {
    // What the device and the allocator do.
    std::string content; // what one read from the start can deliver
    bool open_fails = false;
    int fd = FAKE_DEVICE_FD; // what a successful open returns: 0 when stdin was closed
    bool read_fails = false;
    bool count_forced = false;
    long long forced_count = 0; // the count that read reports when count_forced
    bool close_fails = false;
    bool malloc_fails = false;

    // What the code under test did.
    int opens = 0;
    std::string open_path;
    int open_flags = -1;
    int reads = 0;
    std::size_t read_request = 0;
    int closes = 0;
    int closed_fd = -1;
};

// The one fake behind the renamed calls; reset it before each case.
FakeSystem &fake_system();

#endif
