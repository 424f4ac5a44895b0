#pragma once
// What the desktop's accessibility interface tells about another program:
// its name and the element that has its keyboard focus. Any thread.

#include <QString>
#include <chrono>
#include <optional>

class FocusedFieldReader {
public:
    struct FocusedElement {
        std::optional<QString> placeholder; // never empty when present
        std::optional<QString> description;
        std::optional<QString> roleName;    // the element's role as shown to users
    };
    struct Application {
        QString name;
        std::optional<FocusedElement> focused; // none when nothing has the focus or it cannot be read
    };

    virtual ~FocusedFieldReader() = default;
    // The command name of the running process `pid`; none when no process has that id.
    virtual std::optional<QString> processName(qint64 pid) = 0;
    // The application of process `pid` on the accessibility bus; none without
    // a bus, without such an application, or when it gives no answer within `bound`.
    virtual std::optional<Application> read(qint64 pid, std::chrono::milliseconds bound) = 0;

    // AT-SPI; not owned when set.
    static FocusedFieldReader& shared();
    static void setShared(FocusedFieldReader* reader); // nullptr restores the default
};
