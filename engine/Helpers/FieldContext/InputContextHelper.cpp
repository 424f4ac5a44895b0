#include "Helpers/FieldContext/InputContextHelper.h"

#include "platform/FocusedFieldReader.h"

namespace InputContextHelper {

std::optional<InputFieldContext> getInputContext(qint64 pid)
{
    return getInputContext(pid, FocusedFieldReader::shared());
}

std::optional<InputFieldContext> getInputContext(qint64 pid, FocusedFieldReader& reader)
{
    const std::optional<QString> process = reader.processName(pid);
    if (!process)
        return std::nullopt;
    const std::optional<FocusedFieldReader::Application> app = reader.read(pid, kReadBound);
    InputFieldContext context;
    context.appName = app && !app->name.isEmpty() ? app->name : *process;
    if (context.appName.isEmpty())
        context.appName = QStringLiteral("Unknown");
    if (!app || !app->focused)
        return context;
    const auto nonEmpty = [](const std::optional<QString>& text) {
        return text && !text->isEmpty() ? text : std::nullopt;
    };
    context.placeholder = nonEmpty(app->focused->placeholder);
    context.fieldDescription = nonEmpty(app->focused->description);
    context.roleDescription = nonEmpty(app->focused->roleName);
    return context;
}

} // namespace InputContextHelper
