#pragma once
// The launcher's alerts as modal message boxes. The message is also the
// window's title, which is what the desktop shows in its window list.

#include "launcher/Engine/AlertPresenter.h"

class MessageBoxAlerts : public AlertPresenter {
public:
    int runModal(Style style, const QString& message, const QString& informative, const QStringList& buttons) override;
};
