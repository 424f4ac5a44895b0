// A small program with a focused text field for the accessibility tests:
//   accessible_field_window [placeholder] [description]
// Prints "ready" once the field has the keyboard focus; runs until killed.

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Field Window"));
    const QStringList args = app.arguments();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QLineEdit(&window);
    other->setAccessibleName(QStringLiteral("Subject"));
    auto* field = new QLineEdit(&window);
    field->setPlaceholderText(args.value(1, QStringLiteral("Search mail")));
    field->setAccessibleDescription(args.value(2, QStringLiteral("Mail search")));
    layout->addWidget(other);
    layout->addWidget(field);
    window.show();
    window.activateWindow();
    field->setFocus();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!field->hasFocus()) {
            window.activateWindow();
            field->setFocus();
            return;
        }
        poll.stop();
        std::printf("ready\n");
        std::fflush(stdout);
    });
    poll.start(20);
    return app.exec();
}
