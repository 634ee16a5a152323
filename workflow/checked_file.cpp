// checked_file.cpp - see checked_file.h.
#include "checked_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the path as the bytes the POSIX calls take. The result owns those bytes, so constData() of
// an unnamed result is good only until the end of the full expression it stands in.
QByteArray nameOf(const QString& path)
{
    return QFile::encodeName(path);
}

// Returns false whatever it is given, so a caller can report and leave in one statement. The
// reason reads like "cannot create /r/a.yml (File exists)"; why may be null.
bool fail(QString* why, const QString& what, int error)
{
    if (why != nullptr) {
        *why = QStringLiteral("%1 (%2)").arg(what, QString::fromLocal8Bit(std::strerror(error)));
    }
    return false;
}

// Writes all of bytes to fd; a short write is retried, an error ends it.
bool writeAll(int fd, const char* data, qint64 size, int* error)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            // A signal came before any byte was written, so the same range is tried again.
            if (errno == EINTR) {
                continue;
            }
            *error = errno;
            return false;
        }
        // No progress and no errno: without an error of its own here the loop could spin forever.
        if (n == 0) {
            *error = EIO;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// The open file's data on the disk, its size the one meant, and closed without
// an error: only then is it written.
bool finish(int fd, qint64 size, int* error)
{
    struct stat info;
    bool ok = true;
    if (::fsync(fd) != 0) {
        *error = errno;
        ok = false;
    } else if (::fstat(fd, &info) != 0) {
        *error = errno;
        ok = false;
    } else if (info.st_size != size) {
        *error = EIO;
        ok = false;
    }
    // A close error counts only when nothing failed before, otherwise it would hide the earlier
    // cause.
    if (::close(fd) != 0 && ok) {
        *error = errno;
        ok = false;
    }
    return ok;
}

// Streams source into the open fd; the number of bytes copied in *copied.
bool copyInto(const QString& source, int fd, qint64* copied, int* error, QString* failed)
{
    const int in = ::open(nameOf(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = errno;
        *failed = QStringLiteral("cannot read %1").arg(source);
        return false;
    }
    static const size_t kChunk = 1 << 16;
    std::vector<char> buffer(kChunk);
    *copied = 0;
    for (;;) {
        // A short read is normal; only 0 ends the loop. A regular file of 150000 bytes typically
        // comes as 65536, 65536 and 18928, and *copied ends at 150000, the size finish() then
        // expects of the target.
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *error = errno;
            *failed = QStringLiteral("cannot read %1").arg(source);
            ::close(in);
            return false;
        }
        if (n == 0) {
            break;
        }
        if (!writeAll(fd, buffer.data(), n, error)) {
            *failed = QStringLiteral("cannot write");
            ::close(in);
            return false;
        }
        *copied += n;
    }
    ::close(in);
    return true;
}

} // namespace

bool writeNewFile(const QString& path, const QByteArray& bytes, QString* why)
{
    const QByteArray name = nameOf(path);
    // O_EXCL makes an existing name an error, so the unlink further down can only remove a file
    // this call created.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail(why, QStringLiteral("cannot create %1").arg(path), errno);
    }
    int error = 0;
    const bool written = writeAll(fd, bytes.constData(), bytes.size(), &error);
    if (!written) {
        ::close(fd);
    }
    // finish() runs only after a full write and closes fd itself; after a failed write fd was
    // closed just above. Either way it is closed once.
    if (!written || !finish(fd, bytes.size(), &error)) {
        ::unlink(name.constData());
        return fail(why, QStringLiteral("cannot write %1").arg(path), error);
    }
    return true;
}

// Same contract as writeNewFile: the target must not exist, and a partial copy is removed. Neither
// flushes the folder entry; that takes syncPath on the folder.
bool copyToNewFile(const QString& source, const QString& target, QString* why)
{
    const QByteArray name = nameOf(target);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail(why, QStringLiteral("cannot create %1").arg(target), errno);
    }
    int error = 0;
    qint64 copied = 0;
    QString failed;
    const bool written = copyInto(source, fd, &copied, &error, &failed);
    if (!written) {
        ::close(fd);
    }
    if (!written || !finish(fd, copied, &error)) {
        ::unlink(name.constData());
        // An empty text means the copying succeeded and finish() failed, so the target is named.
        return fail(why, failed.isEmpty() ? QStringLiteral("cannot write %1").arg(target) : failed,
                    error);
    }
    return true;
}

bool replaceFile(const QString& path, const QByteArray& bytes, QString* why)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        return fail(why, QStringLiteral("%1 is a folder").arg(path), EISDIR);
    }
    // The new text goes into a file of its own beside the target first.
    QByteArray temp = nameOf(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                             QStringLiteral(".XXXXXX"));
    // mkostemp writes the chosen name over the X's in temp, so the later calls use the real name.
    // Being in the target's folder keeps the rename within one file system.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return fail(why, QStringLiteral("cannot write into %1").arg(info.absolutePath()), errno);
    }
    int error = 0;
    const bool written = writeAll(fd, bytes.constData(), bytes.size(), &error);
    if (!written) {
        ::close(fd);
    }
    // mkostemp makes the file readable by its owner only; a result is for others too
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temp.constData(), 0666 & ~mask);
    // The data must be on the disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (!written || !finish(fd, bytes.size(), &error)) {
        ::unlink(temp.constData());
        return fail(why, QStringLiteral("cannot write %1").arg(path), error);
    }
    // The rename swaps the name in one step: a reader opening path gets the whole old file or the
    // whole new one.
    if (::rename(temp.constData(), nameOf(path).constData()) != 0) {
        error = errno;
        ::unlink(temp.constData());
        return fail(why, QStringLiteral("cannot write %1").arg(path), error);
    }
    // Flushes the folder, which holds the new name. When this fails, false is returned although
    // path already has the new content.
    return syncPath(info.absolutePath(), why);
}

// Works for folders as well as files, since a folder can be opened read-only and flushed.
bool syncPath(const QString& path, QString* why)
{
    const int fd = ::open(nameOf(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(why, QStringLiteral("cannot open %1").arg(path), errno);
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(why, QStringLiteral("cannot write %1 to the disk").arg(path), error);
    }
    ::close(fd);
    return true;
}

// Returns 0 or an errno value, EEXIST when the target name is taken.
int renameNoReplace(const QString& from, const QString& to)
{
    if (::renameat2(AT_FDCWD, nameOf(from).constData(), AT_FDCWD, nameOf(to).constData(),
                    RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // A kernel without the call gives ENOSYS, a file system without the flag EINVAL; callers need
    // to test only for EINVAL.
    return errno == ENOSYS ? EINVAL : errno;
}
