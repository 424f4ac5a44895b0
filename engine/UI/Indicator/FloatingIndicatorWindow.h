#pragma once
// The transient message card: shown for a few seconds in the middle of the
// screen the user works on, then hidden by itself. Clicks go through it to the
// window below (an override-redirect window with no input region), and it
// never takes the focus.

#include "Core/Common/RecordingFeedback.h"
#include "UI/Indicator/IndicatorViewModel.h"
#include "platform/Scheduler.h"

#include <QObject>
#include <QList>
#include <QRect>
#include <QSize>
#include <optional>
#include <memory>

class QQuickWindow;
class QScreen;

class FloatingIndicatorWindow : public QObject, public FloatingIndicator {
    Q_OBJECT
public:
    static constexpr QSize kErrorSize{200, 50};
    static constexpr QSize kRetryableSize{280, 60};
    // A retryable message of two lines: taller, and wider up to this as it needs.
    static constexpr int kRetryableTwoLineHeight = 74;
    static constexpr int kRetryableMaxWidth = 440;
    static constexpr QSize kInfoSize{320, 50};
    static constexpr std::chrono::milliseconds kErrorTime{2500};
    static constexpr std::chrono::milliseconds kRetryableTime{5000};
    static constexpr std::chrono::milliseconds kInfoTime{4000};
    // The visible card is smaller than the window by a transparent margin.
    static constexpr QSize kCardInset{20, 6};
    static constexpr int kCardRadius = 22;

    explicit FloatingIndicatorWindow(QObject* parent = nullptr);
    ~FloatingIndicatorWindow() override;

    // FloatingIndicator
    void hide() override;
    void showError(const QString& message) override;
    void showRetryableError(const QString& message) override;
    void showWarning(const QString& message) override;
    void showMicSuggestion(const QString& deviceName) override;

    bool isVisible() const { return m_visible; }
    IndicatorViewModel& viewModel() { return m_viewModel; }
    QQuickWindow* window() const { return m_window.get(); }
    // The screen holding the centre of the active window's frame, else the
    // one under the pointer, else the primary screen.
    static QScreen* screenForFocusedWindow();
    // The window for a retryable message: 280 x 60 while it takes one line, else
    // two lines in the narrowest width (in steps of 20) that holds them whole.
    static QSize retryableSizeFor(const QString& message);
    // The same choice over screen rectangles: an index into `screens`.
    static int screenIndexFor(const QList<QRect>& screens, std::optional<QRect> activeFrame, QPoint pointer, int primary);

private:
    void present(IndicatorViewModel::Kind kind, const QString& message, QSize size, std::chrono::milliseconds time);
    void createWindow();
    void showAt(QSize size);
    void positionAtScreenCenter();
    void applyShape();

    IndicatorViewModel m_viewModel;
    std::unique_ptr<QQuickWindow> m_window;
    ScopedTimer m_dismissal;
    bool m_visible = false;
};
