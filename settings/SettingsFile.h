#pragma once

#include "base/FileAccess.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// The settings file: an INI file beside the program file, read and written
// with the rules of the Windows profile-string functions. Its text is kept
// as bytes in the PC's 8-bit character set (base/CodePage: the ANSI code
// page on Windows, Latin-1 elsewhere), so that every line the tool does not
// change is written back byte for byte.

// A path with its extension (the part from the last "." after the last path
// separator) replaced by ext; a name without one gets ext appended.
QString ChangeFileExt(const QString& path, const QString& ext);

// The settings file of a program file: its path with the extension ".INI".
QString SettingsFilePathFor(const QString& programFilePath);

// The value of key in section of an INI text, or def when the section or
// key is missing. Section and key names match without regard to case; the
// value is the rest of the key's line after the first "=", without leading
// and trailing blanks, and at most 2047 characters long.
QString ReadProfileString(const QByteArray& content, const QString& section, const QString& key,
                          const QString& def);

// A number as settings write it: "." or "," as the decimal point, blanks
// around it; nothing for an empty text or one that is no finite number.
std::optional<double> ProfileNumber(const QString& text);

// The INI text with key of section set to value: an existing key line of the
// section gets its value replaced, a missing key is added at the end of its
// section, a missing section is added at the end of the text. Every other
// line stays byte for byte; lines the tool writes end in CR LF.
QByteArray WriteProfileString(const QByteArray& content, const QString& section, const QString& key,
                              const QString& value);

// The largest settings file that is read: far above any real one (a few
// dozen bytes), small enough that a wrong file cannot hold up the start.
inline constexpr qint64 kMaxSettingsFileBytes = 1024 * 1024;

// Reads the whole settings file, without blocking and at most
// kMaxSettingsFileBytes; a folder, a pipe, a device or a larger file is
// not read (frNotRegular, frTooLarge).
TFileRead ReadSettingsText(const QString& path);

// Reads the whole settings file; nothing when it does not exist or cannot
// be read (see ReadSettingsText).
std::optional<QByteArray> ReadSettingsFile(const QString& path);

// Whether a file counts as marked read-only: it exists and has no write
// permission bit at all, whoever may write it (root may, but is refused too).
bool IsMarkedReadOnly(const QString& path);

// Writes the whole settings file: the file is replaced only once the whole
// text is written (where no temporary file can be made beside it, it is
// written in place), and a symbolic link stays one: its target is written.
// Raises EFileError "nach %s kann nicht geschrieben werden" with the path
// when the file cannot be written, including a file marked read-only and
// anything but a regular file.
void WriteSettingsFile(const QString& path, const QByteArray& content);

// The device paths that the section "Ports" assigns to the port names
// "COM1" to "COM4" (only names with a non-empty value are listed).
QMap<QString, QString> ReadPortDevices(const QByteArray& content);
