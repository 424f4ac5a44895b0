#include "launcher/App/MessageBoxAlerts.h"

#include <QMessageBox>
#include <QPushButton>

int MessageBoxAlerts::runModal(Style style, const QString& message, const QString& informative,
                               const QStringList& buttons)
{
    QMessageBox box(style == Style::critical ? QMessageBox::Critical : QMessageBox::Information, message, message);
    box.setObjectName(QStringLiteral("launcherAlert"));
    box.setInformativeText(informative);
    QList<QPushButton*> pushButtons;
    for (const QString& title : buttons)
        pushButtons.append(box.addButton(title, pushButtons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    if (pushButtons.isEmpty())
        pushButtons.append(box.addButton(QMessageBox::Ok));
    box.setDefaultButton(pushButtons.first());
    box.setEscapeButton(pushButtons.last());
    box.exec();
    return static_cast<int>(pushButtons.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
}
