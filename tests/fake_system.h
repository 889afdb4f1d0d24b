// SPDX-License-Identifier: MIT
// A fake device and allocator behind the tool's own calls. The test build renames the reader's
// open, read and close, and main's malloc, to the nvram_fake_* functions (see fake_system.syms
// and fake_malloc.syms), so that nothing else in a test binary goes through them.
#ifndef NVRAM_FAKE_SYSTEM_H
#define NVRAM_FAKE_SYSTEM_H

#include <cstddef>
#include <string>

// The descriptor that the fake open hands out.
inline constexpr int FAKE_DEVICE_FD = 57;

struct FakeSystem {
    // What the device and the allocator do.
    std::string content; // what one read from the start can deliver
    bool open_fails = false;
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
