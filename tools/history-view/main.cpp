// ombrix-history: the history window on its own: on the archive of
// ombrix-evaluation beside it (its settings file's [Archive] and [Plant]),
// or on any archive, for trying it on generated data (ombrix-archive-gen)
// and for pictures of it.
//
//   ombrix-history
//   ombrix-history --database /tmp/archive.sqlite --plant demo
//   ombrix-history --database /tmp/archive.sqlite --view month --date 2026-06-01
//   ombrix-history --database /tmp/archive.sqlite --view day --date 2026-06-21 --png day.png
//   ombrix-history --database /tmp/archive.sqlite --settings plant.INI --table --png table.png
//   ombrix-history --database /tmp/archive.sqlite --settings plant.INI --view year --pdf 2026.pdf
//   ombrix-history --settings ombrix-evaluation.INI   (the archive that file's [Archive] names)
#include "archive/ArchiveConfig.h"
#include "archive/ArchiveWriter.h"
#include "settings/SettingsFile.h"
#include "shell/Desktop.h"
#include "shell/HistoryWindow.h"
#include "shell/Translations.h"
#include "tools/ArchiveOptions.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Matches the whole name, case included. On an unknown name it returns false and leaves kind as it
// was.
bool ViewKindFromName(const QString& name, THistoryViewKind& kind)
{
    static const struct {
        const char* Name;
        THistoryViewKind Kind;
    } kKinds[] = {{"day", hvDay}, {"month", hvMonth}, {"year", hvYear}, {"total", hvTotal}, {"range", hvRange}};
    for (const auto& k : kKinds) {
        if (name == QLatin1String(k.Name)) {
            kind = k.Kind;
            return true;
        }
    }
    return false;
}

// The real desktop with the settings file of ombrix-evaluation (or the one
// named), for its sections [Archive] and [Plant].
class TToolDesktop : public TQtDesktop {
public:
    QString Settings;
    QString SettingsFilePath() override { return Settings; }
};

bool Asked(int argc, char** argv, std::initializer_list<const char*> options)
{
    for (int i = 1; i < argc; ++i) {
        for (const char* option : options) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
#ifdef Q_OS_WIN
    // A program with windows has no console: started from one (and its
    // output not redirected), what it prints goes to that console.
    if (GetStdHandle(STD_ERROR_HANDLE) == nullptr && AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
#endif
    // --help and --version need no display: answered without the widgets.
    // A picture (--png) needs none either: drawn offscreen where there is
    // no display.
    std::unique_ptr<QCoreApplication> application;
    if (Asked(argc, argv, {"--help", "-h", "-?", "--help-all", "--version", "-v"})) {
        application = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        if (Asked(argc, argv, {"--png", "--pdf"}) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
            && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QApplication>(argc, argv);
    }
    QCoreApplication& app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("Ombrix_Evaluation"));
    InstallTranslations(app);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Ombrix_Evaluation history window on an archive."));
    parser.addHelpOption();
    const TArchiveOptions archiveOptions;
    const QCommandLineOption view(QStringLiteral("view"), QStringLiteral("day, month, year (default), total or range."),
                                  QStringLiteral("kind"), QStringLiteral("year"));
    const QCommandLineOption date(QStringLiteral("date"), QStringLiteral("The day the view shows, yyyy-mm-dd (today)."),
                                  QStringLiteral("date"));
    const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("The last day of a range, yyyy-mm-dd."),
                                QStringLiteral("date"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Window size WxH (900x600)."),
                                  QStringLiteral("size"), QStringLiteral("900x600"));
    const QCommandLineOption png(QStringLiteral("png"),
                                 QStringLiteral("Save a picture of the window once the view is read, and end "
                                                "(exit status 1 when the archive cannot be read)."),
                                 QStringLiteral("file"));
    const QCommandLineOption settings(QStringLiteral("settings"),
                                      QStringLiteral("The settings file whose sections [Archive] (without --database) "
                                                     "and [Plant] are used (default: ombrix-evaluation.INI beside the "
                                                     "program, which ombrix-evaluation uses when installed there)."),
                                      QStringLiteral("file"));
    const QCommandLineOption pdf(QStringLiteral("pdf"),
                                 QStringLiteral("Save the report of the view as PDF once it is read, and end (exit "
                                                "status 1 when the archive cannot be read)."),
                                 QStringLiteral("file"));
    const QCommandLineOption table(QStringLiteral("table"), QStringLiteral("Show the table instead of the chart."));
    const QCommandLineOption noCompare(QStringLiteral("no-compare"), QStringLiteral("Do not compare with earlier years."));
    const QCommandLineOption sides(QStringLiteral("curves"),
                                   QStringLiteral("Further curves of the day view: any of us, un, t, comma-separated."),
                                   QStringLiteral("list"));
    parser.addOptions({archiveOptions.Database, archiveOptions.Plant, view, date, to, size, png, pdf, settings, table,
                       noCompare, sides});
    parser.process(app);
    TToolDesktop desktop;
    desktop.Settings = parser.isSet(settings)
        ? QFileInfo(parser.value(settings)).absoluteFilePath()
        : QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("ombrix-evaluation.INI"));
    const TFileRead settingsRead = ReadSettingsText(desktop.Settings);
    // A file named that cannot be read is said, not passed over.
    if (parser.isSet(settings) && settingsRead.Status != TFileRead::frOk) {
        std::fprintf(stderr, "--settings: %s cannot be read: %s\n", qPrintable(QDir::toNativeSeparators(desktop.Settings)),
                     qPrintable(settingsRead.Status == TFileRead::frMissing ? QStringLiteral("no such file")
                                                                           : settingsRead.Reason));
        return 2;
    }
    TArchiveConfig config;
    if (parser.isSet(archiveOptions.Database)) {
        if (const int status = archiveOptions.Read(parser, config))
            return status;
    } else {
        // The archive the settings file names, as ombrix-evaluation finds it.
        try {
            const QByteArray ini = settingsRead.Status == TFileRead::frOk ? settingsRead.Bytes : QByteArray();
            config = ReadArchiveConfig(ini, desktop.Settings, QSysInfo::machineHostName(), desktop.ArchiveFolder());
            if (parser.isSet(archiveOptions.Plant))
                config.Plant = parser.value(archiveOptions.Plant);
        } catch (const EArchiveError& e) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(QDir::toNativeSeparators(desktop.Settings)), qPrintable(e.Message));
            return 1;
        }
    }

    THistoryViewKind kind = hvYear;
    if (!ViewKindFromName(parser.value(view), kind)) {
        std::fprintf(stderr, "--view: day, month, year, total or range\n");
        return 2;
    }
    const QDate day = parser.isSet(date) ? QDate::fromString(parser.value(date), Qt::ISODate) : desktop.Now().date();
    const QDate last = parser.isSet(to) ? QDate::fromString(parser.value(to), Qt::ISODate) : day.addDays(30);
    if (!day.isValid() || !last.isValid()) {
        std::fprintf(stderr, "dates are yyyy-mm-dd\n");
        return 2;
    }
    const QStringList wh = parser.value(size).split(QLatin1Char('x'));

    // Imports go through a writer; a picture needs none (nor a writer that
    // might make an archive where there is none).
    std::unique_ptr<TArchiveWriter> writer;
    const bool once = parser.isSet(png) || parser.isSet(pdf);
    if (!once)
        writer = std::make_unique<TArchiveWriter>(config);
    THistoryWindow window(config, writer.get(), desktop);
    if (wh.size() == 2 && wh[0].toInt() > 0 && wh[1].toInt() > 0)
        window.resize(wh[0].toInt(), wh[1].toInt());
    window.SetCompare(!parser.isSet(noCompare));
    int curves = 0;
    for (const QString& c : parser.value(sides).split(QLatin1Char(','), Qt::SkipEmptyParts))
        curves |= c == QLatin1String("us") ? csSolarU : c == QLatin1String("un") ? csNetzU : c == QLatin1String("t") ? csTemperature : 0;
    window.SetSideCurves(curves);
    window.ShowView(kind == hvRange ? RangeView(day, last) : SwitchView(DayView(day), kind));
    window.ShowTable(parser.isSet(table));
    window.show();

    if (once) {
        int status = 1;
        QObject::connect(&window, &THistoryWindow::ViewLoaded, &app, [&] {
            // An archive that cannot be read is said, and nothing made.
            if (!window.ErrorText().isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(window.ErrorText()));
                app.quit();
                return;
            }
            // One turn of the event loop, so that the window is laid out and painted.
            QTimer::singleShot(200, &app, [&] {
                status = 0;
                if (parser.isSet(png) && !window.grab().save(parser.value(png))) {
                    std::fprintf(stderr, "%s could not be written\n", qPrintable(parser.value(png)));
                    status = 1;
                }
                if (parser.isSet(pdf)) {
                    QFile file(parser.value(pdf));
                    const QByteArray bytes = window.ReportPdf();
                    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
                        std::fprintf(stderr, "%s could not be written\n", qPrintable(parser.value(pdf)));
                        status = 1;
                    }
                }
                app.quit();
            });
        });
        QCoreApplication::exec();
        return status;
    }
    return QCoreApplication::exec();
}
