// The least a program can do while the engine records: wake every 50 ms (the
// level meter's pace) on Qt's event loop and do nothing else. Measured beside
// parecord to show what the wake-ups alone cost on the machine at hand.

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTimer tick;
    tick.start(50);
    return app.exec();
}
