// svcalib-cli: calibrates captures without a window (Qt Core only, no display).
#include <QCoreApplication>

#include <cstdio>
#include <cstring>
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

// Names reach the program as bytes; one that is not UTF-8 would be read with
// replacement characters and name a file that does not exist.
bool isUtf8(const char* text)
{
    const QByteArray bytes(text);
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// The bytes as they can be shown: those outside printable ASCII as \xNN.
QByteArray shown(const char* text)
{
    QByteArray out;
    for (const char* c = text; *c != '\0'; ++c) {
        const unsigned char u = static_cast<unsigned char>(*c);
        if (u >= 0x20 && u < 0x7f)
            out += *c;
        else
            out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0').toUpper();
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    // Stderr carries exactly one line on failure: OpenCV's and Qt's own
    // warnings would add to it.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    qInstallMessageHandler(quietQtMessages);
    for (int i = 1; i < argc; ++i)
        if (!isUtf8(argv[i])) {
            fprintf(stderr, "svcalib-cli: \"%s\": not valid UTF-8 (file, folder and capture names must be UTF-8)\n",
                    shown(argv[i]).constData());
            return 2;
        }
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
