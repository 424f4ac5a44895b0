// The launcher's alerts as the user sees them: message (also the title),
// informative text, the buttons in order with the first as default, and the
// answer given back; each saved under ui-shots/.

#include "launcher/App/MessageBoxAlerts.h"
#include "support/Offscreen.h"
#include "support/QmlScene.h"
#include "support/QtTestPrinters.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Shows each launcher alert through MessageBoxAlerts and answers it from a zero-delay timer, which
// finds the active modal QMessageBox, records its title, texts, icon, buttons and default into a
// Seen, saves a screenshot, then clicks the named button or presses Escape. The timer is queued
// before runModal, because runModal returns only after the box is answered, so the check has to
// run from inside its loop. Tests then compare the returned index, which follows the order the
// buttons were passed in (Move 0, Quit 1), against what the box showed.
struct Seen {
    QString title, text, informative;
    QStringList buttons;
    QString defaultButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers the alert once it is up by clicking `answer` (a button's text), or closes it with Escape.
int runAndAnswer(AlertPresenter::Style style, const QString& message, const QString& informative,
                 const QStringList& buttons, const QString& answer, const QString& shot, Seen* seen)
{
    // Zero delay: the callback runs once the modal loop is spinning, when the box is already the
    // active modal widget.
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // If no modal box is up when the timer fires, nothing is recorded and nothing answers.
        if (!box)
            return;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->informative = box->informativeText();
        seen->icon = box->icon();
        for (QAbstractButton* b : box->buttons())
            seen->buttons << b->text();
        // With no default button an empty string is recorded, which fails the default-button
        // checks.
        seen->defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        QmlScene::saveShot(box->grab().toImage(), shot);
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == answer) {
                QTest::mouseClick(b, Qt::LeftButton);
                return;
            }
        }
        // Reached when no button's text matches answer, which is always so for an empty answer;
        // Escape must then yield the last button's index.
        QTest::keyClick(box, Qt::Key_Escape);
    });
    return MessageBoxAlerts().runModal(style, message, informative, buttons);
}

TEST(MessageBoxAlerts, MoveQuestionAnswersTheButtonPressed)
{
    Seen seen;
    const QStringList buttons{QStringLiteral("Move Orvane"), QStringLiteral("Quit")};
    const QString question = QStringLiteral("Move Orvane to ~/.local/opt?");
    const QString informative = QStringLiteral("Orvane runs from your home folder's applications (~/.local/opt), not from a removable drive. Move it now?");
    EXPECT_EQ(runAndAnswer(AlertPresenter::Style::informational, question, informative,
                           buttons, QStringLiteral("Move Orvane"), QStringLiteral("alert-move-system"), &seen),
              0);
    // The message doubles as the window title, so title and text both equal the question.
    EXPECT_EQ(seen.title, question);
    EXPECT_EQ(seen.text, question);
    EXPECT_EQ(seen.informative, informative);
    EXPECT_EQ(seen.icon, QMessageBox::Information);
    EXPECT_EQ(seen.defaultButton, QStringLiteral("Move Orvane"));
    EXPECT_EQ(seen.buttons.size(), 2);
    EXPECT_TRUE(seen.buttons.contains(QStringLiteral("Quit")));

    Seen again;
    EXPECT_EQ(runAndAnswer(AlertPresenter::Style::informational, question, informative,
                           buttons, QStringLiteral("Quit"), QStringLiteral("alert-move-system"), &again),
              1);
    // Escape means the last button, never the move.
    EXPECT_EQ(runAndAnswer(AlertPresenter::Style::informational, question, informative,
                           buttons, QString(), QStringLiteral("alert-move-system"), &again),
              1);
}

TEST(MessageBoxAlerts, ReinstallAlertIsCriticalWithOneButton)
{
    Seen seen;
    const QString informative = QStringLiteral("The voice engine component is missing.\n\nPlease download Orvane again from "
                                               "https://kestrelworks.com/orvane and run \"bash scripts/install-and-run.sh\" in its folder "
                                               "to replace the current copy.");
    EXPECT_EQ(runAndAnswer(AlertPresenter::Style::critical, QStringLiteral("Orvane needs to be reinstalled"), informative,
                           {QStringLiteral("OK")}, QStringLiteral("OK"), QStringLiteral("alert-reinstall-system"), &seen),
              0);
    // The critical style shows the critical icon, and its single button answers index 0.
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(seen.informative, informative);
}

} // namespace
