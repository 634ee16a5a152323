// checked_file.h - files written so that "written" is true: every write's count
// is checked, the data are flushed to the disk (fsync) and the file's size is
// compared with what was meant to be in it. A full disk makes a write fail
// after its file was opened, and buffered writers (QSaveFile on Qt 5.15, stdio)
// can report success anyway; these functions cannot. POSIX, Qt Core for names.
#ifndef SV_WORKFLOW_CHECKED_FILE_H
#define SV_WORKFLOW_CHECKED_FILE_H

#include <QByteArray>
#include <QString>

// Creates path, which must not exist yet, holding bytes. On failure *why says
// what went wrong in a few words and no file remains.
bool writeNewFile(const QString& path, const QByteArray& bytes, QString* why);

// Copies source into the new file target, the same way.
bool copyToNewFile(const QString& source, const QString& target, QString* why);

// Writes bytes to path whether or not it exists: through a new file beside it
// that is renamed over it, so that path holds the old text or the new one,
// never a part.
bool replaceFile(const QString& path, const QByteArray& bytes, QString* why);

// Writes the data of an existing file or the entries of a folder to the disk.
bool syncPath(const QString& path, QString* why);

// Renames from to to only when to does not exist, atomically. 0 when renamed,
// EEXIST when to exists, another errno otherwise (EINVAL: the file system
// cannot do it atomically).
int renameNoReplace(const QString& from, const QString& to);

#endif // SV_WORKFLOW_CHECKED_FILE_H
