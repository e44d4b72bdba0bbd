// ombrix-collector: the data logger read without a window (see
// collector/Collector.h and CollectorOptions.h).
#include "base/ProcessEnd.h"
#include "base/TerminationSignals.h"
#include "base/Version.h"
#include "collector/Collector.h"
#include "collector/CollectorLog.h"
#include "collector/CollectorOptions.h"
#include "collector/SystemNotify.h"
#include "schedule/Scheduler.h"
#include "settings/SettingsFile.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

// Everything with a destructor lives in here, so that it is gone before main hands the exit code
// to FinishProcess.
static int Run(int argc, char* argv[])
{
    // Comes first: the arguments and the program's path, from which the default settings file is
    // named, are asked of it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ombrix-collector"));
    QCoreApplication::setApplicationVersion(ProgramVersion());
    TCollectorLog log;
    QString error;
    const std::optional<TCollectorOptions> options = ParseCollectorOptions(app.arguments().mid(1), error);
    if (!options) {
        std::fprintf(stderr, "ombrix-collector: %s\n", error.toLocal8Bit().constData());
        return ceBadSettings;
    }
    if (options->Help) {
        std::printf("%s", CollectorUsage().toLocal8Bit().constData());
        return ceOk;
    }
    if (options->Version) {
        std::printf("ombrix-collector %s\n", ProgramVersion().toLocal8Bit().constData());
        return ceOk;
    }
    const QString settings = options->SettingsFile.isEmpty()
        ? SettingsFilePathFor(QCoreApplication::applicationFilePath())
        : options->SettingsFile;
    // Done before the notifier and the collector exist, so a check reports nothing to systemd; its
    // result is the exit code.
    if (options->Check)
        return TCollector::Check(settings, log);

    // Declared before the collector, which is given both: locals are destroyed in reverse order,
    // so they outlive it.
    TSystemNotify notify;
    TSystemScheduleClock clock;
    TCollector collector(log, notify, clock);
    int exitCode = ceOk;
    // SIGTERM and SIGINT end it as closing the window ends the window;
    // SIGHUP reads the settings again, SIGUSR1 reads the logger out now.
#ifdef Q_OS_UNIX
    const std::vector<int> more{SIGUSR1};
#else
    const std::vector<int> more;
#endif
    // The handler refers to collector and log, so it is declared after them and goes first.
    TTerminationSignals termination([&](int signo) {
#ifdef Q_OS_UNIX
        if (signo == SIGHUP) {
            collector.Reload();
            return;
        }
        if (signo == SIGUSR1) {
            log.Notice(QStringLiteral("A read-out is asked for (SIGUSR1)."));
            collector.ReadOutNow();
            return;
        }
#endif
        Q_UNUSED(signo);
        log.Notice(QStringLiteral("Ending, as asked."));
        QCoreApplication::exit(ceOk);
    },
                                nullptr, more);
    // Stop can run here and again after exec, so it must bear being called twice.
    termination.SetOnEnding([&] { collector.Stop(); });
    // The code given here is what exec returns below. QCoreApplication::exit has no effect before
    // exec runs, so this works only for a Finished that comes from the event loop.
    QObject::connect(&collector, &TCollector::Finished, &app, [](int code) { QCoreApplication::exit(code); });
    // Returns without entering the event loop, so Stop is not called on this path.
    if (!collector.Start(settings, options->Once))
        return ceBadSettings;
    exitCode = QCoreApplication::exec();
    collector.Stop();
    log.Notice(QStringLiteral("Ended."));
    return exitCode;
}

int main(int argc, char* argv[])
{
    return FinishProcess(Run(argc, argv));
}
