// How the process's allocator treats the blocks that video work allocates and frees again and
// again: decoder tables, per-picture motion data and frame buffers of a few megabytes each.
#pragma once

namespace brimloft::host {

// Keeps blocks of up to 4 MB on the heap instead of mapping each one afresh, and lets up to 32 MB
// stay free at the top of a heap before it is given back. The allocator's own adaptive limits
// would grow to about this after the first large blocks are freed; fixing them from the start
// spares every decoder open the page faults of fresh memory (a card thumbnail takes about 40% less
// time). Call once in `main`, before other threads start.
void keepVideoBlocksOnHeap();

}  // namespace brimloft::host
