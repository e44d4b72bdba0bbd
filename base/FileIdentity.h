#pragma once

#include <QString>

#include <QtGlobal>

// Which file a path names, or a file that is open: on Linux (and other
// Unix systems) its device and inode, on Windows its volume's serial number
// and its file index. Two identities are equal when both name the same file
// on the disk, whatever its name or its content: a file replaced by another
// one under the same name (moved over it, deleted and made again) has
// another identity, one moved away and back the same.
struct TFileIdentity {
    quint64 Device = 0;
    quint64 File = 0;
    bool Valid = false; // false: no file (nothing at the path, or it could not be looked at)

    bool operator==(const TFileIdentity& other) const
    {
        return Valid == other.Valid && (!Valid || (Device == other.Device && File == other.File));
    }
    bool operator!=(const TFileIdentity& other) const { return !(*this == other); }
};

// The file at path now (a symbolic link is followed).
TFileIdentity IdentityOfPath(const QString& path);

// The file that handle (a descriptor, as QFile::handle() gives it) is open
// on, also when its name was taken away meanwhile.
TFileIdentity IdentityOfOpenFile(int handle);
