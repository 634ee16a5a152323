// interrupt_cleanup.h - what a process is writing when it is interrupted
// (SIGINT, SIGTERM, SIGHUP) is removed before it ends: the files of an
// unfinished result folder, then the folder. Only a process that installs the
// handlers (the command line) gets this; the list is kept in plain arrays so
// that the handler touches nothing but async-signal-safe calls.
#ifndef SV_WORKFLOW_INTERRUPT_CLEANUP_H
#define SV_WORKFLOW_INTERRUPT_CLEANUP_H

#include <QByteArray>
#include <QList>

namespace InterruptCleanup {

// The handlers: remove what is listed, then end by the same signal as without
// them (the parent sees the process killed by that signal).
void install();

// What to remove on an interrupt, in this order: files (unlink) and empty
// folders (rmdir). It replaces the list before it in one step. False when the
// list is too long or a path too long; then nothing is listed.
struct Entry {
    QByteArray path;
    bool folder;
};
bool set(const QList<Entry>& entries);
// Nothing to remove (the folder was finished or removed).
void clear();

} // namespace InterruptCleanup

#endif // SV_WORKFLOW_INTERRUPT_CLEANUP_H
