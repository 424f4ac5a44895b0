#pragma once
// Hands memory the process has freed back to the system. The allocator keeps
// freed heap for reuse: after a long dictation (a 17 MB recording, copied
// into the upload and the decoder's samples) the engine stayed tens of MB
// over its idle size until it exited. Costs a few milliseconds: call it off
// the main thread, after large buffers were let go.

void returnFreedMemory();
