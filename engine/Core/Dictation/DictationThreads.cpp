#include "Core/Dictation/DictationThreads.h"

#include <QThreadPool>

namespace DictationThreads {

void run(std::function<void()> work)
{
    // Never destroyed: at exit the process leaves without waiting for a dictation.
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setObjectName(QStringLiteral("com.orvane.dictation"));
        made->setExpiryTimeout(kIdleExpiryMs);
        made->setMaxThreadCount(kMaxThreads);
        return made;
    }();
    pool->start(std::move(work));
}

} // namespace DictationThreads
