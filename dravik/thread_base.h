// CThreadBase: the base of the loader's worker threads. A subclass supplies
// Init, Main and Finit; BeginThread runs them in a new POSIX thread and
// WaitExit joins it.
#ifndef QELVOR_DRAVIK_THREAD_BASE_H
#define QELVOR_DRAVIK_THREAD_BASE_H

#include <pthread.h>

class CThreadBase {
public:
    CThreadBase();
    virtual ~CThreadBase();
    // False ends the thread at once (neither Main nor Finit runs).
    virtual bool Init() = 0;
    virtual bool Finit() = 0;
    virtual bool Main() = 0;

    // Init, then Main and Finit; logs a failing Init or Finit.
    void Run();
    // Starts the thread; false (logged) when it cannot be created.
    bool BeginThread();
    // Joins the thread when it was started; returns at once otherwise.
    void WaitExit();
    static void* thread_func(void* p);

    CThreadBase(const CThreadBase&) = delete;
    CThreadBase& operator=(const CThreadBase&) = delete;

protected:
    // The thread handle as a number, for log lines.
    unsigned long ThreadNumber() const;

private:
    pthread_t m_thread;
    bool m_bStarted;
};

#endif
