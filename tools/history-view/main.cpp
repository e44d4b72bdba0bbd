// ombrix-history: the history window on its own, on any archive, for trying
// it on generated data (ombrix-archive-gen) and for pictures of it.
//
//   ombrix-history --database /tmp/archive.sqlite --plant demo
//   ombrix-history --database /tmp/archive.sqlite --view month --date 2026-06-01
//   ombrix-history --database /tmp/archive.sqlite --view day --date 2026-06-21 --png day.png
#include "archive/ArchiveConfig.h"
#include "archive/ArchiveWriter.h"
#include "shell/Desktop.h"
#include "shell/HistoryWindow.h"
#include "tools/ArchiveOptions.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>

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

} // namespace

// Checks the options before building any window, then shows the chosen view. Without --png it runs
// until the event loop ends; with it, the loop lasts until the picture is taken, and the exit
// status tells whether it was saved.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ombrix_Evaluation"));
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
                                 QStringLiteral("Save a picture of the window once the view is read, and end."),
                                 QStringLiteral("file"));
    parser.addOptions({archiveOptions.Database, archiveOptions.Plant, view, date, to, size, png});
    parser.process(app);
    TArchiveConfig config;
    if (const int status = archiveOptions.Read(parser, config))
        return status;

    THistoryViewKind kind = hvYear;
    if (!ViewKindFromName(parser.value(view), kind)) {
        std::fprintf(stderr, "--view: day, month, year, total or range\n");
        return 2;
    }
    TQtDesktop desktop;
    const QDate day = parser.isSet(date) ? QDate::fromString(parser.value(date), Qt::ISODate) : desktop.Now().date();
    // Without --to, a range covers 31 days, both ends included: from 1 June to 1 July.
    const QDate last = parser.isSet(to) ? QDate::fromString(parser.value(to), Qt::ISODate) : day.addDays(30);
    // fromString gives an invalid date for text it cannot read. A bad --to is refused for every
    // view, though only a range uses it.
    if (!day.isValid() || !last.isValid()) {
        std::fprintf(stderr, "dates are yyyy-mm-dd\n");
        return 2;
    }
    const QStringList wh = parser.value(size).split(QLatin1Char('x'));

    // The window is given a pointer to the writer and also the desktop, so both are declared
    // before it and destroyed after it.
    TArchiveWriter writer(config);
    THistoryWindow window(config, &writer, desktop);
    // A size that does not parse is ignored without a message: "900x" splits into "900" and an
    // empty text, which toInt turns into 0, and the window keeps its own size.
    if (wh.size() == 2 && wh[0].toInt() > 0 && wh[1].toInt() > 0)
        window.resize(wh[0].toInt(), wh[1].toInt());
    // The other kinds start from the view of the single day, which SwitchView turns into the kind
    // asked for.
    window.ShowView(kind == hvRange ? RangeView(day, last) : SwitchView(DayView(day), kind));
    window.show();

    if (parser.isSet(png)) {
        const QString out = parser.value(png);
        // Stays 1 unless a picture is saved, so closing the window before that also counts as
        // failure.
        int status = 1;
        // The lambdas hold references to out, status and window; these stay alive because
        // app.exec() returns inside this block.
        QObject::connect(&window, &THistoryWindow::ViewLoaded, &app, [&] {
            // One turn of the event loop, so that the window is laid out and painted.
            QTimer::singleShot(200, &app, [&] {
                // save picks the image format from the file name's suffix, so a name without a
                // known one fails here.
                status = window.grab().save(out) ? 0 : 1;
                if (status != 0)
                    std::fprintf(stderr, "%s could not be written\n", qPrintable(out));
                app.quit();
            });
        });
        app.exec();
        return status;
    }
    return app.exec();
}
