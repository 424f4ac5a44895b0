#pragma once
// A small Qt window with one focused text field ("Search mail", described
// "Mail search"), started with accessibility on as a process of its own
// (build/tests/accessible_field_window); stopped with the test.

#include <QProcess>
#include <QProcessEnvironment>

class AccessibleFieldWindow {
public:
    explicit AccessibleFieldWindow(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
    ~AccessibleFieldWindow();
    bool ready() const { return m_ready; }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    bool m_ready = false;
};
