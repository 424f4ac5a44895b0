#include "FakeSpeechEngine.h"

#include <algorithm>
#include <chrono>

void TestGate::open()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
    }
    m_cv.notify_all();
}

void TestGate::wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_open; });
}

bool TestGate::waitFor(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_open; });
}

void FakeSpeechEngine::setResult(SpeechTranscription result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_result = std::move(result);
}

void FakeSpeechEngine::setSegments(const std::vector<QString>& texts)
{
    SpeechTranscription result;
    for (const QString& t : texts)
        result.segments.push_back({t});
    setResult(result);
}

std::shared_ptr<TestGate> FakeSpeechEngine::holdNext()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gate = std::make_shared<TestGate>();
    return m_gate;
}

void FakeSpeechEngine::setWarmUp(std::optional<SpeechPace> pace)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_warmUp = pace;
}

void FakeSpeechEngine::step()
{
    std::vector<std::pair<int, std::function<void()>>> running;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        running = m_progress;
    }
    for (const auto& [call, progressed] : running) {
        if (progressed)
            progressed();
    }
}

std::optional<SpeechPace> FakeSpeechEngine::warmUp() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_warmUp;
}

SpeechTranscription FakeSpeechEngine::transcribe(const std::vector<float>&, const SpeechDecodingOptions& options,
                                                 const AbortCheck& shouldAbort)
{
    std::shared_ptr<TestGate> gate;
    bool stoppable = false;
    int call = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_options.push_back(options);
        call = ++m_calls;
        m_progress.emplace_back(call, options.progressed);
        gate = m_gate;
        m_mostAtOnce = std::max(m_mostAtOnce, ++m_running);
        stoppable = m_stopWhenAbandoned && shouldAbort;
    }
    bool stopped = false;
    if (gate && !stoppable) {
        gate->wait();
    } else if (gate) {
        while (!gate->waitFor(2)) {
            if (shouldAbort()) {
                stopped = true;
                break;
            }
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase_if(m_progress, [call](const auto& entry) { return entry.first == call; });
    --m_running;
    ++m_finished;
    m_lastAbandoned = shouldAbort && shouldAbort();
    if (stopped)
        return SpeechTranscription::failed(QStringLiteral("The on-device transcription was cancelled."));
    return m_result;
}

void FakeSpeechEngine::stopWhenAbandoned()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopWhenAbandoned = true;
}

int FakeSpeechEngine::running() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

int FakeSpeechEngine::mostAtOnce() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mostAtOnce;
}

int FakeSpeechEngine::callCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_options.size());
}

std::vector<SpeechDecodingOptions> FakeSpeechEngine::optionsSeen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_options;
}

int FakeSpeechEngine::finishedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished;
}

bool FakeSpeechEngine::lastCallAbandoned() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastAbandoned;
}

void FakeEngineFactory::failWith(const QString& error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_error = error;
}

void FakeEngineFactory::succeed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_error.clear();
}

std::shared_ptr<TestGate> FakeEngineFactory::holdNext()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gate = std::make_shared<TestGate>();
    return m_gate;
}

SpeechEngineLoad FakeEngineFactory::create(const QString& modelName, const QString& downloadBase)
{
    std::shared_ptr<TestGate> gate;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        m_modelName = modelName;
        m_downloadBase = downloadBase;
        gate = std::exchange(m_gate, nullptr);
    }
    if (gate)
        gate->wait();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_error.isEmpty())
        return {nullptr, m_error};
    return {engine, QString()};
}

int FakeEngineFactory::createCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

QString FakeEngineFactory::lastModelName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_modelName;
}

QString FakeEngineFactory::lastDownloadBase() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_downloadBase;
}
