// The command line's whole calibration of one capture, timed by stage: the
// calibrate command's own code run in this process with a stage hook, then the
// real svcalib-cli program as a child process for the total a station pays.
//
//   svcalib_cli_bench [--runs N] [--detect] [--features]
//
// The capture is made once by svsynth at the built-in 1920 x 1080 cameras, its
// parameter file 2 degrees off; with --features on a checkered cloth seen through
// a real-looking lens, calibrated with the cloth's features file. CPU times count
// every thread of the process.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <streambuf>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <opencv2/core/utils/logger.hpp>

#include "calibrate_command.h"
#include "options.h"

namespace {

// A stream buffer without storage, so output sent through it reaches overflow and is dropped
// there.
class NullBuffer : public std::streambuf {
protected:
    // Returning the character reports success; an EOF result would put the stream into a failed
    // state.
    int overflow(int c) override { return c; }
};

// Seconds of CPU used by this process so far. Two threads busy for 10 ms add 20 ms, so a stage's
// CPU time can exceed its wall time.
double cpuNow()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Monotonic, so setting the system clock during a run does not distort a difference; the value
// alone means nothing.
double wallNow()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Sorts its own copy, so the caller keeps run order. An even count gives the upper middle value:
// of 4 values, index 2, the third smallest. Empty input gives 0, which is what a stage that never
// reported prints.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// CPU seconds (user + system) and wall seconds of one child run of the program.
bool runChild(const QStringList& args, double* cpu, double* wall)
{
    // Owns the argument text that argv points into, so it must be complete before the pointers are
    // taken: a later push_back could move the strings.
    std::vector<std::string> storage{SVCALIB_CLI_PATH};
    for (const QString& a : args)
        storage.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(&s[0]);
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const double start = wallNow();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers
        // copied by fork, and the parent sees 127 as a failed run.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, so earlier runs do not add to the figure.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return false;
    *wall = wallNow() - start;
    *cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec * 1e-6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    int runs = 9;
    bool detect = false;
    bool features = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A trailing --runs without a value falls through to the usage message; a value that is
        // not a number becomes 1 run.
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--detect")
            detect = true;
        else if (a == "--features")
            features = true;
        else {
            std::fprintf(stderr, "usage: svcalib_cli_bench [--runs N] [--detect] [--features]\n");
            return 2;
        }
    }

    QTemporaryDir work;
    const QString capture = work.filePath("capture");
    QProcess synth;
    QStringList synthArgs{"--out", capture, "--name", "bench", "--misalign", "2"};
    if (features)
        synthArgs << QStringList{"--cloth", "checker", "--distortion", "-0.0437", "0.0217", "-0.0264",
                                 "0.0084", "--realistic", "--seed", "5"};
    synth.start(SV_SVSYNTH_PATH, synthArgs);
    if (!synth.waitForFinished(300000) || synth.exitCode() != 0) {
        std::fprintf(stderr, "svsynth failed: %s\n", synth.readAllStandardError().constData());
        return 1;
    }

    CliOptions options;
    options.command = CliOptions::Calibrate;
    options.input = capture;
    options.outDir = work.filePath("out");
    options.detect = detect;
    // The file name's prefix follows the --name given to svsynth above.
    if (features)
        options.featuresFile = capture + "/bench_features.yml";

    // In this process: the stages of the command's own code.
    const char* const order[] = {"decode", "detect", "calibrate", "table+compose", "save"};
    // Keyed by the name the hook passes; only names that also stand in the order list are printed.
    std::map<std::string, std::vector<double>> cpu, wall;
    std::vector<double> totalCpu, totalWall;
    NullBuffer discard;
    std::streambuf* const original = std::cout.rdbuf(&discard);
    // Empties the buffer while descriptor 1 still leads to the real output. Both redirections are
    // needed: rdbuf catches std::cout, dup2 catches printf and direct writes.
    fflush(stdout);
    const int savedStdout = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    for (int run = 0; run < runs; ++run) {
        double cpuMark = cpuNow(), wallMark = wallNow();
        const double cpuStart = cpuMark, wallStart = wallMark;
        dup2(null, 1);
        // Each call charges the time since the previous mark to the named stage, then moves the
        // mark. Calls at 50 ms and 80 ms after the start record 50 and 30.
        const int code = runCalibrate(options, [&](const char* stage) {
            const double c = cpuNow(), w = wallNow();
            cpu[stage].push_back(c - cpuMark);
            wall[stage].push_back(w - wallMark);
            cpuMark = c;
            wallMark = w;
        });
        // Must come before descriptor 1 is restored, or text still buffered would appear among the
        // results.
        fflush(stdout);
        dup2(savedStdout, 1);
        if (code != 0) {
            // std::cout must let go of the local buffer before main returns, since it is flushed
            // again at exit.
            std::cout.rdbuf(original);
            std::fprintf(stderr, "calibration of the capture failed with exit code %d\n", code);
            return 1;
        }
        // Also covers work after the last hook call, so the total can exceed the sum of the
        // stages.
        totalCpu.push_back(cpuNow() - cpuStart);
        totalWall.push_back(wallNow() - wallStart);
    }
    std::cout.rdbuf(original);

    std::printf("Whole calibration of one 4 x 1920 x 1080 capture%s%s, median of %d runs\n\n",
                detect ? " (points detected)" : " (points from the points file)",
                features ? " with its cloth's features" : "", runs);
    std::printf("%-15s %10s %10s\n", "stage", "CPU ms", "wall ms");
    for (const char* stage : order)
        std::printf("%-15s %10.1f %10.1f\n", stage, median(cpu[stage]) * 1e3, median(wall[stage]) * 1e3);
    std::printf("%-15s %10.1f %10.1f\n", "all stages", median(totalCpu) * 1e3, median(totalWall) * 1e3);

    // The real program, start to exit.
    std::vector<double> childCpu, childWall;
    QStringList args{"calibrate", capture, "--out", work.filePath("out_child")};
    if (detect)
        args << "--detect";
    if (features)
        args << "--features" << options.featuresFile;
    for (int run = 0; run < runs; ++run) {
        double c = 0, w = 0;
        if (!runChild(args, &c, &w)) {
            std::fprintf(stderr, "svcalib-cli failed\n");
            return 1;
        }
        childCpu.push_back(c);
        childWall.push_back(w);
    }
    std::printf("%-15s %10.1f %10.1f\n", "svcalib-cli", median(childCpu) * 1e3, median(childWall) * 1e3);
    // The goal is only printed; the exit code does not depend on it.
    std::printf(features ? "\ngoal: at most 1500 ms CPU per capture for the whole program\n"
                         : "\ngoal: at most 500 ms CPU per capture for the whole program\n");
    return 0;
}
