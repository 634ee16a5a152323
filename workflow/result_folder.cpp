// result_folder.cpp - see result_folder.h.
#include "result_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "checked_file.h"
#include "interrupt_cleanup.h"

namespace {

// Builds a result folder under a hidden name and moves it to its final name in one rename. begin
// makes the hidden folder, write, copy, remove and rename work on files inside it, and publish
// picks the final name and ends the build, while discard throws the build away. The member temp is
// the state that counts: it is empty when nothing is being built, and the file operations and
// publish then fail. The list of files is kept in step with the folder so that InterruptCleanup
// can be told what to remove on an interrupt.
QString partialPrefix(const QString& base)
{
    // isPartialOf searches for the same ".partial-" text, so the two must change together.
    return QStringLiteral(".%1.partial-").arg(base);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

ResultFolder::~ResultFolder()
{
    discard();
}

bool ResultFolder::begin(const QString& parent, const QString& baseName, QString* why)
{
    // One object builds one folder at a time: a build still open is removed before the new one
    // starts.
    discard();
    // Made absolute so that a later change of the working directory cannot move the build or its
    // target.
    parentPath = QDir(parent).absolutePath();
    base = baseName;
    if (!QDir().mkpath(parentPath) || !QFileInfo(parentPath).isDir()) {
        *why = QStringLiteral("cannot make the folder %1").arg(parent);
        return false;
    }
    // The name is listed for removal before the folder exists: an interrupt
    // between making it and listing it would leave it behind.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The random part is cut to 24 bits and padded to six hex digits, so a value of 0x2a gives
        // "00002a" at the end of the name.
        const QString candidate =
            QStringLiteral("%1/%2%3-%4")
                .arg(parentPath, partialPrefix(base))
                .arg(::getpid())
                .arg(QRandomGenerator::global()->generate() & 0xffffff, 6, 16, QLatin1Char('0'));
        const QByteArray name = QFile::encodeName(candidate);
        InterruptCleanup::set({{name, true}});
        if (::mkdir(name.constData(), 0777) == 0) {
            temp = candidate;
            return true;
        }
        // Only a name already taken is worth another try; any other error would come back with
        // each new name.
        if (errno != EEXIST) {
            // errno is saved first because the calls that follow may change it.
            const int error = errno;
            InterruptCleanup::clear();
            *why = QStringLiteral("cannot write into %1 (%2)").arg(parent, errorText(error));
            return false;
        }
    }
    InterruptCleanup::clear();
    *why = QStringLiteral("cannot write into %1 (no free name for the folder)").arg(parent);
    return false;
}

void ResultFolder::guard(const QString& making) const
{
    // The list is built afresh from files on each call. The flag is true for the folder and false
    // for a file, and the folder comes last because rmdir takes only an empty one.
    QList<InterruptCleanup::Entry> entries;
    for (const QString& file : files) {
        entries.append({QFile::encodeName(path(file)), false});
    }
    if (!making.isEmpty()) {
        entries.append({QFile::encodeName(path(making)), false});
    }
    entries.append({QFile::encodeName(temp), true});
    InterruptCleanup::set(entries);
}

bool ResultFolder::write(const QString& name, const QByteArray& bytes, QString* why)
{
    if (temp.isEmpty()) {
        *why = QStringLiteral("no result folder");
        return false;
    }
    // The name is listed before the file exists, so an interrupt halfway through the write finds
    // it. It joins files only on success; after a failure guard() lists the folder without it.
    guard(name);
    if (!writeNewFile(path(name), bytes, why)) {
        guard();
        return false;
    }
    files << name;
    guard();
    return true;
}

bool ResultFolder::copy(const QString& source, const QString& name, QString* why)
{
    if (temp.isEmpty()) {
        *why = QStringLiteral("no result folder");
        return false;
    }
    guard(name);
    if (!copyToNewFile(source, path(name), why)) {
        guard();
        return false;
    }
    files << name;
    guard();
    return true;
}

bool ResultFolder::remove(const QString& name)
{
    // Only files this object has recorded can be removed, so a name that was never written returns
    // false and touches nothing.
    if (temp.isEmpty() || !files.contains(name)) {
        return false;
    }
    const bool removed = QFile::remove(path(name));
    files.removeAll(name);
    guard();
    return removed;
}

bool ResultFolder::rename(const QString& from, const QString& to, QString* why)
{
    if (temp.isEmpty() || !files.contains(from)) {
        *why = QStringLiteral("no file %1 in the result folder").arg(from);
        return false;
    }
    if (from == to) {
        return true;
    }
    const QString target = path(to);
    // Both names are listed during the rename, since an interrupt may fall on either side of it.
    guard(to);
    if (::rename(QFile::encodeName(path(from)).constData(), QFile::encodeName(target).constData()) != 0) {
        *why = QStringLiteral("cannot rename %1 (%2)").arg(path(from), errorText(errno));
        return false;
    }
    files.removeAll(from);
    // The system's rename replaces an existing target, so an earlier entry for that name goes and
    // it is listed once.
    files.removeAll(to);
    files << to;
    guard();
    return true;
}

bool ResultFolder::publish(const Named& named, QString* path, QString* why)
{
    if (temp.isEmpty()) {
        *why = QStringLiteral("no result folder");
        return false;
    }
    // With base "import7" the names tried are import7, import7_2, import7_3 and so on up to
    // import7_9999.
    for (int n = 1; n < 10000; ++n) {
        const QString name = n == 1 ? base : QStringLiteral("%1_%2").arg(base).arg(n);
        const QString target = parentPath + QLatin1Char('/') + name;
        // exists() follows links and is false for a dangling one, so links are tested separately
        // and count as taken.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
            continue;
        }
        // Runs again for each name tried, so it must cope with files it already fitted to an
        // earlier name. If it fails, the build stays open under its hidden name until discard or
        // the destructor.
        if (named && !named(name, why)) {
            return false;
        }
        // The folder is synced before it gets its final name, and after named has made its last
        // changes.
        if (!syncPath(temp, why)) {
            return false;
        }
        int error = renameNoReplace(temp, target);
        if (error == EINVAL) {
            // A file system without an atomic no-replace rename: an empty
            // folder taken with mkdir is replaced by the full one in one rename.
            const QByteArray targetName = QFile::encodeName(target);
            if (::mkdir(targetName.constData(), 0700) != 0) {
                error = errno;
            } else if (::rename(QFile::encodeName(temp).constData(), targetName.constData()) != 0) {
                error = errno;
                ::rmdir(targetName.constData());
            } else {
                error = 0;
            }
        }
        // From here the folder is no longer a partial one: it is taken off the interrupt list, and
        // emptying temp keeps discard and the destructor away from it.
        if (error == 0) {
            InterruptCleanup::clear();
            temp.clear();
            files.clear();
            if (!syncPath(parentPath, why)) {
                // in place but perhaps not on the disk: not a result to rely on
                QDir(target).removeRecursively();
                return false;
            }
            *path = target;
            return true;
        }
        // EEXIST comes from a name taken since the check above, ENOTEMPTY from the fallback when
        // something was put into the empty folder before the rename.
        if (error != EEXIST && error != ENOTEMPTY) {
            *why = QStringLiteral("cannot put %1 in place (%2)").arg(target, errorText(error));
            return false;
        }
        // taken meanwhile by another save: the next name
    }
    *why = QStringLiteral("no free result folder name in %1").arg(parentPath);
    return false;
}

void ResultFolder::discard()
{
    // The test matters: QDir("") means the working directory, which must not be removed. The
    // cleanup list is cleared only after the removal, so an interrupt during it still finds the
    // entries.
    if (!temp.isEmpty()) {
        QDir(temp).removeRecursively();
        InterruptCleanup::clear();
    }
    temp.clear();
    files.clear();
}

bool ResultFolder::isPartialOf(const QString& entryName, qint64 pid)
{
    if (!entryName.startsWith(QLatin1String(".import"))) {
        return false;
    }
    const int at = entryName.indexOf(QLatin1String(".partial-"));
    // The 9 is the length of ".partial-". For ".import7.partial-123-00002a" the rest is
    // "123-00002a", which matches pid 123; the dash in the pattern keeps pid 12 from matching.
    return at > 0 &&
           entryName.mid(at + 9).startsWith(QStringLiteral("%1-").arg(pid));
}
