// SPDX-License-Identifier: MIT
// Allocation counters for the allocation-failure tests.
//
// The test executable is linked with --wrap for malloc, calloc, realloc,
// strdup, strndup and yyjson_read_opts, so every allocation that the static
// library makes (including the JSON reader's, which is handed a counting
// allocator when the caller passes none) goes through these counters. Only
// the thread that armed the counters is counted.
#ifndef ORLAC_ALLOC_HOOKS_H
#define ORLAC_ALLOC_HOOKS_H

#include <stddef.h>

extern "C" {
void *__real_malloc(size_t n);
void *__real_realloc(void *p, size_t n);
}

// Starts counting on the calling thread; with `fail_at` above 0 the
// allocation of that number (1-based) returns null.
void alloc_arm(size_t fail_at);
// Stops counting; returns the number of allocations seen since alloc_arm.
size_t alloc_disarm();
// Whether the armed failure was reached, and whether the failed allocation
// came from the JSON reader.
bool alloc_fired();
bool alloc_fired_in_json();

#endif  // ORLAC_ALLOC_HOOKS_H
