#pragma once
// The worker pools of the libraries the engine uses (Qt's global pool, GLib's
// thread pool behind its D-Bus and keyring calls) end threads that sat idle
// for a while: each end wakes the process, so an engine left alone after
// start-up kept waking for a minute. Kept instead, an idle worker sleeps
// until the next job and costs nothing. Call once, before the first job.

void keepIdleWorkers();
