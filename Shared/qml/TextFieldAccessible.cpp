#include "Shared/qml/TextFieldAccessible.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace {

// The kit's field: a text field carrying the name the bus should read.
bool isKitField(QObject* object)
{
    return object && object->inherits("QQuickTextInput") && object->property("spokenName").isValid();
}

} // namespace

TextFieldAccessible::TextFieldAccessible(QQuickItem* field)
    : QAccessibleObject(field)
{
}

QAccessibleInterface* TextFieldAccessible::factory(const QString& className, QObject* object)
{
    // Asked once per class of the object's chain; one answer, at the template's class.
    if (className != QLatin1String("QQuickTextField") || !isKitField(object))
        return nullptr;
    return new TextFieldAccessible(static_cast<QQuickItem*>(object));
}

QQuickItem* TextFieldAccessible::item() const { return static_cast<QQuickItem*>(object()); }

bool TextFieldAccessible::hides() const
{
    // TextInput.Normal is 0; Password, NoEcho and PasswordEchoOnEdit all hide.
    return item()->property("echoMode").toInt() != 0;
}

QString TextFieldAccessible::shown() const
{
    // What the eye sees: the text, or one bullet a character while hidden.
    return item()->property("displayText").toString();
}

QWindow* TextFieldAccessible::window() const { return item()->window(); }

QRect TextFieldAccessible::rect() const
{
    QQuickItem* field = item();
    if (!field->window() || !field->isVisible())
        return {};
    const QPoint origin = field->window()->mapToGlobal(field->mapToScene(QPointF(0, 0)).toPoint());
    return {origin, QSize(int(field->width()), int(field->height()))};
}

QAccessibleInterface* TextFieldAccessible::parent() const
{
    QQuickWindow* window = item()->window();
    for (QQuickItem* up = item()->parentItem(); up; up = up->parentItem()) {
        if (window && up == window->contentItem())
            break;
        // Items without anything to tell the bus have no interface: skipped, as Qt does.
        if (QAccessibleInterface* found = QAccessible::queryAccessibleInterface(up))
            return found;
    }
    return window ? QAccessible::queryAccessibleInterface(window) : nullptr;
}

QAccessibleInterface* TextFieldAccessible::child(int) const { return nullptr; }
int TextFieldAccessible::childCount() const { return 0; }
int TextFieldAccessible::indexOfChild(const QAccessibleInterface*) const { return -1; }
QAccessibleInterface* TextFieldAccessible::childAt(int, int) const { return nullptr; }

QString TextFieldAccessible::text(QAccessible::Text kind) const
{
    switch (kind) {
    case QAccessible::Name: return item()->property("spokenName").toString();
    case QAccessible::Description: return item()->property("placeholderText").toString();
    case QAccessible::Value: return shown();
    default: return {};
    }
}

QAccessible::Role TextFieldAccessible::role() const { return QAccessible::EditableText; }

QAccessible::State TextFieldAccessible::state() const
{
    QQuickItem* field = item();
    QAccessible::State state;
    state.focusable = field->activeFocusOnTab();
    state.focused = field->hasActiveFocus();
    state.disabled = !field->isEnabled();
    state.readOnly = field->property("readOnly").toBool();
    state.editable = !state.readOnly;
    state.passwordEdit = hides();
    state.selectableText = true;
    state.invisible = !field->window() || !field->window()->isVisible() || !field->isVisible()
                      || qFuzzyIsNull(field->opacity());
    return state;
}

void* TextFieldAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
}

void TextFieldAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0)
        return;
    *startOffset = item()->property("selectionStart").toInt();
    *endOffset = item()->property("selectionEnd").toInt();
}

int TextFieldAccessible::selectionCount() const
{
    return item()->property("selectionStart").toInt() != item()->property("selectionEnd").toInt() ? 1 : 0;
}

void TextFieldAccessible::addSelection(int startOffset, int endOffset) { setSelection(0, startOffset, endOffset); }

void TextFieldAccessible::removeSelection(int) { QMetaObject::invokeMethod(item(), "deselect"); }

void TextFieldAccessible::setSelection(int, int startOffset, int endOffset)
{
    QMetaObject::invokeMethod(item(), "select", Q_ARG(int, startOffset), Q_ARG(int, endOffset));
}

int TextFieldAccessible::cursorPosition() const { return item()->property("cursorPosition").toInt(); }

void TextFieldAccessible::setCursorPosition(int position) { item()->setProperty("cursorPosition", position); }

QString TextFieldAccessible::text(int startOffset, int endOffset) const
{
    return shown().mid(startOffset, endOffset - startOffset);
}

int TextFieldAccessible::characterCount() const { return int(shown().size()); }

QRect TextFieldAccessible::characterRect(int) const { return {}; }

int TextFieldAccessible::offsetAtPoint(const QPoint&) const { return -1; }

void TextFieldAccessible::scrollToSubstring(int, int) {}

QString TextFieldAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = offset;
    return {};
}

QStringList TextFieldAccessible::actionNames() const { return {setFocusAction()}; }

void TextFieldAccessible::doAction(const QString& actionName)
{
    if (actionName == setFocusAction())
        item()->forceActiveFocus(Qt::OtherFocusReason);
}

QStringList TextFieldAccessible::keyBindingsForAction(const QString&) const { return {}; }
