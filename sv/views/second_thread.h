// second_thread.h - the display update's second thread, kept between updates
// and parked while there is nothing to do. Making a thread for every update
// cost about 60 us of CPU, some 3 % of an update. Not for use outside sv/.
#ifndef SV_VIEWS_SECOND_THREAD_H
#define SV_VIEWS_SECOND_THREAD_H

struct ISV_SECOND_THREAD_S;

// No thread runs until the first ISV_SecondThreadRun. Null when out of memory.
ISV_SECOND_THREAD_S* ISV_NewSecondThread(void);
// Stops and joins the thread (it must be idle).
void ISV_DeleteSecondThread(ISV_SECOND_THREAD_S* pstThread);

// Hands pfnWork(pvArg) to the thread; false when no thread could be started,
// and the caller does the work itself. A child of fork() has none of its
// parent's threads: it starts its own.
bool ISV_SecondThreadRun(ISV_SECOND_THREAD_S* pstThread, void (*pfnWork)(void*), void* pvArg);
// Returns when the work handed over has been done.
void ISV_SecondThreadWait(ISV_SECOND_THREAD_S* pstThread);

#endif // SV_VIEWS_SECOND_THREAD_H
