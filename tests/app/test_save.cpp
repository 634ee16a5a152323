// test_save.cpp - the Save action: the directory-name rule, the folder and file
// names at a fixed time, what is written, and every write failure reported as
// such (unwritable folder, vanished picture, a write failing after its file was
// opened as on a full disk) with nothing left behind and the results still unsaved.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

#include "handleCalib.h"
#include "support_capture.h"
#include "support_dialogs.h"
#include "support_quiet.h"
#include "sv_api.h"

namespace {

const QString kStamp = "20200327140509";
const char* const kSucceeded = "\nSaved succeed!  \n";
const char* const kFailed = "Saving failed, nothing was saved. Could not write:\n";

// An imported capture with unsaved results, the clock fixed at
// 2020-03-27 14:05:09, and a save root whose name the Save action accepts.
struct SaveFixture {
    QTemporaryDir capture;
    QTemporaryDir root{QDir::tempPath() + "/svsave_XXXXXX"};
    handleCalib window;
    DialogScript script{window};

    SaveFixture()
    {
        writeCapture(capture.path(), "sv", QSize(320, 180));
        window.show();
        clickOpen(window, script, "Metric", capture.path());
        window.saveClock = [] { return QDateTime(QDate(2020, 3, 27), QTime(14, 5, 9)); };
        window.session.markUnsaved(); // as after a Calibrate
    }
    QString folder() const { return root.path() + "/import" + kStamp; }
    // Save into the directory; returns the notice it ended with ("" for none).
    SeenDialog save(const QString& directory)
    {
        const int before = script.seen.size();
        script.then(directory);
        QTest::mouseClick(window.findChild<QPushButton*>("btn_save"), Qt::LeftButton);
        return script.seen.size() > before + 1 ? script.seen.last() : SeenDialog{};
    }
};

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class SaveTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { quietStyleSheetWarnings(); }
    void directoryNames_data();
    void directoryNames();
    void savesEverythingAtAFixedTime();
    void secondSaveInTheSameSecond();
    void refusedName();
    void cancelledOrNothingImported();
    void failuresAreReported_data();
    void failuresAreReported();
    void aWriteFailingAfterItsFileOpenedLeavesNothing();
};

void SaveTest::directoryNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("valid");
    QTest::newRow("drive and folders") << "C:/calib/run_1" << true;
    QTest::newRow("drive root") << "C:/" << true;
    QTest::newRow("unix path") << "/home/tech/Results_2" << true;
    QTest::newRow("only the part after the last colon") << "x:y:/ok_dir" << true;
    QTest::newRow("space") << "C:/my calib" << false;
    QTest::newRow("hyphen") << "/tmp/run-1" << false;
    QTest::newRow("dot") << "/tmp/run.1" << false;
    QTest::newRow("non-ASCII letter") << QString::fromUtf8("/tmp/caf\xc3\xa9") << false;
    QTest::newRow("nothing after the drive") << "C:" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("line end") << "/tmp/a\n" << false;
}

void SaveTest::directoryNames()
{
    QFETCH(QString, path);
    QFETCH(bool, valid);
    QCOMPARE(handleCalib::isValidSaveDirectory(path, handleCalib::kSaveDirectoryPattern), valid);
}

void SaveTest::savesEverythingAtAFixedTime()
{
    SaveFixture f;
    QVERIFY(f.root.isValid());
    // the button that opens the details shows its whole label
    bool detailsButton = false;
    int detailsButtonShort = 0; // pixels of its label beyond the button
    f.script.then(f.root.path() + "/"); // a trailing "/" is not doubled
    f.script.thenDo([&](const DialogRequest& request) {
        auto* box = qobject_cast<QMessageBox*>(request.dialog);
        box->show();
        QApplication::processEvents();
        for (QAbstractButton* button : box->buttons()) {
            if (box->buttonRole(button) == QMessageBox::ActionRole) {
                detailsButton = true;
                detailsButtonShort = QFontMetrics(button->font()).horizontalAdvance(button->text()) -
                                     button->contentsRect().width();
            }
        }
        box->hide();
        return QString();
    });
    QTest::mouseClick(f.window.findChild<QPushButton*>("btn_save"), Qt::LeftButton);
    const SeenDialog notice = f.script.seen.last();
    QVERIFY(detailsButton);
    QVERIFY2(detailsButtonShort <= 0,
             qPrintable(QString::number(detailsButtonShort)));
    QCOMPARE(notice.kind, DialogRequest::Notice);
    QCOMPARE(notice.title, QString("Information"));
    QCOMPARE(notice.text, QString(kSucceeded));
    QCOMPARE(notice.detail, f.folder()); // which folder, as the clock names it
    QVERIFY(!f.window.session.unsaved());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    // the directory dialog was asked with its caption
    QCOMPARE(f.script.seen[f.script.seen.size() - 2].kind, DialogRequest::Directory);
    QCOMPARE(f.script.seen[f.script.seen.size() - 2].title, QString("Save As"));

    const QDir folder(f.folder());
    QVERIFY(folder.exists());
    QStringList expected = {"balance" + kStamp + ".yml",
                            "caliresult" + kStamp + ".xml",
                            "import" + kStamp + ".jpg",
                            "sv_b.jpg",
                            "sv_f.jpg",
                            "sv_l.jpg",
                            "sv_r.jpg"};
    QCOMPARE(folder.entryList(QDir::Files, QDir::Name), expected);
    for (const char* name : {"sv_f.jpg", "sv_b.jpg", "sv_l.jpg", "sv_r.jpg"}) {
        QCOMPARE(contentOf(folder.filePath(name)), contentOf(f.capture.filePath(name)));
    }
    const QImage stitched(folder.filePath("import" + kStamp + ".jpg"), "JPG");
    QCOMPARE(stitched.size(), QSize(640, 1080));

    // the parameter file holds the parameter object as it is
    InnerSV_SvmParamClass readBack;
    const QByteArray xml = folder.filePath("caliresult" + kStamp + ".xml").toUtf8();
    QCOMPARE(readBack.InnerSV_s32ReadFromXml(xml.constData(), false), 0);
    const InnerSV_SvmParamClass* live = SV_GetSvmParamObject(f.window.session.libraryContext());
    QVERIFY(live != nullptr);
    QVERIFY(memcmp(readBack.CameraParam, live->CameraParam, sizeof(live->CameraParam)) == 0);

    // nothing left to ask about when the window closes
    const int seen = f.script.seen.size();
    QVERIFY(f.window.close());
    QCOMPARE(f.script.seen.size(), seen);
}

void SaveTest::secondSaveInTheSameSecond()
{
    SaveFixture f;
    QCOMPARE(f.save(f.root.path()).text, QString(kSucceeded));
    const QString marker = f.folder() + "/sv_l.jpg";
    QFile::remove(marker);
    QVERIFY(QFile(marker).open(QIODevice::WriteOnly));
    f.window.session.markUnsaved();
    // the second save gets a folder of its own; the first is not written into
    const SeenDialog notice = f.save(f.root.path());
    QCOMPARE(notice.text, QString(kSucceeded));
    QCOMPARE(notice.detail, f.folder() + "_2");
    QCOMPARE(QFileInfo(marker).size(), 0);
    const QDir second(f.folder() + "_2");
    QCOMPARE(second.entryList(QDir::Files, QDir::Name),
             QStringList({"balance" + kStamp + ".yml", "caliresult" + kStamp + ".xml",
                          "import" + kStamp + "_2.jpg", "sv_b.jpg",
                          "sv_f.jpg", "sv_l.jpg", "sv_r.jpg"}));
    QVERIFY(!f.window.session.unsaved());
}

void SaveTest::refusedName()
{
    SaveFixture f;
    const QString spaced = f.root.path() + "/my calib";
    QVERIFY(QDir().mkpath(spaced));
    const SeenDialog notice = f.save(spaced);
    QCOMPARE(notice.title, QString("Warning"));
    QCOMPARE(notice.text,
             QString("Directory can only be composed of English, numbers and underscores!"));
    QVERIFY(QDir(spaced).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    QVERIFY(f.window.session.unsaved());
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

void SaveTest::cancelledOrNothingImported()
{
    {
        SaveFixture f;
        const int seen = f.script.seen.size();
        f.save(""); // directory dialog cancelled
        QCOMPARE(f.script.seen.size(), seen + 1);
        QVERIFY(f.window.session.unsaved());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(QDir(f.root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }
    {
        handleCalib window;
        window.show();
        DialogScript script(window);
        QTest::mouseClick(window.findChild<QPushButton*>("btn_save"), Qt::LeftButton);
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen.first().kind, DialogRequest::ImportGuard);
        QCOMPARE(script.seen.first().text, QString("No file imported!"));
    }
}

void SaveTest::failuresAreReported_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reported");
    QTest::newRow("folder under a read-only mount") << "proc"
                                                    << "the output folder";
    QTest::newRow("a file where the folder goes") << "file"
                                                  << "the output folder";
    QTest::newRow("picture gone from the capture") << "source"
                                                   << "the copy of sv_r.jpg";
}

void SaveTest::failuresAreReported()
{
    QFETCH(QString, failure);
    QFETCH(QString, reported);
    SaveFixture f;
    QString directory = f.root.path();
    if (failure == "proc") {
        directory = "/proc/svcalib_no_such_dir_" + QString::number(getpid());
    } else if (failure == "file") {
        directory = f.root.path() + "/plain_file";
        QVERIFY(QFile(directory).open(QIODevice::WriteOnly));
    } else if (failure == "source") {
        QVERIFY(QFile::remove(f.capture.filePath("sv_r.jpg")));
    }

    const SeenDialog notice = f.save(directory);
    QCOMPARE(notice.kind, DialogRequest::Notice);
    QCOMPARE(notice.title, QString("Warning"));
    QVERIFY2(notice.text.startsWith(kFailed), qPrintable(notice.text));
    QVERIFY2(notice.text.split("\n").contains(reported), qPrintable(notice.text));
    QCOMPARE(notice.text.count("\n"), 1); // only what failed is listed
    QVERIFY(f.window.session.unsaved());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    // a save that failed leaves nothing, not even a folder under another name
    QCOMPARE(QDir(f.root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             failure == "file" ? QStringList({"plain_file"}) : QStringList());

    // closing now still asks about the unsaved results
    f.script.then("Cancle");
    QVERIFY(!f.window.close());
    QCOMPARE(f.script.seen.last().kind, DialogRequest::UnsavedQuestion);
}

// As on a disk that fills while the files are written: each file opens, and
// writing past a size fails. The size is the stitched picture's less one byte,
// as a complete save wrote it: only that picture is not written, and it is named.
void SaveTest::aWriteFailingAfterItsFileOpenedLeavesNothing()
{
    SaveFixture f;
    QTemporaryDir reference(QDir::tempPath() + "/svsaveref_XXXXXX");
    QCOMPARE(f.save(reference.path()).text, QString(kSucceeded));
    const qint64 stitched = QFileInfo(reference.path() + "/import" + kStamp + "/import" + kStamp + ".jpg").size();
    qint64 largestOther = 0;
    for (const QFileInfo& file : QDir(reference.path() + "/import" + kStamp).entryInfoList(QDir::Files)) {
        if (!file.fileName().startsWith("import")) {
            largestOther = std::max(largestOther, file.size());
        }
    }
    QVERIFY2(stitched > largestOther, "the stitched picture must be the largest file");
    f.window.session.markUnsaved();

    rlimit previous;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    limited.rlim_cur = rlim_t(stitched - 1);
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const SeenDialog notice = f.save(f.root.path());
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, handler);

    QCOMPARE(notice.title, QString("Warning"));
    QCOMPARE(notice.text, QString(kFailed) + "the stitched picture");
    QVERIFY(f.window.session.unsaved());
    QCOMPARE(QDir(f.root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    // and with the disk back, the same Save writes everything
    QCOMPARE(f.save(f.root.path()).text, QString(kSucceeded));
    QVERIFY(QFileInfo(f.folder() + "/import" + kStamp + ".jpg").size() == stitched);
}

QTEST_MAIN(SaveTest)
#include "test_save.moc"
