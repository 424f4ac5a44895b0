#pragma once
// What the pill's views show and the actions their gestures call. The window
// controller (MenuBarPillWindow) writes the state and wires the actions; the
// views only read properties and call the invokable actions.

#include "UI/Pill/PillMeter.h"
#include "platform/Scheduler.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <functional>
#include <optional>

class MenuBarPillViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the pill window")
    Q_PROPERTY(bool isHovered READ isHovered NOTIFY lookChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY lookChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY lookChanged)
    Q_PROPERTY(bool accessibilityMissing READ accessibilityMissing NOTIFY lookChanged)
    Q_PROPERTY(bool microphoneMissing READ microphoneMissing NOTIFY lookChanged)
    Q_PROPERTY(QString microphoneName READ microphoneName NOTIFY lookChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY lookChanged)
    // The engine's idle state line, as the panel shows it ("Ready" only when a
    // dictation can succeed): what a screen reader hears of the idle pill.
    Q_PROPERTY(QString readinessText READ readinessText NOTIFY lookChanged)
    Q_PROPERTY(QList<qreal> audioLevels READ audioLevels NOTIFY levelsChanged)
    Q_PROPERTY(QList<qreal> barHeights READ barHeights NOTIFY levelsChanged)
    Q_PROPERTY(int recordingSeconds READ recordingSeconds NOTIFY secondsChanged)
    Q_PROPERTY(QString formattedTime READ formattedTime NOTIFY secondsChanged)
    // Time since processing began, in steps of kProcessingFrame: the dots'
    // only clock.
    Q_PROPERTY(int processingMs READ processingMs NOTIFY processingFrame)

public:
    using Action = std::function<void()>;
    static constexpr int kLevelCount = PillMeter::kLevelCount;
    static constexpr std::chrono::milliseconds kHoverCollapseDelay{150};
    static constexpr double kDragThreshold = 3;
    // The processing dots are five pixels wide: twelve frames a second pulse
    // them as smoothly as sixty, and leave the cores to the on-device model,
    // which runs meanwhile on every one of them (each frame wakes this
    // process, the X server and the compositor).
    static constexpr std::chrono::milliseconds kProcessingFrame{80};

    explicit MenuBarPillViewModel(QObject* parent = nullptr);

    bool isHovered() const { return m_hovered; }
    bool isRecording() const { return m_recording; }
    bool isProcessing() const { return m_processing; }
    bool accessibilityMissing() const { return m_accessibilityMissing; }
    bool microphoneMissing() const { return m_microphoneMissing; }
    QString microphoneName() const { return m_microphoneName; }
    QString statusMessage() const { return m_statusMessage; }
    QString readinessText() const { return m_readinessText; }
    QList<qreal> audioLevels() const { return m_meter.levels(); }
    QList<qreal> barHeights() const;
    int recordingSeconds() const { return m_seconds; }
    int processingMs() const { return m_processingMs; }
    QString formattedTime() const;

    void setHovered(bool value);
    void setRecording(bool value);
    void setProcessing(bool value);
    void setAccessibilityMissing(bool value);
    void setMicrophoneMissing(bool value);
    void setMicrophoneName(const QString& name);
    void setStatusMessage(const QString& text);
    void setReadinessText(const QString& text);
    void resetLevels();
    // Main thread; other threads feed meter() directly.
    void appendLevel(float level);
    // The levels, the bars' springs and their pixels; safe from any thread.
    PillMeter& meter() { return m_meter; }
    void setRecordingSeconds(int seconds);
    bool isDragging() const { return m_dragStartOrigin.has_value(); }

    // A level bar's height: 2 to 20 points, quickly rising with the level.
    static qreal barHeight(qreal level, qreal minHeight = 2, qreal maxHeight = 20);
    static QString formatTime(int seconds);

    // Wiring by the window controller.
    Action onTapped;
    Action onHoverResize;
    std::function<QPointF()> windowOrigin;
    std::function<void(QPointF)> moveWindow;
    Action saveCurrentPosition;
    Action resetToDefaultPosition;
    // How long a single click waits for a second one (the desktop's setting by default).
    std::chrono::milliseconds doubleClickInterval;

    // The views' gestures. Points are global, y downwards as the pointer reports them.
    Q_INVOKABLE void hoverEntered();
    Q_INVOKABLE void hoverExited();
    Q_INVOKABLE void pointerPressed(QPointF global);
    Q_INVOKABLE void pointerMoved(QPointF global);
    Q_INVOKABLE void pointerReleased();
    Q_INVOKABLE void clicked();
    Q_INVOKABLE void doubleClicked();
    // A single click waiting out the double-click interval before it acts.
    bool isTapPending() const { return m_pendingTap.isActive(); }

signals:
    void lookChanged();
    void levelsChanged();
    void secondsChanged();
    void processingFrame();

private:
    bool m_hovered = false;
    bool m_recording = false;
    bool m_processing = false;
    bool m_accessibilityMissing = false;
    bool m_microphoneMissing = false;
    QString m_microphoneName;
    QString m_statusMessage;
    QString m_readinessText = QStringLiteral("Ready");
    PillMeter m_meter;
    int m_seconds = 0;
    int m_processingMs = 0;
    std::int64_t m_processingStart = 0;
    ScopedTimer m_processingFrames;

    ScopedTimer m_hoverCollapse;
    ScopedTimer m_pendingTap;
    std::optional<QPointF> m_pressPoint;
    std::optional<QPointF> m_dragStartOrigin;
    bool m_draggedSincePress = false;
};
