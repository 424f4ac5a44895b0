/*
 * Updates the card's kind and text, and signals views only when either of them changes.
 */
#include "UI/Indicator/IndicatorViewModel.h"

void IndicatorViewModel::setState(Kind kind, const QString& message)
{
    if (kind == m_kind && message == m_message)
        return;
    m_kind = kind;
    m_message = message;
    emit stateChanged();
}
