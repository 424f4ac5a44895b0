#include "platform/CrashCapture.h"

#include "Shared/SafeFile.h"
#include "platform/WriteAll.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <string>
#include <time.h>
#include <typeinfo>
#include <unistd.h>

namespace {

constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kMaxFrames = 128;
constexpr size_t kPathMax = 4096;
constexpr char kMagic[] = "orvane-crash 1\n";

// Fixed at install time: the handlers may not allocate or call into Qt.
char g_crashPath[kPathMax];
char g_tempPath[kPathMax];
char g_logPath[kPathMax];
std::atomic<bool> g_installed{false};
// The first crash to arrive owns the file; a second crashing thread waits for it.
std::atomic<int> g_claimed{0};
std::atomic<int> g_written{0};
alignas(16) char g_altStack[64 * 1024];

void copyPath(char* target, const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    const size_t n = std::min(static_cast<size_t>(bytes.size()), kPathMax - 1);
    std::memcpy(target, bytes.constData(), n);
    target[n] = '\0';
}

void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

// Decimal digits of `value` into `buffer` (at least 24 bytes), NUL-terminated.
void formatNumber(char* buffer, long long value)
{
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    int at = 0;
    if (negative)
        buffer[at++] = '-';
    while (n > 0)
        buffer[at++] = digits[--n];
    buffer[at] = '\0';
}

// Async-signal-safe: open, write, backtrace_symbols_fd (backtrace is loaded at
// install), close, rename. Written aside and renamed so a reader never sees half a file.
void writeCrashFile(const char* kind, const char* message, size_t messageLength)
{
    const int fd = ::open(g_tempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char number[24];
    writeText(fd, kMagic);
    writeText(fd, "kind ");
    writeText(fd, kind);
    writeText(fd, "\nlog ");
    writeText(fd, g_logPath);
    writeText(fd, "\nmessage ");
    formatNumber(number, static_cast<long long>(messageLength));
    writeText(fd, number);
    writeText(fd, "\n");
    writeAll(fd, message, messageLength);
    writeText(fd, "\nstack\n");
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    ::fsync(fd);
    ::close(fd);
    ::rename(g_tempPath, g_crashPath);
}

// True for the first crash of the process; later ones wait (bounded) until it is written.
bool claimCrash()
{
    if (g_claimed.exchange(1) == 0)
        return true;
    struct timespec pause {0, 10'000'000};
    for (int i = 0; i < 200 && g_written.load() == 0; ++i)
        ::nanosleep(&pause, nullptr);
    return false;
}

void dieOf(int signalNumber)
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signalNumber, &fallback, nullptr);
    // Pending while this handler runs; delivered with the default action on return.
    ::raise(signalNumber);
}

void onFatalSignal(int signalNumber, siginfo_t*, void*)
{
    if (claimCrash()) {
        char message[48] = "Received signal ";
        formatNumber(message + std::strlen(message), signalNumber);
        writeCrashFile("signal", message, std::strlen(message));
        g_written.store(1);
    }
    dieOf(signalNumber);
}

std::string exceptionTypeName()
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type)
        return "unknown exception";
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type->name();
    std::free(demangled);
    return name;
}

// The exception's reason, or its type's name when it gives none.
std::string exceptionMessage()
{
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return "terminate called without an active exception";
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        const char* what = e.what();
        if (what && *what)
            return what;
        return exceptionTypeName();
    } catch (...) {
        return exceptionTypeName();
    }
}

[[noreturn]] void onTerminate()
{
    if (claimCrash()) {
        const std::string message = exceptionMessage();
        writeCrashFile("exception", message.data(), message.size());
        g_written.store(1);
    }
    // The abort must not be reported a second time: its handler finds the crash claimed.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGABRT, &fallback, nullptr);
    std::abort();
}

QString lineValue(const QByteArray& line, const char* key)
{
    const QByteArray prefix = QByteArray(key) + ' ';
    if (!line.startsWith(prefix))
        return QString();
    return QString::fromUtf8(line.mid(prefix.size()));
}

} // namespace

namespace CrashCapture {

const int* fatalSignals(int* count)
{
    *count = static_cast<int>(std::size(kFatalSignals));
    return kFatalSignals;
}

void install(const QString& crashFile, const QString& logPath)
{
    copyPath(g_crashPath, crashFile);
    copyPath(g_tempPath, crashFile + QStringLiteral(".partial"));
    copyPath(g_logPath, logPath);
    if (g_installed.exchange(true))
        return;

    // backtrace() loads its unwinder on first use, which is not safe inside a handler.
    void* warmUp[4];
    ::backtrace(warmUp, 4);

    // A stack overflow leaves no stack to run the handler on.
    stack_t alternate {};
    alternate.ss_sp = g_altStack;
    alternate.ss_size = sizeof g_altStack;
    ::sigaltstack(&alternate, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int signalNumber : kFatalSignals)
        ::sigaction(signalNumber, &action, nullptr);
    std::set_terminate(onTerminate);
}

bool isInstalled() { return g_installed.load(); }

std::optional<Record> read(const QString& crashFile)
{
    // Anything but a regular file of a sane size (a FIFO, a link, a flood) reads as damaged.
    const std::optional<QByteArray> read = SafeFile::read(crashFile, SafeFile::Links::refuse, kMaxCrashFileBytes);
    if (!read)
        return std::nullopt;
    const QByteArray& content = *read;
    if (!content.startsWith(kMagic))
        return std::nullopt;
    qsizetype at = qsizetype(std::strlen(kMagic));
    auto nextLine = [&]() -> std::optional<QByteArray> {
        const qsizetype end = content.indexOf('\n', at);
        if (end < 0)
            return std::nullopt;
        QByteArray line = content.mid(at, end - at);
        at = end + 1;
        return line;
    };

    Record record;
    const auto kindLine = nextLine();
    const auto logLine = nextLine();
    const auto messageLine = nextLine();
    if (!kindLine || !logLine || !messageLine)
        return std::nullopt;
    const QString kind = lineValue(*kindLine, "kind");
    if (kind == QLatin1String("signal"))
        record.kind = Kind::signal;
    else if (kind == QLatin1String("exception"))
        record.kind = Kind::uncaughtException;
    else
        return std::nullopt;
    record.logPath = lineValue(*logLine, "log");
    bool ok = false;
    const qsizetype length = lineValue(*messageLine, "message").toLongLong(&ok);
    if (!ok || length < 0 || at + length > content.size())
        return std::nullopt;
    record.message = QString::fromUtf8(content.mid(at, length));
    at += length + 1;
    const auto stackLine = nextLine();
    if (!stackLine || *stackLine != "stack")
        return std::nullopt;
    QByteArray stack = content.mid(at);
    while (stack.endsWith('\n'))
        stack.chop(1);
    record.stackTrace = QString::fromUtf8(stack);
    return record;
}

} // namespace CrashCapture
