// SPDX-License-Identifier: Apache-2.0
// relay_wholelock: the wake-up relay through flock on one temporary file per
// slot.  A flock lock belongs to the open file description, and every
// participant of every process shares the one opened before the fork, so no
// call ever waits: this measures the lock calls themselves.
#include <sys/file.h>

#include "relay_ring.h"
#include "relay_slotfiles.h"

extern const char slotfile_name[] = "cscd_flock";
extern const char slotfile_note[] = "flock file locking";

int block(int slot) {
    return flock(files[slot], LOCK_EX) == -1 ? 1 : 0;
}

int unblock(int slot) {
    return flock(files[slot], LOCK_UN) == -1 ? 1 : 0;
}
