#pragma once
// The onboarding window: 640 x 560, titled "Orvane", closable only, always
// dark, centred and in front; its content is the QML onboarding view over
// the container view model.

#include "launcher/Onboarding/StepParts.h"

#include <QObject>
#include <QSize>
#include <functional>
#include <memory>

class OnboardingContainerViewModel;
class QQmlEngine;
class QQuickWindow;

class OnboardingWindow : public QObject {
    Q_OBJECT
public:
    static constexpr QSize kSize{640, 560};

    // `services.raiseWindow` is filled in by the window itself.
    OnboardingWindow(StepParts services, std::function<void()> onComplete, QObject* parent = nullptr);
    ~OnboardingWindow() override;

    void present();
    // Closes without counting as the user's close.
    void closeWindow();
    void raise();

    QQuickWindow* window() const { return m_window; }
    QQmlEngine& engine() { return *m_engine; }
    OnboardingContainerViewModel& container() { return *m_container; }

signals:
    // The user closed the window before the end.
    void closedByUser();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<OnboardingContainerViewModel> m_container;
    std::unique_ptr<QQmlEngine> m_engine;
    QQuickWindow* m_window = nullptr; // owned by the engine's root object
    bool m_closingOurselves = false;
};
