// SPDX-License-Identifier: Apache-2.0
// The countdown's count, read the way atoi reads it but defined for every
// text: a value beyond the range of int is clamped to INT_MIN or INT_MAX.
#ifndef DRAVIK_RESPAWN_READ_COUNT_H
#define DRAVIK_RESPAWN_READ_COUNT_H

int read_count(const char *text);

#endif
