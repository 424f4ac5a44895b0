#include "platform/FreedMemory.h"

#include <malloc.h>

void returnFreedMemory() { malloc_trim(0); }

// A fixed bound also fixes the trim threshold (twice it), so the heaps give
// their freed top back as well.
void keepLargeBuffersApart() { mallopt(M_MMAP_THRESHOLD, kLargeBufferBytes); }
