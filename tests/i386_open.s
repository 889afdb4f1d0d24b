# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# An i386 program with no C library, which makes its calls through int $0x80: it copies
# /dev/hal_nvram to stdout. Its status: 0; where the open fails, its errno; where a read fails,
# 100 and its errno; where a write falls short, 99.
        .text
        .globl  _start
_start:
        movl    $5, %eax                # open(path, O_RDONLY)
        movl    $path, %ebx
        xorl    %ecx, %ecx
        int     $0x80
        testl   %eax, %eax
        js      open_failed
        movl    %eax, %esi
copy:
        movl    $3, %eax                # read(fd, buffer, 4096)
        movl    %esi, %ebx
        movl    $buffer, %ecx
        movl    $4096, %edx
        int     $0x80
        testl   %eax, %eax
        js      read_failed
        jz      done
        movl    %eax, %edx              # write(1, buffer, what was read)
        movl    $4, %eax
        movl    $1, %ebx
        movl    $buffer, %ecx
        int     $0x80
        cmpl    %eax, %edx
        je      copy
        movl    $99, %ebx
        jmp     leave
open_failed:
        negl    %eax
        movl    %eax, %ebx
        jmp     leave
read_failed:
        negl    %eax
        leal    100(%eax), %ebx
        jmp     leave
done:
        xorl    %ebx, %ebx
leave:
        movl    $1, %eax                # exit(status)
        int     $0x80

        .section .rodata
path:   .asciz  "/dev/hal_nvram"

        .bss
buffer: .skip   4096
