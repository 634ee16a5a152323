// svcalib-cli calibrate on hostile input as an attacker or an unlucky user
// brings it: files that crash or exhaust a parser, pictures cut off, absurd
// vehicle sizes, lens files that loop, names that are not UTF-8, and a report
// asked to overwrite the calibration's own inputs. Each is refused with exit
// code 2 in one line naming the file and the reason, and writes nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "cli_support.h"
#include "session_fixtures.h"

namespace {

class HostileInput : public CliCaptures {};

QByteArray fileBytes(const QString& path)
{
    return readAll(path);
}

TEST_F(HostileInput, FilesThatWouldCrashHangOrMisleadAreRefusedInOneLine)
{
    struct Case {
        const char* what;
        std::function<void(const QString& dir)> prepare; // on a fresh copy of capture "cap"
        QStringList extra;                               // more arguments (%C the capture folder)
        QStringList named;                               // what the one line must hold
    };
    auto write = [](const char* file, QByteArray text) {
        return [file, text](const QString& dir) { ASSERT_TRUE(writeAll(dir + "/" + file, text)); };
    };
    auto link = [](const char* file, const char* target) {
        return [file, target](const QString& dir) {
            QFile::remove(dir + "/" + file);
            ASSERT_EQ(::symlink(target, QFile::encodeName(dir + "/" + file).constData()), 0);
        };
    };
    auto cutPicture = [](const char* file, double keep) {
        return [file, keep](const QString& dir) {
            const QByteArray bytes = readAll(dir + "/" + file);
            ASSERT_GT(bytes.size(), 1000);
            ASSERT_TRUE(writeAll(dir + "/" + file, bytes.left(int(bytes.size() * keep))));
        };
    };
    auto vehicle = [](const char* value) {
        return [value](const QString& dir) {
            QByteArray xml = readAll(dir + "/cap.xml");
            const int from = xml.indexOf("<VehicleSize>") + 13;
            const int to = xml.indexOf("</VehicleSize>");
            ASSERT_GT(to, from);
            xml.replace(from, to - from, value);
            ASSERT_TRUE(writeAll(dir + "/cap.xml", xml));
        };
    };
    auto lensFolder = [](std::function<void(const QString& lens)> make) {
        return [make](const QString& dir) {
            ASSERT_TRUE(QDir().mkpath(dir + "/lens"));
            const double K[9] = {300, 0, 320, 0, 300, 180, 0, 0, 1};
            const double D[4] = {0.05, -0.01, 0.002, -0.0003};
            for (const char* name : {"front", "back", "right"})
                ASSERT_TRUE(writeLensFile(dir + "/lens/" + name + ".yaml", K, D, 640, 360));
            make(dir + "/lens");
        };
    };
    const QStringList lens{"--lens", "%C/lens"};
    const Case cases[] = {
        // OpenCV's YAML parser recursed until the stack ran out (exit 139).
        {"points nested 50 000 deep", write("cap_points.yml", "%YAML:1.0\n---\nleft: " + QByteArray(50000, '[')),
         {}, {"cap_points.yml", "not a points file"}},
        {"points nested without a header", write("cap_points.yml", QByteArray(50000, '[')), {},
         {"cap_points.yml", "not a points file"}},
        // Read to the end, 4 GB and half a minute later refused.
        {"points file that never ends", link("cap_points.yml", "/dev/zero"), {}, {"cap_points.yml", "too large"}},
        {"points file of 300 KB", write("cap_points.yml", "%YAML:1.0\n# " + QByteArray(300000, 'x') + "\n"), {},
         {"cap_points.yml", "too large"}},
        // The decoder fills the missing rows with grey and calls it decoded.
        {"picture cut to its first half", cutPicture("cap_l.jpg", 0.5), {}, {"cap_l.jpg", "cut off"}},
        {"picture without its last bytes", cutPicture("cap_b.jpg", 0.995), {}, {"cap_b.jpg", "cut off"}},
        {"picture cut inside its header", cutPicture("cap_f.jpg", 0.002), {}, {"cap_f.jpg", "cut off"}},
        {"text named like a picture", write("cap_r.jpg", "camera notes: front lens cleaned\n"), {},
         {"cap_r.jpg", "not a picture that can be decoded"}},
        // Silently 280 x 660 before.
        {"vehicle size of one number", vehicle("280"), {}, {"cap.xml", "VehicleSize"}},
        {"vehicle size zero", vehicle("0 660"), {}, {"cap.xml", "VehicleSize"}},
        {"vehicle size negative", vehicle("-280 660"), {}, {"cap.xml", "VehicleSize"}},
        {"vehicle size absurd", vehicle("280 2000000000"), {}, {"cap.xml", "VehicleSize"}},
        {"vehicle size of three numbers", vehicle("280 660 5"), {}, {"cap.xml", "VehicleSize"}},
        {"vehicle size not whole", vehicle("280.5 660"), {}, {"cap.xml", "VehicleSize"}},
        // Skipped silently before: the left camera then went without its lens.
        {"lens file that is a symbolic link loop",
         lensFolder([](const QString& lens) {
             ASSERT_EQ(::symlink("left.yaml", QFile::encodeName(lens + "/left.yaml").constData()), 0);
         }),
         lens, {"left.yaml", "symbolic links"}},
        {"lens value of 1e300",
         lensFolder([](const QString& lens) {
             const double K[9] = {1e300, 0, 320, 0, 300, 180, 0, 0, 1};
             const double D[4] = {0, 0, 0, 0};
             ASSERT_TRUE(writeLensFile(lens + "/left.yaml", K, D, 640, 360));
         }),
         lens, {"left.yaml", "1e+300"}},
        {"vehicle given absurdly large", nullptr, {"--vehicle", "280", "1e9"}, {"--vehicle"}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        const auto [capture, out, reportPath] = nextCase("std", "cap");
        ASSERT_FALSE(capture.isEmpty());
        if (t.prepare)
            t.prepare(capture);
        QStringList args{"calibrate", capture, "--out", out, "--report", reportPath};
        for (QString a : t.extra)
            args << a.replace("%C", capture);

        const CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_EQ(run.errLines().size(), 1) << run.err.toStdString();
        const QString line = run.errLines().value(0);
        for (const QString& part : t.named)
            EXPECT_TRUE(line.contains(part)) << part.toStdString() << " not in: " << line.toStdString();
        // a message, not a dump: no number printed with hundreds of digits
        EXPECT_LT(line.size(), 400) << line.toStdString();
        EXPECT_TRUE(resultFolders(out).isEmpty());
        EXPECT_FALSE(QFile::exists(reportPath));
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
}

// A capture folder whose name is not UTF-8 is named as such, not as missing.
TEST_F(HostileInput, ANameThatIsNotUtf8IsNamedAsSuch)
{
    const QByteArray folder = QFile::encodeName(work.path()) + "/caf\xE9";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    ASSERT_TRUE(linkCapture(QFile::encodeName(fixtures + "/std/std"), folder + "/std"));
    // QProcess hands arguments on as UTF-8: the raw bytes go through a shell.
    const QString out = work.filePath("out");
    QProcess process;
    process.start("/bin/sh", {"-c", QString("exec \"%1\" calibrate \"$(printf '%2/caf\\351')\" --out \"%3\"")
                                        .arg(SVCALIB_CLI_PATH, work.path(), out)});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 2);
    const QStringList lines = QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains("not valid UTF-8")) << lines.first().toStdString();
    EXPECT_TRUE(lines.first().contains("caf\\xE9")) << lines.first().toStdString();
    EXPECT_TRUE(resultFolders(out).isEmpty());
    // Qt cannot name what is not UTF-8: removed by its bytes
    std::filesystem::remove_all(folder.constData());
}

// --report naming one of the files the calibration reads, under any name, is
// refused and the file stays as it was.
TEST_F(HostileInput, TheReportNeverOverwritesAnInput)
{
    struct Case {
        const char* what;
        QString report; // %C the capture folder
        std::function<void(const QString& dir)> prepare;
        QString input; // the file that must stay as it was
    };
    const Case cases[] = {
        {"the points file", "%C/cap_points.yml", nullptr, "cap_points.yml"},
        {"a picture", "%C/cap_r.jpg", nullptr, "cap_r.jpg"},
        {"the parameter file", "%C/cap.xml", nullptr, "cap.xml"},
        {"the points file by another path", "%C/../%N/./cap_points.yml", nullptr, "cap_points.yml"},
        {"a symbolic link to the points file", "%C/link.json",
         [](const QString& dir) {
             ASSERT_EQ(::symlink("cap_points.yml", QFile::encodeName(dir + "/link.json").constData()), 0);
         },
         "cap_points.yml"},
        {"a hard link to a picture", "%C/hard.json",
         [](const QString& dir) {
             ASSERT_EQ(::link(QFile::encodeName(dir + "/cap_l.jpg").constData(),
                              QFile::encodeName(dir + "/hard.json").constData()),
                       0);
         },
         "cap_l.jpg"},
        {"a lens file", "%C/lens/front.yaml",
         [](const QString& dir) {
             ASSERT_TRUE(QDir().mkpath(dir + "/lens"));
             const double K[9] = {300, 0, 320, 0, 300, 180, 0, 0, 1};
             const double D[4] = {0.05, -0.01, 0.002, -0.0003};
             ASSERT_TRUE(writeLensFile(dir + "/lens/front.yaml", K, D, 640, 360));
         },
         "lens/front.yaml"},
    };
    int index = 0;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        const QString name = QString("cap%1").arg(index);
        const QString capture = work.filePath(name);
        const QString out = work.filePath(QString("out%1").arg(index++));
        ASSERT_TRUE(copyCapture(fixtures + "/std", "std", capture, "cap"));
        if (t.prepare)
            t.prepare(capture);
        const QByteArray before = fileBytes(capture + "/" + t.input);
        ASSERT_FALSE(before.isEmpty());
        QString report = t.report;
        report.replace("%C", capture).replace("%N", name);
        QStringList args{"calibrate", capture, "--out", out, "--report", report};
        if (t.input.startsWith("lens/"))
            args << "--lens" << capture + "/lens";

        const CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_EQ(run.errLines().size(), 1) << run.err.toStdString();
        EXPECT_TRUE(run.errLines().value(0).contains("--report")) << run.err.toStdString();
        EXPECT_TRUE(run.errLines().value(0).contains("input")) << run.err.toStdString();
        EXPECT_EQ(fileBytes(capture + "/" + t.input), before);
        EXPECT_TRUE(resultFolders(out).isEmpty());
    }
}

} // namespace
