#pragma once
// The proxy as the pipeline tests script it: warm-ups and device registrations
// are answered, every upload and formatting call takes the next reply queued
// for its path (a 500 when none is queued).

#include "support/FakeProxy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <deque>
#include <map>
#include <memory>
#include <mutex>

class PipelineProxyScript {
public:
    // The queues belong to the handler: a request still in flight when the
    // script goes finds them there.
    explicit PipelineProxyScript(FakeProxy& proxy)
        : m_proxy(proxy)
    {
        proxy.setHandler([queues = m_queues](const FakeRequest& r) {
            if (r.path == "/register-device")
                return FakeReply::json(R"({"token":"ovd_0123456789abcdef"})");
            std::lock_guard lock(queues->mutex);
            auto& queue = queues->byPath[r.path];
            if (queue.empty())
                return r.method == "HEAD" ? FakeReply{} : FakeReply::text("nothing queued", 500);
            FakeReply next = queue.front();
            queue.pop_front();
            return next;
        });
    }

    void reply(const QByteArray& path, const FakeReply& next)
    {
        std::lock_guard lock(m_queues->mutex);
        m_queues->byPath[path].push_back(next);
    }

    int requestsTo(const QByteArray& path) const { return int(m_proxy.requestsTo(path).size()); }

    static FakeReply transcript(const QString& text)
    {
        return FakeReply::json(QJsonDocument(QJsonObject{{QStringLiteral("text"), text}}).toJson(QJsonDocument::Compact))
            .header("X-Timing-Worker", "12")
            .header("X-Timing-Groq", "34");
    }

    static FakeReply formatted(const QString& text)
    {
        const QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), text}};
        const QJsonObject choice{{QStringLiteral("message"), message}};
        return FakeReply::json(
            QJsonDocument(QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}}).toJson(QJsonDocument::Compact));
    }

private:
    struct Queues {
        std::mutex mutex;
        std::map<QByteArray, std::deque<FakeReply>> byPath;
    };
    FakeProxy& m_proxy;
    std::shared_ptr<Queues> m_queues = std::make_shared<Queues>();
};
