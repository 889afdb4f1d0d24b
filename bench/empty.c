// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
/* The floor: a program that starts and exits, linked as nvram-dump is. */
int main(void) { return 0; }
