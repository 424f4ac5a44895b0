#pragma once
// The fake proxy's answers for dictation tests, queued per path: registrations
// and warm-ups are answered at once; an upload or a formatting call takes the
// next reply queued for its path, and fails with a 500 when none is.

#include "support/FakeProxy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <deque>
#include <map>
#include <memory>
#include <mutex>

class PathReplies {
public:
    // Installs the handler on `proxy`; the queues live as long as the handler does.
    explicit PathReplies(FakeProxy& proxy)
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

    int requestsTo(const QByteArray& path) const
    {
        int n = 0;
        for (const FakeRequest& r : m_proxy.requests())
            n += r.path == path;
        return n;
    }

    // An upload's answer, with the proxy's timing headers.
    static FakeReply transcript(const QString& text)
    {
        return FakeReply::json(QJsonDocument(QJsonObject{{QStringLiteral("text"), text}}).toJson(QJsonDocument::Compact))
            .header("X-Timing-Worker", "12")
            .header("X-Timing-Groq", "34");
    }

    // A formatting call's answer.
    static FakeReply formatted(const QString& text)
    {
        const QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), text}};
        const QJsonObject body{{QStringLiteral("choices"), QJsonArray{QJsonObject{{QStringLiteral("message"), message}}}}};
        return FakeReply::json(QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

private:
    struct Queues {
        std::mutex mutex;
        std::map<QByteArray, std::deque<FakeReply>> byPath;
    };
    FakeProxy& m_proxy;
    std::shared_ptr<Queues> m_queues = std::make_shared<Queues>();
};
