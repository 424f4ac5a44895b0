#pragma once
// A collaborator its builder must hand in. One left out is a wiring fault:
// it stops the program at construction, in every build, not at first use.

#include <QtGlobal>

#include <memory>
#include <type_traits>
#include <utility>

// A pointer gives what it points to; anything else (a function, an owning
// pointer) comes back as it was passed, to be copied or moved on.
template<typename P>
decltype(auto) required(P&& part)
{
    if (!part)
        qFatal("A required collaborator was not handed in");
    if constexpr (std::is_pointer_v<std::remove_cvref_t<P>>)
        return *part;
    else
        return std::forward<P>(part);
}
