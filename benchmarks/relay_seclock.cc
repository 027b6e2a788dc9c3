// SPDX-License-Identifier: Apache-2.0
// relay_seclock: the wake-up relay through lockf on one temporary file per
// slot.  lockf locks are record locks and belong to the process, so only
// participants in different processes exclude each other.
#include <unistd.h>

#include "relay_ring.h"
#include "relay_slotfiles.h"

extern const char slotfile_name[] = "cscd_lockf";
extern const char slotfile_note[] = "lockf file locking";

// Length 0 covers the file from offset 0, where it stays, to any length.
int block(int slot) {
    return lockf(files[slot], F_LOCK, 0) == -1 ? 1 : 0;
}

int unblock(int slot) {
    return lockf(files[slot], F_ULOCK, 0) == -1 ? 1 : 0;
}
