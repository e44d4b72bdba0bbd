#pragma once

#include <QString>

// The application title: caption of the main window and of the default
// error display.
inline const QString kApplicationTitle = QStringLiteral("Ombrix_Evaluation");

// The text of the default error display: the message, with "." appended
// when it is not empty and its last character's code is above that of "."
// ("Device not opened." stays, "Unknown device" gets the dot).
inline QString ErrorDisplayText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}
