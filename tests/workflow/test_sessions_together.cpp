// test_sessions_together.cpp - two capture sessions in one process share
// nothing: driven in turns, step by step, each writes byte for byte the result
// folder, and draws exactly the views, it writes and draws alone in a process
// of its own.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "capture_session.h"
#include "session_fixtures.h"

namespace {

// Other picture sizes, vehicles, marks and rear pictures: other tables throughout.
struct Job {
    const char* name;
    int width, height;
    int vehicleW, vehicleL, mark;
    const char* rear;
};
const Job kJobs[2] = {
    {"wide", 640, 360, 280, 660, 120, "mirrored"},
    {"tall", 480, 400, 200, 480, 80, "unmirrored"},
};

QTemporaryDir* g_scratch = nullptr;
QString g_captures;

class SessionsTogetherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_scratch = new QTemporaryDir();
        ASSERT_TRUE(g_scratch->isValid());
        g_captures = sharedFixtureFolder(
            "together", "wide 640 360 280 660 120; tall 480 400 200 480 80 unmirrored",
            [](const QString& dir) {
                for (const Job& s : kJobs) {
                    if (!writeSynthCapture(dir + "/" + s.name, s.name, s.width, s.height,
                                           s.vehicleW, s.vehicleL, s.mark, 2.0,
                                           {"--rear", s.rear})) {
                        return false;
                    }
                }
                return true;
            });
        ASSERT_FALSE(g_captures.isEmpty());
    }
    static void TearDownTestSuite()
    {
        delete g_scratch;
        g_scratch = nullptr;
    }
};

// The job as the window does it, in steps that can be taken in turns.
enum Step { Open, Calibrate, Adjust, Views, Save };
const Step kSteps[] = {Open, Calibrate, Adjust, Views, Save};

bool runStep(CaptureSession& session, const Job& s, Step step, const QString& parent)
{
    switch (step) {
    case Open: {
        const QString dir = g_captures + "/" + s.name;
        if (session.open(dir, CaptureSession::Metric) != CaptureSession::Opened) {
            return false;
        }
        session.setMarkSize(s.mark);
        double truth[4][8][2];
        if (!readTruePoints(dir + "/" + s.name + "_points.yml", truth)) {
            return false;
        }
        for (int c = 0; c < 4; ++c) {
            for (int n = 0; n < 8; ++n) {
                session.setPoint(c, n, truth[c][n][0], truth[c][n][1]);
            }
        }
        return true;
    }
    case Calibrate: {
        CaptureSession::CalibrationResult result;
        return session.calibrate(&result) && result.allAccepted;
    }
    case Adjust: { // a step of the Adjust page: the balance is estimated again
        double values[10];
        if (!session.cameraValues(SV_ENUM_CAMERA_FRONT, values)) {
            return false;
        }
        values[0] += 0.01;
        values[6] += 2.0;
        return session.setCameraValues(SV_ENUM_CAMERA_FRONT, values);
    }
    case Views:
        session.updateViews(SV_ENUM_CAMERA_BACK, true, 20);
        return session.stitchedView() != nullptr && session.singleView() != nullptr;
    case Save: {
        session.clock = [] { return QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6)); };
        const CaptureSession::SaveResult saved = session.save(parent, true);
        return !saved.folder.isEmpty() && saved.notWritten.isEmpty();
    }
    }
    return false;
}

// What a run leaves: every file under its parent folder, by path, and its views.
struct Outcome {
    QMap<QString, QByteArray> files;
    cv::Mat stitched, single;
};

bool readFiles(const QString& dir, const QString& prefix, QMap<QString, QByteArray>* files)
{
    for (const QFileInfo& entry : QDir(dir).entryInfoList(
             QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString name = prefix + entry.fileName();
        if (entry.isDir()) {
            if (!readFiles(entry.filePath(), name + "/", files)) {
                return false;
            }
            continue;
        }
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            return false;
        }
        files->insert(name, file.readAll());
    }
    return true;
}

QString parentOf(const Job& s)
{
    return g_scratch->path() + "/results_" + s.name;
}

// The whole job on one capture in a child process: nothing of this process's
// state can reach it. Its views come back as lossless pictures.
bool runAlone(const Job& s, Outcome* out)
{
    const QString parent = parentOf(s);
    const QString views = g_scratch->path() + "/alone_" + s.name;
    if (!QDir().mkpath(parent)) {
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        CaptureSession session;
        for (Step step : kSteps) {
            if (!runStep(session, s, step, parent)) {
                _exit(1);
            }
        }
        const bool written =
            cv::imwrite((views + "_stitched.png").toStdString(), *session.stitchedView()) &&
            cv::imwrite((views + "_single.png").toStdString(), *session.singleView());
        _exit(written ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return false;
    }
    out->stitched = cv::imread((views + "_stitched.png").toStdString(), cv::IMREAD_UNCHANGED);
    out->single = cv::imread((views + "_single.png").toStdString(), cv::IMREAD_UNCHANGED);
    // the run together writes to the same paths: the reports name them
    return readFiles(parent, "", &out->files) && QDir(parent).removeRecursively() &&
           !out->stitched.empty() && !out->single.empty();
}

bool same(const cv::Mat& a, const cv::Mat& b)
{
    return !a.empty() && a.size() == b.size() && a.type() == b.type() &&
           cv::norm(a, b, cv::NORM_INF) == 0.0;
}

} // namespace

TEST_F(SessionsTogetherTest, InTurnsEachDoesWhatItDoesAlone)
{
    Outcome alone[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(runAlone(kJobs[i], &alone[i])) << kJobs[i].name;
    }

    // step by step in turns, each step begun by the other session than the last
    CaptureSession sessions[2];
    int stepIndex = 0;
    for (Step step : kSteps) {
        for (int k = 0; k < 2; ++k) {
            const int i = (k + stepIndex) % 2;
            ASSERT_TRUE(QDir().mkpath(parentOf(kJobs[i])));
            ASSERT_TRUE(runStep(sessions[i], kJobs[i], step, parentOf(kJobs[i])))
                << kJobs[i].name << " step " << step;
        }
        ++stepIndex;
    }

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(kJobs[i].name);
        Outcome together;
        ASSERT_TRUE(readFiles(parentOf(kJobs[i]), "", &together.files));
        // the result folder: parameter file, pictures, stitched picture, reports, points, balance
        EXPECT_EQ(together.files.keys(), alone[i].files.keys());
        int parameterFiles = 0, stitched = 0;
        for (auto it = alone[i].files.constBegin(); it != alone[i].files.constEnd(); ++it) {
            parameterFiles += it.key().contains("/caliresult") && it.key().endsWith(".xml");
            stitched += it.key().contains("/import") && it.key().endsWith(".jpg");
            EXPECT_TRUE(together.files.value(it.key()) == it.value()) << it.key().toStdString();
        }
        EXPECT_EQ(parameterFiles, 1);
        EXPECT_EQ(stitched, 1);
        EXPECT_TRUE(same(*sessions[i].stitchedView(), alone[i].stitched));
        EXPECT_TRUE(same(*sessions[i].singleView(), alone[i].single));
    }
    // the two jobs differ throughout: a mix-up would show
    EXPECT_GT(cv::norm(alone[0].stitched, alone[1].stitched, cv::NORM_INF), 0.0);
}
