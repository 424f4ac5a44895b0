// A program that dies the way the tests ask, with the engine's crash handlers
// installed:  crash_helper <how> [log-lines.json]
// how: abort, segv, bus, fpe, ill, overflow, exception, exception-unnamed.
// The log lines (a JSON array of texts, each one entry) go to its debug log first.

#include "Helpers/Base/DebugLog.h"
#include "Helpers/Telemetry/CrashReporter.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryFile>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/mman.h>

namespace {

volatile int g_zero = 0;
volatile int g_seven = 7;
volatile bool g_deeper = true;

int overflow(int depth)
{
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return (g_deeper ? overflow(depth + 1) : 0) + frame[0];
}

[[noreturn]] void busError()
{
    // A mapping past the end of an empty file has no page behind it.
    QTemporaryFile file;
    if (!file.open())
        std::abort();
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, file.handle(), 0);
    if (page == MAP_FAILED)
        std::abort();
    static_cast<volatile char*>(page)[0] = 1;
    std::abort();
}

// The sanitizer build would report these faults and exit before the signal
// that the crash handlers are there for.
__attribute__((no_sanitize("undefined"))) void nullStore()
{
    *static_cast<volatile int*>(nullptr) = 1;
}

__attribute__((no_sanitize("undefined"))) int divideByZero()
{
    return g_seven / g_zero;
}

struct Unnamed {};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    CrashReporter::configure();

    if (argc > 2) {
        QFile lines(QString::fromLocal8Bit(argv[2]));
        if (lines.open(QIODevice::ReadOnly)) {
            for (const QJsonValue& line : QJsonDocument::fromJson(lines.readAll()).array())
                DebugLog::shared().log(line.toString());
        }
    } else {
        DebugLog::shared().log(QStringLiteral("crash helper about to crash"));
    }

    const QByteArray how = argv[1];
    if (how == "abort")
        std::abort();
    if (how == "segv")
        nullStore();
    if (how == "bus")
        busError();
    if (how == "fpe")
        std::printf("%d\n", divideByZero());
    if (how == "ill") {
#if defined(__x86_64__) || defined(__i386__)
        asm volatile("ud2");
#else
        __builtin_trap();
#endif
    }
    if (how == "overflow")
        return overflow(0);
    if (how == "exception")
        throw std::runtime_error("dictation state went missing");
    if (how == "exception-unnamed")
        throw Unnamed{};
    return 3;
}
