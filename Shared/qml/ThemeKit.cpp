/*
 * Registers the theme module's QML types and the text field's accessibility factory, then gives
 * this engine the kit's import path.
 */
#include "Shared/qml/ThemeKit.h"
#include "Shared/qml/TextFieldAccessible.h"

#include <QAccessible>
#include <QQmlEngine>

// Generated with the module's type registrations.
void qml_register_types_Orvane_Theme();

namespace ThemeKit {

void install(QQmlEngine& engine)
{
    // A function-local static runs once per process, so a later engine gets only the import path.
    static const bool registered = [] {
        qml_register_types_Orvane_Theme();
        QAccessible::installFactory(&TextFieldAccessible::factory);
        return true;
    }();
    Q_UNUSED(registered);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

} // namespace ThemeKit
