// batch.h - calibration of every capture below a folder, several processes at a time.
#ifndef SVCALIB_CLI_BATCH_H
#define SVCALIB_CLI_BATCH_H

#include <QString>
#include <QVector>

#include "options.h"

struct CaptureRef {
    QString folder;   // absolute path of the folder holding the pictures
    QString name;     // capture name: the pictures are NAME_f.jpg ...
    QString relative; // folder below the root ("" for the root itself)
    QString problem;  // why it cannot be calibrated at all ("" when it can)
    QString id() const { return relative.isEmpty() ? name : relative + QLatin1Char('/') + name; }
};

// Every capture in root and its sub-folders: each name with at least one
// picture NAME_f.jpg, NAME_b.jpg, NAME_l.jpg or NAME_r.jpg (incomplete captures
// are included so that they are reported, and so are names that are not UTF-8,
// with their problem). Hidden folders and the folder `skip` (the batch's own
// output) are not searched. Sorted by id.
QVector<CaptureRef> findCaptures(const QString& root, const QString& skip);

// Runs the batch; returns the exit code of the worst capture, or 2 when the
// batch itself cannot run (its one line already written to stderr).
int runBatch(const CliOptions& options, const QString& program);

#endif // SVCALIB_CLI_BATCH_H
