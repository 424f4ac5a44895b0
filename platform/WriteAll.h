#pragma once
// Writes a whole buffer to a file descriptor, going on after interrupted and
// short writes. Async-signal-safe (only write(2)), so crash handlers use it too.

#include <cstddef>

// False, with errno set, when not every byte was written.
bool writeAll(int fd, const char* data, std::size_t size);
