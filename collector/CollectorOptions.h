#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The collector's command line:
//
//   ombrix-collector [--settings FILE] [--once | --check] | --version | --help
//
// What it ends with, for scripts and for systemd (which restarts it on a
// run-time failure but not on bad settings, RestartPreventExitStatus=2).
enum TCollectorExit : int {
    ceOk = 0,          // ended by a signal, --once read out, --check found everything usable
    ceFailure = 1,     // --once: no read-out; --check: a part does not work; a run-time failure
    ceBadSettings = 2, // the command line or the settings cannot be used
};

struct TCollectorOptions {
    // The settings file; empty: the one beside the program (its name with
    // ".INI"), as the window has it.
    QString SettingsFile;
    bool Once = false;    // one read-out, archived and published, then exit
    bool Check = false;   // the settings in effect, a try of each part, then exit
    bool Version = false;
    bool Help = false;
};

// The options of args (without the program's name); nothing, and a one-line
// reason in error, for a command line that cannot be used.
std::optional<TCollectorOptions> ParseCollectorOptions(const QStringList& args, QString& error);

// The text of --help.
QString CollectorUsage();
