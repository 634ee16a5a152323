// svsynth_qt.h - the generator run from the Qt tests (window, workflow,
// command line), which hold their arguments as a list.
#ifndef TESTS_COMMON_SVSYNTH_QT_H
#define TESTS_COMMON_SVSYNTH_QT_H

#include <QStringList>

// Runs svsynth with the arguments (each one word, whatever it holds); true on
// exit code 0. What it said is dropped.
bool runSvsynth(const QStringList& args);

#endif // TESTS_COMMON_SVSYNTH_QT_H
