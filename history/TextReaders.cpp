/*
 * Conversions that report unusable text by throwing EConvertError with the text quoted, so a
 * returned value always stands for text that was understood.
 */
#include "history/LogFile.h"

#include "shell/Exceptions.h"

// Placeholder readers; the full rules follow.
TDateTime StrToDateTime(const QString& text, const TRegionalSettings&, const QDate&)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
}

qint32 StrToInt(const QString& text)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return v;
}
