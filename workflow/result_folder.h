// result_folder.h - a result folder that is complete or absent. It is built
// under a hidden name in its parent (".import<T>.partial-<pid>-XXXXXX", never
// taken for a result) and renamed into place in one step when every file is
// written: as import<T>, or import<T>_2, _3 ... when that name is taken, even
// by another process saving at the same moment. A folder that cannot be
// completed is removed, also when the process is interrupted (see
// interrupt_cleanup.h).
#ifndef SV_WORKFLOW_RESULT_FOLDER_H
#define SV_WORKFLOW_RESULT_FOLDER_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class ResultFolder {
public:
    ResultFolder() = default;
    ~ResultFolder(); // an unfinished folder is removed
    ResultFolder(const ResultFolder&) = delete;
    ResultFolder& operator=(const ResultFolder&) = delete;

    // Makes parent (with missing parents) and the hidden folder in it for a
    // result to be named baseName.
    bool begin(const QString& parent, const QString& baseName, QString* why);
    // A new file in the folder, checked as checked_file.h says.
    bool write(const QString& name, const QByteArray& bytes, QString* why);
    bool copy(const QString& source, const QString& name, QString* why);
    bool remove(const QString& name);
    // Renames a file of the folder (its name may follow the folder's).
    bool rename(const QString& from, const QString& to, QString* why);
    // Where a file of the folder is while it is being built.
    QString path(const QString& name) const { return temp + QLatin1Char('/') + name; }

    // Puts the folder in place under the first free name baseName, baseName_2,
    // ...; before each try, named(folder name, why) makes the files whose
    // content or name depends on it fit that name (another process may take a
    // name first: then the next one is tried). *path is the folder's final path.
    using Named = std::function<bool(const QString& folderName, QString* why)>;
    bool publish(const Named& named, QString* path, QString* why);

    // Removes the unfinished folder now.
    void discard();

    // The hidden names used while building, for a cleaner of what an ended
    // process left (its process id is in the name).
    static bool isPartialOf(const QString& entryName, qint64 pid);

private:
    // Lists the folder's files (and one about to be made) for removal on an
    // interrupt, folder last.
    void guard(const QString& making = QString()) const;

    QString parentPath;
    QString base;
    QString temp; // "" when none is being built
    QStringList files;
};

#endif // SV_WORKFLOW_RESULT_FOLDER_H
