/*
 * Turns the command line into a set of options and holds the help text that describes them.
 * Parsing goes from left to right and stops at the first argument it cannot use, with the reason
 * in error and no options returned. The help text is written by hand, so a changed option has to
 * be changed in both places.
 */
#include "collector/CollectorOptions.h"

// args has to come without the program's name: the loop starts at index 0 and would refuse it as
// an unknown option. error is written only on failure. Where --settings is repeated, the last one
// wins.
std::optional<TCollectorOptions> ParseCollectorOptions(const QStringList& args, QString& error)
{
    TCollectorOptions o;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--settings")) {
            // The next argument is taken as the path whatever it looks like: "--settings --once"
            // names a file called "--once" and leaves Once unset.
            if (i + 1 >= args.size() || args[i + 1].isEmpty()) {
                error = QStringLiteral("--settings needs the settings file's path");
                return std::nullopt;
            }
            o.SettingsFile = args[++i];
        } else if (arg.startsWith(QLatin1String("--settings="))) {
            // 11 is the length of "--settings=", so "--settings=a.ini" leaves "a.ini".
            o.SettingsFile = arg.mid(11);
            if (o.SettingsFile.isEmpty()) {
                error = QStringLiteral("--settings needs the settings file's path");
                return std::nullopt;
            }
        } else if (arg == QLatin1String("--once")) {
            o.Once = true;
        } else if (arg == QLatin1String("--check")) {
            o.Check = true;
        } else if (arg == QLatin1String("--version")) {
            o.Version = true;
        } else if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            o.Help = true;
        } else {
            error = QStringLiteral("unknown option '%1' (try --help)").arg(arg);
            return std::nullopt;
        }
    }
    // Tested after the loop, so the order in which the two were given does not matter.
    if (o.Once && o.Check) {
        error = QStringLiteral("--once and --check exclude each other");
        return std::nullopt;
    }
    return o;
}

QString CollectorUsage()
{
    return QStringLiteral(
        "Usage: ombrix-collector [--settings FILE] [--once | --check]\n"
        "       ombrix-collector --version | --help\n"
        "\n"
        "Reads the solar inverter's data logger on its serial port without a window:\n"
        "live values and the daily read-outs into the archive, automatic read-outs\n"
        "as the section [Schedule] of the settings says, and MQTT for Home Assistant\n"
        "where [MQTT] turns it on. It never writes the settings file.\n"
        "\n"
        "  --settings FILE  the settings file (default: the one beside the program,\n"
        "                   its name with .INI)\n"
        "  --once           one read-out, archived and published, then exit\n"
        "  --check          show the settings in effect (no secret), try the port,\n"
        "                   the database and the broker, then exit\n"
        "  --version        show the version\n"
        "  -h, --help       show this text\n"
        "\n"
        "Signals: SIGTERM and SIGINT end it (the journal written, \"offline\"\n"
        "published, the port closed); SIGHUP reads the settings again; SIGUSR1\n"
        "reads the logger out now.\n"
        "\n"
        "Exit status: 0 ended as asked (or --once/--check succeeded), 1 a failure at\n"
        "run time (no read-out for --once, a part that does not work for --check),\n"
        "2 a command line or settings that cannot be used.\n");
}
