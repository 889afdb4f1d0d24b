// SPDX-License-Identifier: MIT
/* The floor: a program that starts and exits, linked as nvram-dump is. */
int main(void) { return 0; }
