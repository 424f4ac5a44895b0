#pragma once
// A step page's view model as the container sees it: told once when its page
// is on screen and once when it goes (a step change, or the window closing).

#include <QObject>

class StepViewModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void appear() {}
    virtual void disappear() {}
};
