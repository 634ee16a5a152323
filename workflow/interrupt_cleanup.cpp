// interrupt_cleanup.cpp - see interrupt_cleanup.h.
#include "interrupt_cleanup.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace {

// Two lists: the handler reads the current one while the next is written into
// the other, which then becomes current in one store.
const int kEntries = 32; // a result folder holds ten files at most
struct List {
    char paths[kEntries][PATH_MAX];
    bool folder[kEntries];
    int count;
};
List g_lists[2];
volatile sig_atomic_t g_current = 0;

void removeListed(int signal)
{
    const List& list = g_lists[g_current];
    for (int i = 0; i < list.count; ++i) {
        if (list.folder[i]) {
            ::rmdir(list.paths[i]);
        } else {
            ::unlink(list.paths[i]);
        }
    }
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

namespace InterruptCleanup {

void install()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = removeListed;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&action.sa_mask, signal);
    }
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

bool set(const QList<Entry>& entries)
{
    List& next = g_lists[1 - g_current];
    next.count = 0;
    bool whole = entries.size() <= kEntries;
    for (int i = 0; i < entries.size() && whole; ++i) {
        if (entries[i].path.size() >= PATH_MAX) {
            whole = false;
            break;
        }
        std::memcpy(next.paths[i], entries[i].path.constData(),
                    static_cast<size_t>(entries[i].path.size()) + 1);
        next.folder[i] = entries[i].folder;
    }
    next.count = whole ? entries.size() : 0;
    // the list is complete before the handler may read it
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_current = 1 - g_current;
    return whole;
}

void clear()
{
    set({});
}

} // namespace InterruptCleanup
