#pragma once
// A real application from Debian's packages on the test's display, under its
// window manager: started with a plain UTF-8 environment, found by its
// window's WM_CLASS, ended with the object.

#include <QProcess>
#include <QString>
#include <QStringList>

typedef struct _XDisplay Display;
class WindowManagerDisplay;

class RealApplication {
public:
    RealApplication(WindowManagerDisplay& wm, QString program, QStringList arguments, QString windowClass);
    ~RealApplication();
    RealApplication(const RealApplication&) = delete;
    RealApplication& operator=(const RealApplication&) = delete;

    // Whether the program is on the machine (scripts/install-deps.sh installs it).
    bool installed() const;
    // Starts it and waits until the window manager manages its window.
    bool start(int timeoutMs = 20000);
    unsigned long window() const { return m_window; }
    qint64 pid() const { return m_process.processId(); }

    // The window's WM_CLASS class; empty when it has none.
    static QString classOf(Display* display, unsigned long window);
    // A file written by the application, as text: a terminal in raw mode
    // hands on line ends as carriage returns; trailing ones are dropped.
    static QString readText(const QString& path);
    // A terminal whose shell writes what it is given to `file`, untouched: `sh -c` with it.
    static QString catInto(const QString& file);

private:
    WindowManagerDisplay& m_wm;
    QString m_program;
    QStringList m_arguments;
    QString m_windowClass;
    QProcess m_process;
    unsigned long m_window = 0;
};
