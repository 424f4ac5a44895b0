// Large buffers go back to the system as they are freed, also after the
// allocator has seen large ones before: two long recordings in a row, each
// grown on a capture thread, taken and copied with its header on another
// thread, then let go, leave the process where it was. Nothing here calls
// returnFreedMemory(): the engine's own trims come at moments of their own.

#include "platform/FreedMemory.h"

#include <QByteArray>
#include <QFile>

#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

namespace {

// Resident pages of this process (/proc/self/statm's second field), in MB.
double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').value(1).toDouble() * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A 540 s recording (16 kHz, 16-bit): a minute reserved, then 0.1 s chunks
// appended on a thread of its own, as the capture thread does.
QByteArray recordOnAThread()
{
    constexpr qsizetype kChunk = 3200, kMinute = 60 * 10 * kChunk, kLongest = 540 * 10 * kChunk;
    QByteArray recording;
    std::thread capture([&] {
        QByteArray grown;
        grown.reserve(kMinute);
        const QByteArray chunk(kChunk, '\x11');
        while (grown.size() < kLongest)
            grown.append(chunk);
        recording.swap(grown);
    });
    capture.join();
    return recording;
}

TEST(FreedMemory, LongRecordingsInARowLeaveNothingBehind)
{
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's allocator keeps what is freed in quarantine, on purpose.
    GTEST_SKIP() << "measures the C library's allocator, which the address sanitizer replaces";
#endif
    keepLargeBuffersApart(); // as the engine does at start
    const double before = residentMb();
    ASSERT_GT(before, 0);
    for (int round = 0; round < 3; ++round) {
        QByteArray recording = recordOnAThread();
        QByteArray withHeader(44, '\0');
        withHeader += recording; // the WAV file's bytes
        recording = QByteArray();
        std::thread writer([file = std::move(withHeader)]() mutable { file = QByteArray(); });
        writer.join();
        EXPECT_LT(residentMb() - before, 4.0) << "after recording " << round + 1;
    }
}

} // namespace
