/*
 * Fixes the allocator's mapping and trim thresholds through mallopt, once at start.
 */
#include "host/allocator.h"

#include <malloc.h>

namespace brimloft::host {

void keepVideoBlocksOnHeap() {
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
}

}  // namespace brimloft::host
