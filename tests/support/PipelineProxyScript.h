#pragma once
// The proxy as the pipeline tests script it: warm-ups and device registrations
// are answered, every upload and formatting call takes the next reply queued
// for its path (a 500 when none is queued).

#include "support/FakeProxy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <deque>
#include <map>

class PipelineProxyScript {
public:
    explicit PipelineProxyScript(FakeProxy& proxy)
    {
        proxy.setHandler([this](const FakeRequest& r) {
            if (r.path == "/register-device")
                return FakeReply::json(R"({"token":"ovd_0123456789abcdef"})");
            QMutexLocker lock(&m_mutex);
            auto& queue = m_replies[r.path];
            if (queue.empty())
                return r.method == "HEAD" ? FakeReply{} : FakeReply::text("nothing queued", 500);
            FakeReply next = queue.front();
            queue.pop_front();
            return next;
        });
    }

    void reply(const QByteArray& path, const FakeReply& next)
    {
        QMutexLocker lock(&m_mutex);
        m_replies[path].push_back(next);
    }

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
    QMutex m_mutex;
    std::map<QByteArray, std::deque<FakeReply>> m_replies;
};
