#pragma once
// The Try It page: the user dictates two samples (an email, then a to-do list)
// with the shortcut chosen earlier, through the engine's test mode. The page
// records nothing: it arms the engine before each attempt, follows the
// engine's four notices and the two result keys it writes, counts the seconds
// of a recording, gives up 20 s after a stop that brought nothing, and
// disarms the engine on every way out.

#include "launcher/Onboarding/StepViewModel.h"
#include "platform/Scheduler.h"

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class EngineConflictWatch;
class NoticeObserver;
class OnboardingState;

class MicrophoneTestStepViewModel : public StepViewModel {
    Q_OBJECT
    Q_PROPERTY(QString testState READ testStateName NOTIFY changed)
    Q_PROPERTY(QString selectedCard READ selectedCardName NOTIFY changed)
    Q_PROPERTY(QString cardTitle READ cardTitle NOTIFY changed)
    Q_PROPERTY(QString cardIcon READ cardIcon NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString sampleText READ sampleText NOTIFY changed)
    Q_PROPERTY(int recordingSeconds READ recordingSeconds NOTIFY changed)
    Q_PROPERTY(bool hasRawTranscription READ hasRawTranscription NOTIFY changed)
    Q_PROPERTY(QString rawTranscription READ rawText NOTIFY changed)
    Q_PROPERTY(bool hasFormattedResult READ hasFormattedResult NOTIFY changed)
    Q_PROPERTY(QString formattedResult READ formattedText NOTIFY changed)
    Q_PROPERTY(bool isEngineMessage READ isEngineMessage NOTIFY changed)
    Q_PROPERTY(QString engineMessage READ engineMessage NOTIFY changed)
    Q_PROPERTY(QString resultTitle READ resultTitle NOTIFY changed)
    Q_PROPERTY(QString shortcutDisplayString READ shortcutDisplayString NOTIFY changed)
    Q_PROPERTY(bool holdToTalkEnabled READ holdToTalkEnabled NOTIFY changed)
    Q_PROPERTY(QString holdToTalkKeyName READ holdToTalkKeyName NOTIFY changed)
    // The engine's word that another program holds the armed shortcut (empty: none).
    Q_PROPERTY(QString conflictMessage READ conflictMessage NOTIFY changed)
    Q_PROPERTY(QString conflictSuggestion READ conflictSuggestion NOTIFY changed)
public:
    enum class TestState { ready, recording, processing, result };
    enum class SampleCard { email, todo };
    static constexpr std::chrono::milliseconds kSecondsTick{1000};
    static constexpr std::chrono::milliseconds kGiveUpDelay{20000};
    // A result notice whose value is not readable yet is looked for again this often, this many times.
    static constexpr std::chrono::milliseconds kResultRereadDelay{250};
    static constexpr int kResultRereads = 8;
    using Poster = std::function<void(const QString& name)>;

    // Posts on the session bus unless given another poster.
    MicrophoneTestStepViewModel(OnboardingState& state, Scheduler& scheduler, Poster poster = {},
                                QObject* parent = nullptr);
    ~MicrophoneTestStepViewModel() override;

    TestState testState() const { return m_testState; }
    SampleCard selectedCard() const { return m_selectedCard; }
    std::optional<QString> rawTranscription() const { return m_raw; }
    std::optional<QString> formattedResult() const { return m_formatted; }
    int recordingSeconds() const { return m_recordingSeconds; }
    int stopGeneration() const { return m_stopGeneration; }
    bool isCounting() const { return m_recordingTimer.isActive(); }
    // The engine's notices this page listens to now.
    QStringList observedNotices() const;

    QString testStateName() const;
    QString selectedCardName() const;
    QString cardTitle() const;
    QString cardIcon() const;
    QString subtitle() const;
    QString sampleText() const;
    bool hasRawTranscription() const { return m_raw.has_value(); }
    QString rawText() const { return m_raw.value_or(QString()); }
    bool hasFormattedResult() const { return m_formatted.has_value(); }
    QString formattedText() const { return m_formatted.value_or(QString()); }
    // A result in parentheses is the engine's message, shown without them.
    bool isEngineMessage() const;
    QString engineMessage() const;
    QString resultTitle() const;

    // Read from the engine's settings at each call.
    QString shortcutDisplayString() const;
    bool holdToTalkEnabled() const;
    QString holdToTalkKeyName() const;
    QString conflictMessage() const;
    QString conflictSuggestion() const;
    EngineConflictWatch& conflicts() { return *m_conflicts; }

    void appear() override;
    void disappear() override;

    // One of the engine's notices, as the page's observer delivers it.
    void onNotice(const QString& name);

    Q_INVOKABLE void skip();
    Q_INVOKABLE void next();
    Q_INVOKABLE void tryAgain();
    // The conflict line's "Try … instead": the engine's alternative becomes the shortcut.
    Q_INVOKABLE void useSuggestion();

signals:
    void changed();

private:
    void setupResultObservers();
    void removeTestObservers();
    void cleanup();
    void onTestRecordingStarted();
    void onTestRecordingStopped();
    void onRawReady();
    void onResultReady();
    // Shows the engine's stored result, if there is one.
    bool takeStoredResult();
    void scheduleResultReread(int generation);
    void giveUp(int generation);
    void advanceToNextDemo();
    // Remembers what the attempt on screen gave before its texts are cleared.
    void noteOutcome();
    // Leaves the page: done when some attempt gave text, failed (with what to do) when none did.
    void finish();
    void stopCounting() { m_recordingTimer.cancel(); }

    OnboardingState& m_state;
    Scheduler& m_scheduler;
    Poster m_poster;
    TestState m_testState = TestState::ready;
    SampleCard m_selectedCard = SampleCard::email;
    std::optional<QString> m_raw;
    std::optional<QString> m_formatted;
    int m_recordingSeconds = 0;
    int m_stopGeneration = 0;
    bool m_left = false;
    // Some attempt gave dictated text; else the engine's last message, if any.
    bool m_producedText = false;
    std::optional<QString> m_lastMessage;
    ScopedTimer m_recordingTimer;
    ScopedTimer m_giveUp;
    ScopedTimer m_resultReread;
    int m_rereadsLeft = 0;
    NoticeObserver* m_observer = nullptr;
    // The stored toggle shortcut (the engine's defaults where none is stored).
    std::pair<quint16, quint64> storedShortcut() const;
    EngineConflictWatch* m_conflicts = nullptr;
};
