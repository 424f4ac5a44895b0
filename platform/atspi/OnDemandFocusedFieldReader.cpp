// The focused field of another program, read through the accessibility
// module (FocusedFieldModule.h) on a thread of its own: libatspi is not made
// for several threads, and a program that does not answer must cost the
// caller no more than the bound it gives. The module, and libatspi with it,
// is mapped by the first read, on that thread.

#include "platform/FocusedFieldReader.h"
#include "platform/Dispatch.h"
#include "platform/OnDemandModule.h"
#include "platform/SharedInstance.h"
#include "platform/atspi/FocusedFieldModule.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <future>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

OnDemandModule<FocusedFieldModule::Entry>& module()
{
    // Kept for the process's life: a read stuck in a call must not hold up the exit.
    static auto* accessibility = new OnDemandModule<FocusedFieldModule::Entry>(
        {FocusedFieldModule::kFileName, FocusedFieldModule::kEntrySymbol, FocusedFieldModule::kInterfaceVersion,
         "The accessibility module"});
    return *accessibility;
}

// On the reader's thread: the module's read, or none when the module cannot be used (said once).
std::optional<FocusedFieldReader::Application> readThroughModule(qint64 pid, Clock::time_point deadline)
{
    if (const FocusedFieldModule::Entry* entry = module().entry())
        return entry->read(pid, deadline);
    static const bool said = [] {
        qWarning("Focused field not read: %s", qPrintable(module().error()));
        return true;
    }();
    Q_UNUSED(said);
    return std::nullopt;
}

class OnDemandFocusedFieldReader : public FocusedFieldReader {
public:
    std::optional<QString> processName(qint64 pid) override
    {
        if (pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno != EPERM))
            return std::nullopt;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromLocal8Bit(comm.readAll()).trimmed();
    }

    std::optional<Application> read(qint64 pid, std::chrono::milliseconds bound) override
    {
        const Clock::time_point deadline = Clock::now() + bound;
        auto promise = std::make_shared<std::promise<std::optional<Application>>>();
        std::future<std::optional<Application>> answer = promise->get_future();
        queue().async([promise, pid, deadline] {
            // A read whose caller has given up is not started.
            promise->set_value(Clock::now() < deadline ? readThroughModule(pid, deadline) : std::nullopt);
        });
        if (answer.wait_until(deadline) != std::future_status::ready)
            return std::nullopt;
        return answer.get();
    }

private:
    // Kept for the process's life: a read stuck in a call must not hold up the exit.
    static SerialQueue& queue()
    {
        static SerialQueue* serial = new SerialQueue(QStringLiteral("com.orvane.accessibility"));
        return *serial;
    }
};

SharedInstance<FocusedFieldReader> installed;

} // namespace

FocusedFieldReader& FocusedFieldReader::shared()
{
    static OnDemandFocusedFieldReader onDemand;
    return installed.get(onDemand);
}

void FocusedFieldReader::setShared(FocusedFieldReader* reader) { installed.set(reader); }
