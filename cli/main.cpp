// svcalib-cli: calibrates captures without a window (Qt Core only, no display).
#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <streambuf>

#include <opencv2/core/utils/logger.hpp>

#include "batch.h"
#include "calibrate_command.h"
#include "options.h"

namespace {

// Swallows the library's diagnostic lines unless --verbose.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

void quietQtMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

int main(int argc, char** argv)
{
    // Stderr carries exactly one line on failure: OpenCV's and Qt's own
    // warnings would add to it.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    qInstallMessageHandler(quietQtMessages);
    QCoreApplication app(argc, argv);

    CliOptions options;
    QString error;
    switch (parseOptions(app.arguments().mid(1), &options, &error)) {
    case ParseOutcome::Help:
        fputs(usageText().toUtf8().constData(), stdout);
        return 0;
    case ParseOutcome::Error:
        fprintf(stderr, "svcalib-cli: %s\n", qPrintable(error));
        return 2;
    case ParseOutcome::Run:
        break;
    }
    if (options.verbose)
        qInstallMessageHandler(nullptr);

    NullBuffer discard;
    std::streambuf* const original = std::cout.rdbuf();
    if (!options.verbose)
        std::cout.rdbuf(&discard);
    const int code = options.command == CliOptions::Batch
                         ? runBatch(options, QCoreApplication::applicationFilePath())
                         : runCalibrate(options);
    std::cout.rdbuf(original);
    return code;
}
