// batch_summary.h - the batch's summary.csv and summary.json, and how they are
// written: checked, and without taking the place of an earlier batch's
// summary, which is kept as summary-<yyyyMMddhhmmss>.csv (and .json).
#ifndef SVCALIB_CLI_BATCH_SUMMARY_H
#define SVCALIB_CLI_BATCH_SUMMARY_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

struct BatchRow {
    QString id;         // capture id: folder below the root / NAME
    QString folder;     // absolute folder of the pictures
    QString name;       // capture name
    int exitCode = 2;
    QString message;    // why it failed or what was rejected; "" when it passed
    QJsonObject report; // the capture's JSON report; empty when there is none
};

// One header line and one row per capture. Text fields are quoted where needed,
// and those a spreadsheet would take for a formula (starting with =, +, -, @, a
// tab or a carriage return) are written with a leading apostrophe.
QByteArray summaryCsv(const QVector<BatchRow>& rows);

// {"root", "exit_code", "interrupted" (null or the signal's name), "finished"
//  (local time), "captures": [{"capture", "folder", "name", "exit_code",
//  "message", "report"}]}.
QByteArray summaryJson(const QString& root, const QVector<BatchRow>& rows, int worst,
                       const QString& interruptedBy);

// Writes out/summary.csv and out/summary.json. Summaries already there (an
// earlier batch into the same folder) are first moved aside under their own
// time stamp. False with *why naming the file when a write fails; a summary
// never stays half-written.
bool writeSummary(const QString& out, const QByteArray& csv, const QByteArray& json, QString* why);

#endif // SVCALIB_CLI_BATCH_SUMMARY_H
