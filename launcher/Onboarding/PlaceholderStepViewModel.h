#pragma once
// Stand-in page for the steps this build does not have yet (Shortcut, Hold to
// Talk, Try It): names the step and offers its skip button.

#include <QObject>
#include <QString>

class OnboardingState;

class PlaceholderStepViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
public:
    PlaceholderStepViewModel(OnboardingState& state, QString title, QObject* parent = nullptr);
    QString title() const { return m_title; }
    Q_INVOKABLE void skip();

private:
    OnboardingState& m_state;
    QString m_title;
};
