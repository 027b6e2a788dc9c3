// SPDX-License-Identifier: Apache-2.0
// The per-slot file relays: every slot is a temporary file of its own, locked
// as a whole.  relay_slotfiles.cc makes the files and holds the hooks both
// members share; a member supplies block, unblock and the two texts below.
#ifndef DRAVIK_BENCHMARKS_RELAY_SLOTFILES_H
#define DRAVIK_BENCHMARKS_RELAY_SLOTFILES_H

extern int nfiles;
extern int *files;  // files[k] is slot k's descriptor, -1 where the open failed

// Supplied by the member: its default test name and the end of its usage
// note, as in "notes: thread cascade using <slotfile_note>".
extern const char slotfile_name[];
extern const char slotfile_note[];

#endif
