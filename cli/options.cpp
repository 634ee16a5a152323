// options.cpp - parsing of the command line's arguments.
#include "options.h"

#include <cmath>

#include "sv_api.h"

namespace {

// Accepts only a finite number above zero that fills the whole text, so "12cm", "0", "-3", "inf"
// and "nan" are all refused. *value is written only on success; on failure it keeps what it held.
bool parseNumber(const QString& text, double* value)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v <= 0.0)
        return false;
    *value = v;
    return true;
}

} // namespace

// The text ends with its own newline, so the caller prints it as it is. It repeats by hand values
// kept elsewhere: the timeout of 300 and the unit cm from CliOptions, and the vehicle limits that
// parseOptions takes from SV_VEHICLE_MIN_CM and SV_VEHICLE_MAX_CM. Changing one of those means
// changing it here too.
QString usageText()
{
    return QStringLiteral(
        "usage: svcalib-cli calibrate CAPTURE_DIR --out DIR [options]\n"
        "       svcalib-cli batch ROOT --out DIR [--jobs N] [options]\n"
        "       svcalib-cli --help\n"
        "\n"
        "Calibrates a vehicle's four surround-view cameras from a capture folder without\n"
        "a window, and says by exit code whether the vehicle passed.\n"
        "\n"
        "calibrate CAPTURE_DIR\n"
        "  Opens the capture (pictures NAME_f.jpg, NAME_b.jpg, NAME_l.jpg, NAME_r.jpg and\n"
        "  the parameter file NAME.xml when present), places the points, calibrates and,\n"
        "  when every camera is accepted, saves the result folder DIR/import<T> with the\n"
        "  parameter file caliresult<T>.xml, the four pictures, the stitched picture\n"
        "  import<T>.jpg, the cameras' balance balance<T>.yml, the report (text and\n"
        "  report<T>.json) and the points used: complete or not at all (import<T>_2 ...\n"
        "  when the name is taken).\n"
        "  --capture NAME     the capture to take when the folder holds several\n"
        "  --points FILE      the placed points (default CAPTURE_DIR/NAME_points.yml)\n"
        "  --detect           place the points by automatic detection instead\n"
        "  --report FILE      also write the JSON report here (written on exit 0 and 1;\n"
        "                     never one of the files the calibration reads)\n"
        "\n"
        "batch ROOT\n"
        "  Calibrates every capture found in ROOT and its sub-folders, each in its own\n"
        "  process with its points from NAME_points.yml beside it (or --detect), and\n"
        "  writes DIR/summary.csv and DIR/summary.json with one row per capture. Each\n"
        "  capture's result folder is made in DIR/<its folder below ROOT>/<NAME>/.\n"
        "  --jobs N           captures calibrated at a time (default: one per core)\n"
        "  --timeout S        stop a capture's calibration after S seconds and count it\n"
        "                     as not calibrated, exit code 2 (default 300)\n"
        "  SIGINT or SIGTERM stops the captures, writes the summary with the unfinished\n"
        "  ones marked and ends the batch by that signal. An earlier summary in DIR is\n"
        "  kept as summary-<T>.csv and .json.\n"
        "\n"
        "options of both\n"
        "  --out DIR          the folder results are written into (created when missing)\n"
        "  --vehicle W L      vehicle width and length, 10 to 5000 cm (default: the\n"
        "                     parameter file's)\n"
        "  --mark Z           side of the square marks (default 120 cm)\n"
        "  --unit cm|in       unit of --vehicle, --mark and the report (default cm)\n"
        "  --lens DIR         lens files of the cameras: DIR/front, back, left, right with\n"
        "                     .yaml, .yml or .xml (OpenCV calibration files: camera_matrix,\n"
        "                     dist_coeffs, optionally resolution; K scaled to the pictures).\n"
        "                     The cameras given a lens are calibrated by pose only, their\n"
        "                     lens kept; a bad lens file is bad input (exit code 2)\n"
        "  --balance on|off   balance the cameras' brightness and colour from the ground\n"
        "                     their corners share (default on): the stitched picture\n"
        "                     shows it, the report and balance<T>.yml give the gains\n"
        "                     (1.0 each when off)\n"
        "  --features FILE    the calibration cloth's corners on the ground (OpenCV YAML or\n"
        "                     XML: ground_points, N x 2 vehicle-frame x y; unit cm or in):\n"
        "                     each lens solved from every corner found and checked; a bad\n"
        "                     file is bad input (exit code 2)\n"
        "  --verbose          show the calibration library's diagnostic lines\n"
        "  --help             this text\n"
        "\n"
        "exit code\n"
        "  0  every camera accepted (batch: every capture)\n"
        "  1  a camera was rejected: the report is written, no result folder\n"
        "  2  bad input (missing, cut-off or undecodable pictures, unreadable or refused\n"
        "     files, bad arguments, output that cannot be written, a full disk); one\n"
        "     line on standard error names the file or argument, nothing is written\n"
        "  batch exits with the worst code of its captures.\n");
}

// Writes the options back as arguments that parseOptions accepts after "calibrate", so a new
// option meant for both commands has to be added here as well as there. Input, output folder,
// capture name, points file and report file are left out because they differ from capture to
// capture, and jobs and timeout because only batch accepts them.
QStringList CliOptions::sharedArguments() const
{
    QStringList out;
    if (detect)
        out << QStringLiteral("--detect");
    // Paths go out exactly as typed; nothing here makes a relative one absolute.
    if (!lensDir.isEmpty())
        out << QStringLiteral("--lens") << lensDir;
    if (!featuresFile.isEmpty())
        out << QStringLiteral("--features") << featuresFile;
    // Sent only when given, so that otherwise each capture keeps its own default. 17 significant
    // digits are enough for a double to come back bit for bit: 0.1 is sent as 0.10000000000000001
    // and reads back as the same value.
    if (hasVehicle)
        out << QStringLiteral("--vehicle") << QString::number(vehicle[0], 'g', 17)
            << QString::number(vehicle[1], 'g', 17);
    if (hasMark)
        out << QStringLiteral("--mark") << QString::number(mark, 'g', 17);
    // Sent even when it is the default, since the vehicle and mark numbers above are in this unit.
    // Its place after them does no harm: parseOptions checks the vehicle's range once all
    // arguments are read.
    out << QStringLiteral("--unit") << unit;
    out << QStringLiteral("--balance") << (balance ? QStringLiteral("on") : QStringLiteral("off"));
    if (verbose)
        out << QStringLiteral("--verbose");
    return out;
}

// Expects the arguments without the program name and *options still at its defaults, because it
// writes only what the arguments mention. A repeated option overwrites the earlier one, while a
// second positional argument is an error. The first problem met ends the parse, so on Error
// *options may be partly filled. A --help after a faulty argument is not reached.
ParseOutcome parseOptions(const QStringList& arguments, CliOptions* options, QString* error)
{
    // Stores the message and yields Error, so that each check can leave with a single return
    // statement.
    auto fail = [&](const QString& text) {
        *error = text;
        return ParseOutcome::Error;
    };
    // Help is asked for where an option may stand; as the value of an option
    // (a capture named "-h") it is that value.
    if (!arguments.isEmpty() &&
        (arguments.first() == QLatin1String("--help") || arguments.first() == QLatin1String("-h")))
        return ParseOutcome::Help;
    if (arguments.isEmpty())
        return fail(QStringLiteral("no command given: calibrate or batch (see --help)"));

    // The command has to come first: "--out d calibrate" fails with "--out" as the unknown
    // command.
    const QString command = arguments.first();
    if (command == QLatin1String("calibrate"))
        options->command = CliOptions::Calibrate;
    else if (command == QLatin1String("batch"))
        options->command = CliOptions::Batch;
    else
        return fail(QStringLiteral("unknown command \"%1\": calibrate or batch (see --help)").arg(command));
    // Options of one command only are tested together with this flag. With the other command they
    // match no branch and end in the last else, so "calibrate x --jobs 4" reports --jobs as
    // unknown for calibrate.
    const bool batch = options->command == CliOptions::Batch;

    // Starts at 1 because argument 0 is the command. The branches move i past the values they use,
    // so a value is not read again as an option.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString a = arguments[i];
        // For "calibrate cap --out d", i is 2 at --out and left is 4 - 1 - 2 = 1. It must be
        // checked before arguments[i + 1] is read, which would otherwise run past the list.
        const int left = arguments.size() - 1 - i; // values after this argument
        // Takes the next argument whatever it looks like, so "--out --verbose" names a folder
        // "--verbose". An empty one is refused, because an empty string in CliOptions means not
        // given. It advances i but left stays as computed, so call it once per option.
        auto value = [&](QString* target) {
            if (left < 1 || arguments[i + 1].isEmpty())
                return false;
            *target = arguments[++i];
            return true;
        };
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            return ParseOutcome::Help;
        } else if (!a.startsWith(QLatin1String("--"))) {
            // A non-empty input marks the positional argument as already taken. Both texts go
            // through one arg() call, so a "%2" inside the argument itself is not replaced.
            if (!options->input.isEmpty())
                return fail(QStringLiteral("unexpected argument \"%1\" (one %2 only)")
                                .arg(a, batch ? "ROOT" : "CAPTURE_DIR"));
            options->input = a;
        } else if (a == QLatin1String("--out")) {
            if (!value(&options->outDir))
                return fail(QStringLiteral("--out needs a folder"));
        } else if (a == QLatin1String("--capture") && !batch) {
            if (!value(&options->captureName))
                return fail(QStringLiteral("--capture needs a capture name"));
        } else if (a == QLatin1String("--points") && !batch) {
            if (!value(&options->pointsFile))
                return fail(QStringLiteral("--points needs a file"));
        } else if (a == QLatin1String("--report") && !batch) {
            if (!value(&options->reportFile))
                return fail(QStringLiteral("--report needs a file"));
        } else if (a == QLatin1String("--lens")) {
            if (!value(&options->lensDir))
                return fail(QStringLiteral("--lens needs a folder"));
        } else if (a == QLatin1String("--features")) {
            if (!value(&options->featuresFile))
                return fail(QStringLiteral("--features needs a file"));
        } else if (a == QLatin1String("--detect")) {
            options->detect = true;
        } else if (a == QLatin1String("--verbose")) {
            options->verbose = true;
        } else if (a == QLatin1String("--vehicle")) {
            // The count is tested first, so the two look-aheads stay inside the list. Only the
            // sign and form are checked here; the range has to wait, as --unit may still follow.
            if (left < 2 || !parseNumber(arguments[i + 1], &options->vehicle[0]) ||
                !parseNumber(arguments[i + 2], &options->vehicle[1]))
                return fail(QStringLiteral("--vehicle needs two positive numbers, width and length"));
            options->hasVehicle = true;
            i += 2;
        } else if (a == QLatin1String("--mark")) {
            if (left < 1 || !parseNumber(arguments[i + 1], &options->mark))
                return fail(QStringLiteral("--mark needs a positive number"));
            options->hasMark = true;
            ++i;
        } else if (a == QLatin1String("--unit")) {
            QString unit;
            // value() fills the local before the word is checked, so options->unit only ever
            // receives cm or in.
            if (!value(&unit) || (unit != QLatin1String("cm") && unit != QLatin1String("in")))
                return fail(QStringLiteral("--unit needs cm or in"));
            options->unit = unit;
        } else if (a == QLatin1String("--balance")) {
            QString state;
            if (!value(&state) || (state != QLatin1String("on") && state != QLatin1String("off")))
                return fail(QStringLiteral("--balance needs on or off"));
            options->balance = state == QLatin1String("on");
        } else if (a == QLatin1String("--jobs") && batch) {
            bool ok = false;
            // A missing value leaves ok false and so fails the same test as "4x" or "2.5". An
            // explicit 0 is refused too, since 0 in CliOptions stands for one per core.
            const int jobs = left >= 1 ? arguments[i + 1].toInt(&ok) : 0;
            if (!ok || jobs < 1 || jobs > 1024)
                return fail(QStringLiteral("--jobs needs a whole number from 1 to 1024"));
            options->jobs = jobs;
            ++i;
        } else if (a == QLatin1String("--timeout") && batch) {
            bool ok = false;
            const int seconds = left >= 1 ? arguments[i + 1].toInt(&ok) : 0;
            if (!ok || seconds < 1 || seconds > 86400)
                return fail(QStringLiteral("--timeout needs a whole number of seconds from 1 to 86400"));
            options->timeoutSeconds = seconds;
            ++i;
        } else {
            return fail(QStringLiteral("unknown argument %1 for %2 (see --help)").arg(a, command));
        }
    }
    // These checks run after the loop because the arguments may come in any order.
    if (options->input.isEmpty())
        return fail(batch ? QStringLiteral("batch needs ROOT, the folder to search for captures")
                          : QStringLiteral("calibrate needs CAPTURE_DIR, the capture folder"));
    if (options->outDir.isEmpty())
        return fail(QStringLiteral("--out DIR is required"));
    // Only calibrate can get here with a points file, as batch does not accept --points.
    if (options->detect && !options->pointsFile.isEmpty())
        return fail(QStringLiteral("--points and --detect exclude each other"));
    // The parameter file's rule: a vehicle outside it could be calibrated but its
    // result file would be refused when read again.
    if (options->hasVehicle) {
        // Factor from the chosen unit to centimetres, about 2.54 for inches: a width of 72 in is
        // tested as about 182.88 cm. It serves the test alone; options->vehicle stays in the
        // chosen unit, while the message gives the limits in cm.
        const double toCm = options->unit == QLatin1String("in") ? 1.0 / 0.3937008 : 1.0;
        for (double side : options->vehicle)
            if (!(side * toCm >= SV_VEHICLE_MIN_CM && side * toCm <= SV_VEHICLE_MAX_CM))
                return fail(QStringLiteral("--vehicle needs a width and a length from %1 to %2 cm")
                                .arg(SV_VEHICLE_MIN_CM)
                                .arg(SV_VEHICLE_MAX_CM));
    }
    return ParseOutcome::Run;
}
