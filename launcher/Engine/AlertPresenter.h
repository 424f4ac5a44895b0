#pragma once
// The launcher's modal alerts: the only things it ever shows besides the onboarding.

#include <QString>
#include <QStringList>

class AlertPresenter {
public:
    enum class Style { informational, critical };

    virtual ~AlertPresenter() = default;
    // Runs the alert modally; answers the index of the pressed button (0 = the
    // first, the default one), or -1 when it was closed without a button.
    virtual int runModal(Style style, const QString& message, const QString& informative,
                         const QStringList& buttons) = 0;
};
