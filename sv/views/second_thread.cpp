// The display update's second thread (see second_thread.h). POSIX threads
// rather than std::thread: after fork() the parent's thread is gone, and its
// handle must be dropped without the join std::thread's destructor demands.
#include "views/second_thread.h"

#include <pthread.h>
#include <unistd.h>

#include <new>

struct ISV_SECOND_THREAD_S {
    pid_t pid = 0; // the process the thread runs in; 0: none
    pthread_t thread;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    void (*pfnWork)(void*) = nullptr; // handed over and not yet done
    void* pvArg = nullptr;
    bool bStop = false;
};

namespace {

void* ISV_SecondThreadMain(void* pv)
{
    ISV_SECOND_THREAD_S* pstThread = static_cast<ISV_SECOND_THREAD_S*>(pv);
    pthread_mutex_lock(&pstThread->mutex);
    for (;;) {
        while (pstThread->pfnWork == nullptr && !pstThread->bStop)
            pthread_cond_wait(&pstThread->cond, &pstThread->mutex);
        if (pstThread->pfnWork == nullptr)
            break;
        void (*pfnWork)(void*) = pstThread->pfnWork;
        void* pvArg = pstThread->pvArg;
        pthread_mutex_unlock(&pstThread->mutex);
        pfnWork(pvArg);
        pthread_mutex_lock(&pstThread->mutex);
        pstThread->pfnWork = nullptr;
        pthread_cond_broadcast(&pstThread->cond);
    }
    pthread_mutex_unlock(&pstThread->mutex);
    return nullptr;
}

bool ISV_SecondThreadStarted(ISV_SECOND_THREAD_S* pstThread)
{
    const pid_t pid = getpid();
    if (pstThread->pid == pid)
        return true;
    // None yet, or the parent's before a fork(): its mutex and condition may
    // hold the gone thread's state, so they are made afresh.
    pthread_mutex_init(&pstThread->mutex, nullptr);
    pthread_cond_init(&pstThread->cond, nullptr);
    pstThread->pfnWork = nullptr;
    pstThread->bStop = false;
    if (pthread_create(&pstThread->thread, nullptr, ISV_SecondThreadMain, pstThread) != 0) {
        pthread_cond_destroy(&pstThread->cond);
        pthread_mutex_destroy(&pstThread->mutex);
        pstThread->pid = 0;
        return false;
    }
    pstThread->pid = pid;
    return true;
}

} // namespace

ISV_SECOND_THREAD_S* ISV_NewSecondThread(void)
{
    return new (std::nothrow) ISV_SECOND_THREAD_S();
}

void ISV_DeleteSecondThread(ISV_SECOND_THREAD_S* pstThread)
{
    if (pstThread == nullptr)
        return;
    if (pstThread->pid == getpid()) {
        pthread_mutex_lock(&pstThread->mutex);
        pstThread->bStop = true;
        pthread_cond_broadcast(&pstThread->cond);
        pthread_mutex_unlock(&pstThread->mutex);
        pthread_join(pstThread->thread, nullptr);
        pthread_cond_destroy(&pstThread->cond);
        pthread_mutex_destroy(&pstThread->mutex);
    }
    delete pstThread;
}

bool ISV_SecondThreadRun(ISV_SECOND_THREAD_S* pstThread, void (*pfnWork)(void*), void* pvArg)
{
    if (!ISV_SecondThreadStarted(pstThread))
        return false;
    pthread_mutex_lock(&pstThread->mutex);
    pstThread->pfnWork = pfnWork;
    pstThread->pvArg = pvArg;
    pthread_cond_broadcast(&pstThread->cond);
    pthread_mutex_unlock(&pstThread->mutex);
    return true;
}

void ISV_SecondThreadWait(ISV_SECOND_THREAD_S* pstThread)
{
    pthread_mutex_lock(&pstThread->mutex);
    while (pstThread->pfnWork != nullptr)
        pthread_cond_wait(&pstThread->cond, &pstThread->mutex);
    pthread_mutex_unlock(&pstThread->mutex);
}
