#pragma once

#include "archive/ArchiveConfig.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QSysInfo>

#include <cstdio>

// The options of the tools that open an archive: --database (what the
// settings file's Database= holds: an SQLite file, relative to the current
// folder, or a postgresql:// address) and --plant (the host name by default).
struct TArchiveOptions {
    QCommandLineOption Database{QStringLiteral("database"),
                                QStringLiteral("SQLite file or postgresql:// address (as Database= in the settings)."),
                                QStringLiteral("db")};
    QCommandLineOption Plant{QStringLiteral("plant"), QStringLiteral("Plant name (default: host name)."),
                             QStringLiteral("name"), QSysInfo::machineHostName()};

    // The archive's settings from the parsed options: 0, or, with the reason
    // printed, the tool's exit status: 2 when --database is missing, 1 when
    // it cannot be used.
    int Read(const QCommandLineParser& parser, TArchiveConfig& config) const
    {
        if (!parser.isSet(Database)) {
            std::fprintf(stderr, "--database is required\n");
            return 2;
        }
        try {
            const QByteArray ini = "[Archive]\r\nDatabase=" + parser.value(Database).toUtf8() + "\r\n";
            config = ReadArchiveConfig(ini, QDir::currentPath() + QStringLiteral("/x.INI"), parser.value(Plant));
            return 0;
        } catch (const EArchiveError& e) {
            std::fprintf(stderr, "%s\n", qPrintable(e.Message));
            return 1;
        }
    }
};
