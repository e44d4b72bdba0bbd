#pragma once

#include <QByteArray>
#include <QString>

// Reading a file that a user names (a log file to load, the settings
// file) without letting it freeze the window or fill the memory: only
// regular files are read (a named pipe would block the open for good, a
// link to /dev/zero never ends), the open never waits, and at most
// maxBytes are taken. On Windows only a file on a disk is read
// (GetFileType): not a pipe, a serial port, the console or NUL.
struct TFileRead {
    enum TStatus {
        frOk,         // Bytes hold the whole file
        frMissing,    // nothing at the path
        frNotRegular, // a folder, a pipe, a device or a socket
        frTooLarge,   // more than maxBytes
        frFailed,     // it could not be opened or read
    };
    TStatus Status = frFailed;
    QByteArray Bytes;
    QString Reason; // for anything but frOk: why, in words ("not a regular file")
};

TFileRead ReadRegularFile(const QString& path, qint64 maxBytes);

// Writes bytes to a file that is replaced only once they are all written
// (the target of a symbolic link is written, the file's permissions kept).
// Where no temporary file can be made beside it, the file is written in
// place, as replacing an existing file asks. Returns the reason when that
// fails ("No space left on device"), an empty text otherwise.
QString WriteWholeFile(const QString& path, const QByteArray& bytes);

// The size limit in words ("1 MiB").
QString SizeInWords(qint64 bytes);

#ifdef Q_OS_WIN
// Windows: a folder's or file's path as the ANSI code page can hold it (see
// CodePage.h): a path with a character outside it is given in its short
// form (8.3 names, ASCII) where the system keeps short names for it, and
// PathFromShortForm gives the full form back; where there is no short
// form, the path is returned as it is. (Elsewhere paths are bytes.)
QString PathInShortForm(const QString& path);
QString PathFromShortForm(const QString& path);
#endif
