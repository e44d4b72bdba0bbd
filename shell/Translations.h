#pragma once

#include <QLocale>

class QCoreApplication;
class QTranslator;

// The texts of the history window and the other additions, in the
// language of the system: German where the system's first language is
// German, English (the texts as written) otherwise. The translations are
// compiled from translations/*.ts at build time into the program. The main
// window's own texts are not translated: they stay as they are.
//
// Returns the translator installed (owned by app), or null when the
// language needs none or has none. Call once, after the application object
// exists.
QTranslator* InstallTranslations(QCoreApplication& app, const QLocale& locale = QLocale::system());
