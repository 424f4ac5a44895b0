#pragma once
// What the proxy reports of its own work in the reply headers of the newest
// request; a field is absent when its header was missing or not a whole number.

#include <QString>
#include <optional>

struct ProxyTimingBreakdown {
    std::optional<int> authMs;
    std::optional<int> deviceMs;
    std::optional<int> ratelimitMs;
    std::optional<int> workerMs;
    std::optional<int> groqMs; // the outside speech service behind the proxy
    std::optional<QString> formatProvider;
    std::optional<int> formatLatencyMs;

    bool operator==(const ProxyTimingBreakdown&) const = default;
};
