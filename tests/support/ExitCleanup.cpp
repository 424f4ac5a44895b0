#include "support/ExitCleanup.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {
std::mutex& lock()
{
    static std::mutex m;
    return m;
}
std::vector<std::function<void()>>& pending()
{
    static std::vector<std::function<void()>> list;
    return list;
}
} // namespace

namespace ExitCleanup {

void add(std::function<void()> cleanup)
{
    const std::lock_guard guard(lock());
    pending().push_back(std::move(cleanup));
}

void runAll()
{
    std::vector<std::function<void()>> work;
    {
        const std::lock_guard guard(lock());
        work.swap(pending());
    }
    for (auto it = work.rbegin(); it != work.rend(); ++it)
        (*it)();
}

} // namespace ExitCleanup
