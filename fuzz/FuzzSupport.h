#pragma once

// What the fuzz targets share: Qt started offscreen once per process, a
// desktop whose boxes and dialogs return at once, a scratch folder, a
// failure report that libFuzzer records as a crash, and a check of a memo's
// lines against its text.

#include "widgets/Controls.h"
#include "shell/Desktop.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <optional>

// Sanitizer defaults built into every target, so that a run by hand finds
// the same faults as scripts/fuzz.sh: undefined behaviour stops the run
// (the build lets it recover otherwise), and fontconfig's process-wide
// caches, which Qt fills on the first text it draws and never frees, are
// not reported as leaks.
extern "C" const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1";
}
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace fuzz {

// An invariant that does not hold: print it and abort, so that libFuzzer
// saves the input as a crash.
[[noreturn]] inline void Fail(const char* what, const QString& detail = QString())
{
    std::fprintf(stderr, "\n*** fuzz invariant broken: %s\n", what);
    if (!detail.isEmpty())
        std::fprintf(stderr, "    %s\n", detail.toLocal8Bit().constData());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(cond, detail)                                                                        \
    do {                                                                                                \
        if (!(cond))                                                                                    \
            ::fuzz::Fail(#cond, (detail));                                                              \
    } while (0)

// A scratch folder for the process (under TMPDIR), removed at normal exit.
// Its objects are never destroyed, so that the removal at exit can still
// use them.
inline const QString& ScratchDir()
{
    static QTemporaryDir* dir = nullptr;
    static const QString* path = [] {
        dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/ombrix-fuzz-XXXXXX"));
        if (!dir->isValid())
            Fail("cannot create a scratch folder", dir->errorString());
        auto* p = new QString(dir->path());
        std::atexit([] { QDir(ScratchDir()).removeRecursively(); });
        return p;
    }();
    return *path;
}

// Starts a QApplication on the offscreen platform, once per process. It is
// never destroyed: libFuzzer ends the process with exit(), and tearing Qt
// down from static destructors would only add noise at the end of a run.
inline void StartQt()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(ScratchDir()));
    qputenv("QT_QUIT_ON_LAST_WINDOW_CLOSED", "0");
    // Qt gets its own argument list, so that it cannot take away any of
    // libFuzzer's flags.
    static int argc = 1;
    static char name[] = "ombrix-fuzz";
    static char* argv[] = {name, nullptr};
    auto* app = new QApplication(argc, argv);
    app->setQuitOnLastWindowClosed(false);
}

// A memo seen as lines agrees with its text: LineCount is the number of
// lines of Text() (a break at the very end starting no further line), and
// Line gives them, looked at on the first, the last and a few between.
inline void CheckMemoLines(TMemo* memo, const char* what)
{
    const QString text = memo->Text();
    QStringList lines = text.split(QLatin1Char('\n'));
    if (text.isEmpty() || text.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    const int count = memo->LineCount();
    FUZZ_CHECK(count == lines.size(), QStringLiteral("%1: LineCount %2, text of %3 lines").arg(QLatin1String(what)).arg(count).arg(lines.size()));
    for (const int i : {0, 1, 5, 6, 7, 8, 9, count / 2, count - 2, count - 1}) {
        if (i < 0 || i >= count)
            continue;
        FUZZ_CHECK(memo->Line(i) == lines[i],
                   QStringLiteral("%1: line %2 is '%3', text has '%4'").arg(QLatin1String(what)).arg(i).arg(memo->Line(i), lines[i]));
    }
    FUZZ_CHECK(memo->Line(count).isEmpty() && memo->Line(-1).isEmpty(), QLatin1String(what));
}

} // namespace fuzz
