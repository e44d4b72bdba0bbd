#include "base/Version.h"

// OMBRIX_VERSION comes from the build (project VERSION), for this file only,
// so that a new version compiles one file again.
#ifndef OMBRIX_VERSION
#error "OMBRIX_VERSION is set by CMakeLists.txt"
#endif

QString ProgramVersion()
{
    return QStringLiteral(OMBRIX_VERSION);
}
