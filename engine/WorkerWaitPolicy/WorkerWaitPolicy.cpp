#include "WorkerWaitPolicy/WorkerWaitPolicy.h"

#include <cstdlib>

namespace WorkerWaitPolicy {

Asked askIfUnset()
{
    if (std::getenv(kVariable))
        return Asked::alreadyChosen;
    if (::setenv(kVariable, kSleeping, 0) != 0 || !std::getenv(kVariable))
        return Asked::failed;
    return Asked::nowSet;
}

} // namespace WorkerWaitPolicy
