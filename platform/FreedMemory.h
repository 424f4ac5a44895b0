#pragma once
// Hands memory the process has freed back to the system. The allocator keeps
// freed heap for reuse: after a long dictation (a 17 MB recording, copied
// into the upload and the decoder's samples) the engine stayed tens of MB
// over its idle size until it exited. Costs a few milliseconds: call it off
// the main thread, after large buffers were let go.

void returnFreedMemory();

// Large buffers (kLargeBufferBytes and more) get pages of their own, handed
// back to the system as each is freed. Left to itself the allocator raises
// that bound to the largest buffer freed so far: after one long dictation the
// next one's recording and its copies (up to tens of MB) grew inside a
// thread's heap and stayed there. Call once at start, before threads allocate.
void keepLargeBuffersApart();
inline constexpr int kLargeBufferBytes = 256 * 1024;
