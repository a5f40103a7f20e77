/*
 * Runs a subclass's Init, Main and Finit in order on a new POSIX thread: BeginThread passes this
 * object to thread_func, which calls Run, and WaitExit joins the thread once per start. The object
 * must outlive the thread, since the thread holds only its pointer.
 */
#include "dravik/thread_base.h"

#include <cerrno>

#include "common/qoe_center_log.h"

CThreadBase::CThreadBase() : m_thread(), m_bStarted(false) {}

CThreadBase::~CThreadBase() {}

void CThreadBase::Run()
{
    if (!Init()) {
        g_loger("thread_base", __LINE__, 3, "thread Init  error, errno = %d", errno);
        return;
    }
    // Main's result is ignored; Finit runs after Main however it ended.
    Main();
    if (!Finit())
        g_loger("thread_base", __LINE__, 3, "thread Finit  error, errno = %d", errno);
}

bool CThreadBase::BeginThread()
{
    int ret = pthread_create(&m_thread, nullptr, thread_func, this);
    if (ret != 0) {
        g_loger("thread_base", __LINE__, 3, "create thread error ret %d errno %d", ret, errno);
        return false;
    }
    m_bStarted = true;
    return true;
}

void CThreadBase::WaitExit()
{
    if (!m_bStarted)
        return;
    pthread_join(m_thread, nullptr);
    m_bStarted = false;
}

void* CThreadBase::thread_func(void* p)
{
    if (p == nullptr) {
        g_loger("thread_base", __LINE__, 3, "pData is null thread not begin");
        return nullptr;
    }
    CThreadBase* thread = static_cast<CThreadBase*>(p);
    g_loger("thread_base", __LINE__, 3, "thread  begin %lu", thread->ThreadNumber());
    thread->Run();
    return nullptr;
}

// pthread_self gives the calling thread's handle, so a call from another thread names that thread
// instead.
unsigned long CThreadBase::ThreadNumber() const
{
    return static_cast<unsigned long>(pthread_self());
}
