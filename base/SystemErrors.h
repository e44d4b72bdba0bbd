#pragma once

#include <QString>

// The system's own text of an error number in the user's language: on
// Windows a Win32 error's (FormatMessage: "Access is denied."), elsewhere
// an errno value's (strerror: "Input/output error").
QString SystemErrorText(int code);
