// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// with-nvram's arguments: a mode and options in any order, then -- and the command.
#include "with_nvram.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

const char WITH_NVRAM_USAGE_TEXT[] =
    "Run a command with a stand-in /dev/hal_nvram: its opens of the node, and those of everything\n"
    "that it starts, are answered by with-nvram. Nothing of the host is changed.\n"
    "\n"
    "  with-nvram MODE [OPTION]... -- COMMAND [ARG...]     in any order, -- before COMMAND\n"
    "\n"
    "MODE:\n"
    "  --image FILE          the node holds FILE's bytes: a regular file or a pipe (such as\n"
    "                        <(printf 'serial=1\\0')), up to 1 MiB\n"
    "  --missing             there is no node\n"
    "  --unreadable          the node opens, and its read fails (EISDIR)\n"
    "  --denied              the node's open is refused (EACCES), for root too\n"
    "  --char null|zero|full the host's /dev/NAME\n"
    "OPTION:\n"
    "  --stdout full|closed|broken\n"
    "                        the command's stdout is /dev/full, or closed, or a pipe whose\n"
    "                        reader has already gone\n"
    "  --stdin closed        the command runs with stdin closed\n"
    "  --sigpipe ignored     the command starts with SIGPIPE ignored, as a systemd service does\n"
    "\n"
    "Its exit status is the command's; its own statuses, and where it cannot run: with-nvram(1).\n";

namespace {

const char MODES[] = "--image FILE, --missing, --unreadable, --denied or --char NAME";

enum parse_result mistake(char *message, std::size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

enum parse_result mistake(char *message, std::size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // clang-tidy 14's analyzer takes the va_list for uninitialised, whatever va_start did.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    static_cast<void>(std::vsnprintf(message, size, format, ap));
    va_end(ap);
    return PARSE_MISTAKE;
}

bool is(const char *arg, const char *word)
{
    return std::strcmp(arg, word) == 0;
}

// A value that is there and is no option of ours.
bool has_value(const char *value)
{
    return value != nullptr && value[0] != '\0' && std::strncmp(value, "--", 2) != 0;
}

bool one_of(const char *value, const char *const *words)
{
    for (; *words != nullptr; ++words) {
        if (value != nullptr && is(value, *words)) {
            return true;
        }
    }
    return false;
}

const char *mode_name(enum node_mode mode)
{
    switch (mode) {
    case MODE_IMAGE:
        return "--image";
    case MODE_MISSING:
        return "--missing";
    case MODE_UNREADABLE:
        return "--unreadable";
    case MODE_DENIED:
        return "--denied";
    case MODE_CHAR:
        return "--char";
    case MODE_NONE:
        break;
    }
    return "";
}

// The options that take a value: which one, and the words that it takes.
const char *const STDOUT_WORDS[] = {"full", "closed", "broken", nullptr};
const char *const CHAR_WORDS[] = {"null", "zero", "full", nullptr};
const char *const STDIN_WORDS[] = {"closed", nullptr};
const char *const SIGPIPE_WORDS[] = {"ignored", nullptr};

enum stdout_mode stdout_of(const char *word)
{
    if (is(word, "full")) {
        return STDOUT_FULL;
    }
    return is(word, "closed") ? STDOUT_CLOSED : STDOUT_BROKEN;
}

} // namespace

enum parse_result parse_options(int argc, char **argv, struct options *o, char *message,
                                std::size_t size)
{
    *o = {};
    bool out_given = false;
    int i = 1;
    for (; i < argc && !is(argv[i], "--"); ++i) {
        const char *arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        enum node_mode mode = MODE_NONE;
        if (is(arg, "-h") || is(arg, "--help")) {
            return PARSE_HELP;
        }
        if (is(arg, "--image")) {
            if (!has_value(value)) {
                return mistake(message, size, "--image wants FILE");
            }
            mode = MODE_IMAGE;
            o->image = value;
            ++i;
        } else if (is(arg, "--missing")) {
            mode = MODE_MISSING;
        } else if (is(arg, "--unreadable")) {
            mode = MODE_UNREADABLE;
        } else if (is(arg, "--denied")) {
            mode = MODE_DENIED;
        } else if (is(arg, "--char")) {
            if (!one_of(value, CHAR_WORDS)) {
                return mistake(message, size, "--char wants null, zero or full");
            }
            mode = MODE_CHAR;
            o->device = value;
            ++i;
        } else if (is(arg, "--stdout")) {
            if (!one_of(value, STDOUT_WORDS)) {
                return mistake(message, size, "--stdout wants full, closed or broken");
            }
            if (out_given) {
                return mistake(message, size, "--stdout given twice");
            }
            out_given = true;
            o->out = stdout_of(value);
            ++i;
        } else if (is(arg, "--stdin")) {
            if (!one_of(value, STDIN_WORDS)) {
                return mistake(message, size, "--stdin wants closed");
            }
            if (o->stdin_closed) {
                return mistake(message, size, "--stdin given twice");
            }
            o->stdin_closed = true;
            ++i;
        } else if (is(arg, "--sigpipe")) {
            if (!one_of(value, SIGPIPE_WORDS)) {
                return mistake(message, size, "--sigpipe wants ignored");
            }
            if (o->sigpipe_ignored) {
                return mistake(message, size, "--sigpipe given twice");
            }
            o->sigpipe_ignored = true;
            ++i;
        } else if (is(arg, "--refused")) {
            return mistake(message, size,
                           "unknown option --refused: a node whose open is refused is --denied "
                           "(see with-nvram --help)");
        } else if (arg[0] == '-') {
            // --image=FILE: the value goes after a space.
            return mistake(message, size, "unknown option %s%s (see with-nvram --help)", arg,
                           std::strchr(arg, '=') != nullptr ? ": give its value after a space"
                                                            : "");
        } else if (o->mode == MODE_NONE) {
            return mistake(message, size, "%s: give a mode first (%s)", arg, MODES);
        } else {
            return mistake(message, size, "put -- before the command: %s", arg);
        }
        if (mode != MODE_NONE) {
            if (o->mode == mode) {
                return mistake(message, size, "%s given twice", mode_name(mode));
            }
            if (o->mode != MODE_NONE) {
                return mistake(message, size, "one mode only: %s, then %s", mode_name(o->mode),
                               mode_name(mode));
            }
            o->mode = mode;
        }
    }
    if (o->mode == MODE_NONE) {
        return mistake(message, size, "no mode: give %s", MODES);
    }
    if (i >= argc) {
        return mistake(message, size, "no --: give -- and the command after the mode");
    }
    if (i + 1 >= argc) {
        return mistake(message, size, "no command after --");
    }
    o->command = argv + i + 1;
    return PARSE_RUN;
}
