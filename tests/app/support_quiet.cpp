// support_quiet.cpp - filters one known, harmless Qt warning out of test logs.
#include "support_quiet.h"

#include <QString>
#include <QtGlobal>

namespace {

QtMessageHandler g_previous = nullptr;

void filter(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith("QCssParser::parseColorValue")) {
        return;
    }
    if (g_previous != nullptr) {
        g_previous(type, context, message);
    }
}

} // namespace

void quietStyleSheetWarnings()
{
    QtMessageHandler previous = qInstallMessageHandler(filter);
    if (previous != filter) {
        g_previous = previous;
    }
}
