#pragma once
#include "Shared/LivenessToken.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

typedef struct _XDisplay Display;
class QSocketNotifier;
class Scheduler;
class X11Connection;

// PRIMARY for a window that pastes from it: the user's text saved, this
// client's own window owning PRIMARY with the paste's text, and the user's
// given back once the window's own program has read it. Other programs
// reading meanwhile (clipboard managers read at every change of owner) get
// the paste's text and end nothing. Requests for the selection are answered
// as they come, from the main loop, on the paster's connection.
class X11PrimaryLoan {
public:
    // `scheduler` nullptr: the shared one at each use. `note`: the paster's log lines.
    X11PrimaryLoan(X11Connection& connection, Scheduler* scheduler, std::function<void(const QString&)> note);
    ~X11PrimaryLoan();

    // The text lent: the clipboard's, read when a window asks for it.
    void setText(const QString& text) { m_text = text; }
    // Asks PRIMARY's owner for the user's text; false when there is no answer
    // to wait for (no owner, or this client's loan still holds it).
    bool askUserText(Display* display);
    // Whether the owner's answer has come; its text, in one piece, is kept to give back.
    bool takeUserText(Display* display);
    // This client's window owns PRIMARY with the text, lent to the program
    // of `reader` (the window that takes the paste; 0: not known, the loan
    // lasts its whole time).
    void lend(Display* display, unsigned long reader);
    // Answers the requests for the lent PRIMARY; gives the user's selection
    // back once the reader's program has read the text, or after `pollsLeft`
    // more polls `poll` apart.
    void serve(int pollsLeft, std::chrono::milliseconds poll);

private:
    // While this client's window owns PRIMARY: with the paste's text until the
    // window has read it, then with the user's.
    struct Loan {
        std::optional<QByteArray> userText; // UTF-8; none: PRIMARY had no owner, or no text to be read
        bool returned = false; // the user's text is served again
        unsigned long readerClient = 0; // the client part of the reader's window id; 0: not known
    };
    Scheduler& scheduler() const;
    unsigned long selectionWindow(Display* display);
    // Answers the requests for PRIMARY that have come, and notes losing it.
    void serveSelection(Display* display);
    void giveBack(Display* display);

    X11Connection& m_connection;
    Scheduler* m_scheduler;
    std::function<void(const QString&)> m_note;
    QString m_text;
    std::unique_ptr<Loan> m_loan;
    unsigned long m_selectionWindow = 0;
    std::unique_ptr<QSocketNotifier> m_selectionRequests;
    LivenessToken m_alive;
};
