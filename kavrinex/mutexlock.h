// A mutex the compiler can reason about: with clang, -Wthread-safety checks
// that every member marked GUARDED_BY(m) is touched only with m held, as
// LevelDB does with its port::Mutex. With g++ the annotations expand to
// nothing and Mutex is a plain std::mutex.
#ifndef QELVOR_KAVRINEX_MUTEXLOCK_H
#define QELVOR_KAVRINEX_MUTEXLOCK_H

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define THREAD_ANNOTATION_ATTRIBUTE__(x) __attribute__((x))
#else
#define THREAD_ANNOTATION_ATTRIBUTE__(x)
#endif

#define CAPABILITY(x) THREAD_ANNOTATION_ATTRIBUTE__(capability(x))
#define SCOPED_CAPABILITY THREAD_ANNOTATION_ATTRIBUTE__(scoped_lockable)
#define GUARDED_BY(x) THREAD_ANNOTATION_ATTRIBUTE__(guarded_by(x))
#define ACQUIRED_BEFORE(...) THREAD_ANNOTATION_ATTRIBUTE__(acquired_before(__VA_ARGS__))
#define REQUIRES(...) THREAD_ANNOTATION_ATTRIBUTE__(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) THREAD_ANNOTATION_ATTRIBUTE__(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) THREAD_ANNOTATION_ATTRIBUTE__(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION_ATTRIBUTE__(release_capability(__VA_ARGS__))

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() ACQUIRE() { m_mutex.lock(); }
    void Unlock() RELEASE() { m_mutex.unlock(); }

private:
    friend class CondVar;
    std::mutex m_mutex;
};

// Holds a Mutex for the life of the object.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex->Lock(); }
    ~MutexLock() RELEASE() { m_mutex->Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* const m_mutex;
};

// A condition variable over one Mutex, which the caller holds around Wait
// (not annotated: the analysis cannot tie the member to the caller's mutex).
class CondVar {
public:
    explicit CondVar(Mutex* mutex) : m_mutex(mutex) {}
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex->m_mutex, std::adopt_lock);
        m_cond.wait(lock);
        lock.release();
    }
    void Signal() { m_cond.notify_one(); }

private:
    Mutex* const m_mutex;
    std::condition_variable m_cond;
};

#endif
