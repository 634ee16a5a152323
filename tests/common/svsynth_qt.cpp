// svsynth_qt.cpp - see svsynth_qt.h.
#include "svsynth_qt.h"

#include <QFile>

#include "svsynth_launch.h"

// Joins the list into the one shell string LaunchSvsynth takes, quoting each argument so that
// spaces survive.
bool runSvsynth(const QStringList& args)
{
    std::string strArgs;
    for (const QString& arg : args)
        strArgs += " " + ShellQuoted(QFile::encodeName(arg).toStdString());
    return LaunchSvsynth(strArgs) == 0;
}
