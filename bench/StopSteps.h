#pragma once
// Where an engine's stop spends its time, read from its own debug log: each
// step's median across the dictations whose stop key the bench pressed, from
// the line that ends the step before to the line that ends this one. The log
// stamps milliseconds of the wall clock, so the bench notes the key press and
// the paste's end on the same clock.

#include "EngineRig.h"
#include "Core/Paste/TextInserter.h"
#include "support/EngineProcess.h"

#include <QFile>
#include <QString>
#include <QTime>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace StopSteps {

// Milliseconds since midnight, the log's own clock.
inline qint64 wallMs() { return QTime::currentTime().msecsSinceStartOfDay(); }

struct Step {
    const char* counter;
    QString lineStart;
    double fixedMs = 0; // a wait the engine makes on purpose inside the step
    bool holdsProxyAnswer = false; // the proxy's own answer time is inside the step
};

inline const std::vector<Step>& steps()
{
    static const std::vector<Step> all = {
        {"step_key_to_controller_ms", QStringLiteral("[PIPE] Hotkey pressed (state: recording)")},
        {"step_controller_to_stop_ms", QStringLiteral("[PIPE] \u2462 Stop recording")},
        {"step_stop_to_hand_over_ms", QStringLiteral("[PIPE] \u2463 Audio data ready")},
        {"step_hand_over_to_commit_sent_ms", QStringLiteral("[WS] streaming \u2192 committed")},
        {"step_commit_to_result_ms", QStringLiteral("[PIPE] \u2465 Proxy scribe result"), 0, true},
        {"step_result_to_inserting_ms", QStringLiteral("[PIPE] \u2468 Inserting text at cursor")},
        {"step_inserting_to_clipboard_ms", QStringLiteral("Text copied to clipboard")},
        {"step_clipboard_to_paste_keys_ms", QStringLiteral("Posting paste keys through XTest"),
         double(TextInserter::kPasteDelay.count())},
        {"step_paste_keys_posted_ms", QStringLiteral("XTest paste keys posted")},
    };
    return all;
}

// One stop: the key press and the paste's end in the window, on the log's clock.
struct Stop {
    qint64 pressMs = 0;
    qint64 endMs = 0;
};

// "[HH:mm:ss.zzz] [File:line] message" → (ms of day, message)
inline std::optional<std::pair<qint64, QString>> parse(const QString& line)
{
    if (line.size() < 15 || line[0] != QLatin1Char('['))
        return std::nullopt;
    const QTime time = QTime::fromString(line.mid(1, 12), QStringLiteral("HH:mm:ss.zzz"));
    const qsizetype second = line.indexOf(QStringLiteral("] "), 15);
    if (!time.isValid() || second < 0)
        return std::nullopt;
    return std::make_pair(qint64(time.msecsSinceStartOfDay()), line.mid(second + 2));
}

// Where a copy of the engine's log goes after each run (the bench's
// --engine_log=PATH), to read a stop line by line; none by default.
inline QString& keptLogPath()
{
    static QString path;
    return path;
}

// Each step's median as a counter, beyond the proxy's own answer time; the
// last one runs to the paste's end in the window.
inline void report(benchmark::State& state, const std::vector<Stop>& stops, double proxyAnswerMs)
{
    QFile file(EngineProcess::debugLogPath());
    if (!keptLogPath().isEmpty()) {
        QFile::remove(keptLogPath());
        file.copy(keptLogPath());
    }
    if (!file.open(QIODevice::ReadOnly))
        return;
    std::vector<std::pair<qint64, QString>> lines;
    for (const QByteArray& raw : file.readAll().split('\n'))
        if (auto parsed = parse(QString::fromUtf8(raw)))
            lines.push_back(std::move(*parsed));

    const std::vector<Step>& all = steps();
    std::vector<std::vector<double>> perStep(all.size() + 1);
    for (const Stop& stop : stops) {
        // Each line is looked for on its own from the press: lines of other
        // threads may come in either order.
        qint64 previous = stop.pressMs;
        std::vector<double> durations;
        for (const Step& step : all) {
            auto found = std::find_if(lines.begin(), lines.end(), [&](const auto& line) {
                return line.first >= stop.pressMs && line.first <= stop.endMs && line.second.startsWith(step.lineStart);
            });
            if (found == lines.end())
                break;
            durations.push_back(double(found->first - previous) - step.fixedMs
                                - (step.holdsProxyAnswer ? proxyAnswerMs : 0));
            previous = found->first;
        }
        if (durations.size() != all.size())
            continue; // a line missing: the stop is left out rather than misread
        durations.push_back(double(stop.endMs - previous));
        for (std::size_t i = 0; i < durations.size(); ++i)
            perStep[i].push_back(durations[i]);
    }
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!perStep[i].empty())
            state.counters[all[i].counter] = EngineRig::spread(perStep[i]).median;
    if (!perStep.back().empty())
        state.counters["step_keys_to_window_ms"] = EngineRig::spread(perStep.back()).median;
}

} // namespace StopSteps
