#include "Core/OnDevice/LocalTranscriptionService.h"

#include "Core/OnDevice/ModelDownloadStatus.h"
#include "Core/OnDevice/SpeechEngineModule.h"
#include "Core/OnDevice/WavSamples.h"
#include "Core/OnDevice/WhisperModelStore.h"
#include "Helpers/Base/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/XdgPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <mutex>
#include <pthread.h>

namespace {
QString engineName() { return QString::fromLatin1(LocalTranscriptionService::kEngineName); }

std::chrono::milliseconds idleDelay(double seconds)
{
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0));
}
} // namespace

// One transcription's outcome slot: whichever of the deadline and the work
// claims it first completes the caller; the other side leaves it alone.
struct LocalTranscriptionService::Race {
    std::mutex lock;
    bool resumed = false;
    std::atomic<bool> abandoned{false};
    // The engine's steps so far (any thread), and as many as there were when
    // the deadline was last set (main thread).
    std::atomic<std::uint64_t> steps{0};
    std::uint64_t stepsAtArm = 0;
    QString audioPath;
    Completion completion;
    GivenUp givenUp;
    Scheduler* scheduler = nullptr; // the deadline's
    TimerId deadline = 0;
    // Main thread: when it was asked for (its deadline counts from there), when
    // its run started, its clip (once read), its limit, whether the deadline cut it off.
    std::int64_t askedMs = 0;
    std::int64_t startedMs = 0;
    bool started = false;
    double clipSeconds = 0;
    std::chrono::milliseconds limit{0};
    bool timedOut = false;

    bool claim()
    {
        std::lock_guard<std::mutex> guard(lock);
        if (resumed)
            return false;
        resumed = true;
        return true;
    }
    bool answered()
    {
        std::lock_guard<std::mutex> guard(lock);
        return resumed;
    }
    // Any thread: nobody waits for the answer any more.
    bool unwanted() const { return abandoned.load() || (givenUp && givenUp()); }
};

// Downloads the model when it is not in the folder yet, then loads it. A file
// that downloads but does not load is deleted, so the next attempt fetches it again.
SpeechEngineLoad LocalTranscriptionService::loadWhisperEngine(const QString& modelName, const QString& downloadBase)
{
    const std::optional<WhisperModelStore::Model> model = WhisperModelStore::modelNamed(modelName);
    if (!model)
        return {nullptr, QStringLiteral("No on-device model is known by the name %1.").arg(modelName)};
    const WhisperModelStore::Fetch fetch = WhisperModelStore::ensure(*model, downloadBase, WhisperModelStore::Source::standard());
    if (!fetch.error.isEmpty())
        return {nullptr, fetch.error};
    // A missing or refused engine module says nothing about the model file: it stays.
    const QString moduleError = SpeechEngineModule::ensureLoaded();
    if (!moduleError.isEmpty())
        return {nullptr, moduleError};
    SpeechEngineLoad load = SpeechEngineModule::loadEngine(fetch.path);
    if (!load.engine) {
        QFile::remove(fetch.path);
        debugLog(QStringLiteral("%1 removed unusable model file for %2").arg(engineName(), modelName));
    }
    return load;
}

QString LocalTranscriptionService::defaultDownloadBase()
{
    return QDir(XdgPaths::cacheHome()).filePath(QStringLiteral("com.kestrelworks.orvane.engine/huggingface"));
}

LocalTranscriptionService::LocalTranscriptionService(EngineFactory factory, LanguageSource language,
                                                     QString downloadBase, Scheduler& scheduler)
    : m_modelDownloadBase(std::move(downloadBase))
    , m_factory(std::move(factory))
    , m_language(std::move(language))
    , m_scheduler(scheduler)
{
}

LocalTranscriptionService::~LocalTranscriptionService()
{
    // Work still running answers nobody: the engine is told to stop, and the
    // deadline goes while its scheduler is certainly still there.
    for (const std::weak_ptr<Race>& weak : m_races) {
        if (const auto race = weak.lock()) {
            race->abandoned = true;
            race->scheduler->cancel(race->deadline);
        }
    }
    // A run still on the engine ends in its own time: the thread goes from
    // the event loop, or with the application, which waits for it as for any
    // background work (a download cleans up after itself).
    if (m_worker)
        m_worker->deleteLater();
}

void LocalTranscriptionService::onWorker(std::function<void()> work)
{
    if (!m_worker) {
        m_worker = new QThreadPool(QCoreApplication::instance());
        m_worker->setMaxThreadCount(1);
        // Once started it stays, asleep between runs: a thread that ends when
        // idle wakes the process for nothing and comes back for the next run.
        m_worker->setExpiryTimeout(-1);
    }
    m_worker->start([work = std::move(work)] {
        // Named, so that the model's threads (its thread runtime's workers
        // inherit the name) can be told apart in a process listing.
        pthread_setname_np(pthread_self(), kWorkerThreadName);
        work();
    });
}

bool LocalTranscriptionService::finishWork(int ms) { return !m_worker || m_worker->waitForDone(ms); }

// Runs work on the main thread if the service still exists by then.
std::function<void(std::function<void(LocalTranscriptionService&)>)> LocalTranscriptionService::onMainIfAlive()
{
    auto onThis = m_alive.guard([this](const std::function<void(LocalTranscriptionService&)>& work) { work(*this); });
    return [onThis](std::function<void(LocalTranscriptionService&)> work) {
        Dispatch::runOnMain([onThis, work = std::move(work)]() mutable { onThis(work); });
    };
}

void LocalTranscriptionService::preload()
{
    if (m_isLoading || m_speechEngine)
        return;
    setLoading(true);
    auto post = onMainIfAlive();
    onWorker([factory = m_factory, name = m_modelName, base = m_modelDownloadBase, post] {
        SpeechEngineLoad load = factory(name, base);
        if (!load.engine)
            debugLog(QStringLiteral("%1 failed to load: %2").arg(engineName(), load.error));
        post([load = std::move(load), name](LocalTranscriptionService& self) {
            self.setLoading(false);
            if (!load.engine)
                return;
            self.engineLoaded(load.engine);
            self.resetIdleTimer();
            debugLog(QStringLiteral("%1 loaded: %2").arg(engineName(), name));
        });
    });
}

void LocalTranscriptionService::transcribe(const QString& audioPath, Completion completion, GivenUp givenUp)
{
    if (!Dispatch::isMainThread()) {
        auto post = onMainIfAlive();
        post([audioPath, completion = std::move(completion), givenUp = std::move(givenUp)](LocalTranscriptionService& self) {
            self.transcribe(audioPath, completion, givenUp);
        });
        return;
    }
    if (m_speechEngine) {
        runTranscription(audioPath, std::move(completion), std::move(givenUp));
        return;
    }
    if (m_isLoading) {
        Dispatch::runOnMain([completion = std::move(completion)] {
            completion(OnDeviceTranscriptionOutcome::failure(LocalTranscriptionError::modelNotLoaded));
        });
        return;
    }

    debugLog(QStringLiteral("%1 model not loaded — reloading...").arg(engineName()));
    setLoading(true);
    auto post = onMainIfAlive();
    onWorker([factory = m_factory, name = m_modelName, base = m_modelDownloadBase, post, audioPath,
              completion = std::move(completion), givenUp = std::move(givenUp)] {
        SpeechEngineLoad load = factory(name, base);
        post([load = std::move(load), name, audioPath, completion, givenUp](LocalTranscriptionService& self) {
            self.setLoading(false);
            if (!load.engine) {
                completion(OnDeviceTranscriptionOutcome::engineFailure(load.error));
                return;
            }
            self.engineLoaded(load.engine);
            debugLog(QStringLiteral("%1 reloaded: %2").arg(engineName(), name));
            self.runTranscription(audioPath, completion, givenUp);
        });
    });
}

// Told to the status line too: a dictation on the device fails until it ends.
void LocalTranscriptionService::setLoading(bool loading)
{
    m_isLoading = loading;
    ModelDownloadStatus::shared().setLoading(loading);
}

void LocalTranscriptionService::engineLoaded(const std::shared_ptr<SpeechEngine>& engine)
{
    m_speechEngine = engine;
    if (const std::optional<SpeechPace> warmUp = engine->warmUp())
        m_pace.record(warmUp->clipSeconds, warmUp->took);
}

// Runs never overlap: two at once would each get half the CPU and both be
// late. A dictation's deadline runs from here, while it waits too: what runs
// before it does not lengthen its caller's wait.
void LocalTranscriptionService::runTranscription(const QString& audioPath, Completion completion, GivenUp givenUp)
{
    auto race = std::make_shared<Race>();
    race->audioPath = audioPath;
    race->completion = std::move(completion);
    race->givenUp = std::move(givenUp);
    race->scheduler = &m_scheduler;
    race->askedMs = m_scheduler.monotonicMs();
    std::erase_if(m_races, [](const std::weak_ptr<Race>& weak) { return weak.expired(); });
    m_races.push_back(race);
    armDeadline(race, m_pace.deadlineFor(0.0));
    m_waiting.push_back(race);
    startNext();
}

void LocalTranscriptionService::startNext()
{
    while (!m_running && !m_waiting.empty()) {
        const std::shared_ptr<Race> next = std::move(m_waiting.front());
        m_waiting.pop_front();
        // Timed out while waiting, or its dictation was cancelled: nothing to run.
        if (next->answered() || next->unwanted()) {
            next->scheduler->cancel(next->deadline);
            continue;
        }
        startRun(next);
    }
}

void LocalTranscriptionService::startRun(const std::shared_ptr<Race>& race)
{
    const std::shared_ptr<SpeechEngine> engine = m_speechEngine;
    if (!engine) {
        race->scheduler->cancel(race->deadline);
        if (race->claim()) {
            Dispatch::runOnMain([race] {
                race->completion(OnDeviceTranscriptionOutcome::failure(LocalTranscriptionError::modelNotLoaded));
            });
        }
        return;
    }
    // The half hour counts from the start of the latest transcription.
    resetIdleTimer();
    m_running = true;
    race->startedMs = race->scheduler->monotonicMs();
    race->started = true;

    auto post = onMainIfAlive();
    onWorker([engine, race, languageSource = m_language, post] {
        OnDeviceTranscriptionOutcome outcome;
        const WavSamples audio = WavSamples::read(race->audioPath);
        if (audio.error) {
            outcome = OnDeviceTranscriptionOutcome::engineFailure(*audio.error);
        } else {
            // A longer clip gets longer, once its length is known.
            const double clipSeconds = static_cast<double>(audio.samples.size()) / 16000.0;
            post([race, clipSeconds](LocalTranscriptionService& self) {
                race->clipSeconds = clipSeconds;
                const std::chrono::milliseconds limit = self.m_pace.deadlineFor(clipSeconds);
                if (limit > race->limit && !race->answered())
                    self.armDeadline(race, limit);
            });
            const QString language = languageSource ? languageSource() : QStringLiteral("en");
            SpeechDecodingOptions options;
            if (language != QLatin1String("auto"))
                options.language = language;
            options.progressed = [race] { race->steps.fetch_add(1, std::memory_order_relaxed); };
            const SpeechTranscription result =
                engine->transcribe(audio.samples, options, [race] {
                    // Nobody waits for it any more, or the engine is quitting and waits for this thread.
                    return race->unwanted() || Dispatch::isShuttingDown();
                });
            if (result.error) {
                outcome = OnDeviceTranscriptionOutcome::engineFailure(*result.error);
            } else {
                QStringList parts;
                for (const SpeechSegment& segment : result.segments)
                    parts << segment.text;
                const QString text = parts.join(QLatin1Char(' ')).trimmed();
                outcome = text.isEmpty() ? OnDeviceTranscriptionOutcome::failure(LocalTranscriptionError::emptyResult)
                                         : OnDeviceTranscriptionOutcome::success(text);
            }
        }
        // Claimed here, off the main thread, so a deadline due meanwhile cannot answer too.
        const bool claimed = !race->unwanted() && race->claim();
        // Through the service: its scheduler may be gone with it.
        post([race, outcome, claimed](LocalTranscriptionService& self) { self.finishRun(race, outcome, claimed); });
    });
}

// Due `limit` after the dictation was asked for; replaces its earlier deadline.
// When it comes, a run that has made steps since goes on (up to its clip's
// ceiling); one that has not is cut off.
void LocalTranscriptionService::armDeadline(const std::shared_ptr<Race>& race, std::chrono::milliseconds limit)
{
    race->scheduler->cancel(race->deadline);
    race->limit = limit;
    race->stepsAtArm = race->steps.load(std::memory_order_relaxed);
    const std::chrono::milliseconds elapsed(race->scheduler->monotonicMs() - race->askedMs);
    auto onTime = m_alive.guard([this, race] {
        const std::chrono::milliseconds now(race->scheduler->monotonicMs() - race->askedMs);
        const bool moved = race->started && race->steps.load(std::memory_order_relaxed) != race->stepsAtArm;
        if (const auto further = m_pace.extendedFor(race->clipSeconds, moved, now); further && !race->answered()) {
            armDeadline(race, *further);
            return;
        }
        timeOut(race);
    });
    race->deadline = race->scheduler->schedule(std::max(std::chrono::milliseconds(0), limit - elapsed), std::move(onTime));
}

void LocalTranscriptionService::timeOut(const std::shared_ptr<Race>& race)
{
    if (!race->claim())
        return;
    race->timedOut = true;
    // The engine stops at its next step; its worker then frees the queue.
    race->abandoned = true;
    race->completion(OnDeviceTranscriptionOutcome::failure(LocalTranscriptionError::timeout));
}

// The worker has returned: the engine is free for the next run.
void LocalTranscriptionService::finishRun(const std::shared_ptr<Race>& race, const OnDeviceTranscriptionOutcome& outcome,
                                          bool claimed)
{
    race->scheduler->cancel(race->deadline);
    m_running = false;
    // Only a run that ended by itself says how fast the model is here. A run
    // cut off says only that it was given too little, and its time up to the
    // worker's return grows with how long the engine took to notice: counted,
    // each time-out would lengthen the next deadline, and the next wait.
    const bool measured = !race->timedOut && !race->unwanted()
        && (outcome.succeeded() || outcome.error == LocalTranscriptionError::emptyResult);
    if (measured)
        m_pace.record(race->clipSeconds, std::chrono::milliseconds(race->scheduler->monotonicMs() - race->startedMs));
    if (claimed)
        race->completion(outcome);
    startNext();
}

void LocalTranscriptionService::resetIdleTimer()
{
    m_idleTimer.cancel();
    Scheduler& timers = m_scheduler;
    m_idleTimer = ScopedTimer(&timers, timers.schedule(idleDelay(m_idleTimeout), m_alive.guard([this] { unloadModel(); })));
}

void LocalTranscriptionService::unloadModel()
{
    m_speechEngine.reset();
    m_idleTimer.cancel();
    debugLog(QStringLiteral("%1 model unloaded (idle timeout)").arg(engineName()));
}
