#include "shell/Translations.h"

#include <QCoreApplication>
#include <QTranslator>

QTranslator* InstallTranslations(QCoreApplication& app, const QLocale& locale)
{
    // Kept for the program's life, owned by the application.
    auto* translator = new QTranslator(&app);
    // Loads ":/i18n/ombrix_<language>.qm" for the first of the locale's
    // languages that has one; English needs none.
    if (!translator->load(locale, QStringLiteral("ombrix"), QStringLiteral("_"), QStringLiteral(":/i18n"))) {
        delete translator;
        return nullptr;
    }
    if (!QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}
