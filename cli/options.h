// options.h - the command line's arguments.
#ifndef SVCALIB_CLI_OPTIONS_H
#define SVCALIB_CLI_OPTIONS_H

#include <QString>
#include <QStringList>

struct CliOptions {
    enum Command { None, Calibrate, Batch };
    Command command = None;
    QString input;       // calibrate: the capture folder; batch: the root searched for captures
    QString captureName; // --capture
    QString pointsFile;  // --points
    bool detect = false; // --detect
    QString lensDir;     // --lens
    QString featuresFile; // --features
    bool hasVehicle = false;
    double vehicle[2] = {0.0, 0.0}; // --vehicle W L, in the chosen unit
    bool hasMark = false;
    double mark = 0.0;   // --mark Z, in the chosen unit
    QString unit = QStringLiteral("cm");
    QString outDir;      // --out
    QString reportFile;  // --report
    int jobs = 0;        // --jobs; 0: one per core
    int timeoutSeconds = 300; // --timeout: a capture's process is stopped after this long
    bool verbose = false; // --verbose: pass the library's diagnostic lines through
    bool balance = true;  // --balance on|off: the cameras' photometric balance

    // The options a batch hands on to the calibration of each capture.
    QStringList sharedArguments() const;
};

enum class ParseOutcome { Run, Help, Error };

// On Error, *error is one line naming the argument.
ParseOutcome parseOptions(const QStringList& arguments, CliOptions* options, QString* error);

QString usageText();

#endif // SVCALIB_CLI_OPTIONS_H
