#include "kavrinex/uploadclaim.h"

#include "kavrinex/mutexlock.h"

#include <map>

namespace {

// Guards the table of claimed paths and every slot's owner.
Mutex registry_mutex;

}  // namespace

// One claimed path: the claim that owns it and the lock of its file work.
struct UploadClaim::Slot {
    Mutex file_mutex ACQUIRED_BEFORE(registry_mutex);
    uint64_t owner GUARDED_BY(registry_mutex) = 0;
};

namespace {

std::map<std::string, std::shared_ptr<UploadClaim::Slot>>& claimed() REQUIRES(registry_mutex)
{
    // Never destroyed: detached session threads may still end after main.
    static auto* paths = new std::map<std::string, std::shared_ptr<UploadClaim::Slot>>;
    return *paths;
}

uint64_t g_nextId GUARDED_BY(registry_mutex) = 0;

}  // namespace

void UploadClaim::Take(const std::string& path)
{
    Release();
    MutexLock lock(&registry_mutex);
    std::shared_ptr<Slot>& slot = claimed()[path];
    if (!slot)
        slot = std::make_shared<Slot>();
    slot->owner = ++g_nextId;
    m_slot = slot;
    m_path = path;
    m_id = slot->owner;
}

void UploadClaim::Release()
{
    if (!m_slot)
        return;
    {
        MutexLock lock(&registry_mutex);
        auto it = claimed().find(m_path);
        if (it != claimed().end() && it->second->owner == m_id)
            claimed().erase(it);
    }
    m_slot.reset();
    m_path.clear();
    m_id = 0;
}

bool UploadClaim::RunIfOwner(const std::function<void()>& work)
{
    if (!m_slot)
        return false;
    MutexLock file(&m_slot->file_mutex);
    {
        MutexLock lock(&registry_mutex);
        if (m_slot->owner != m_id)
            return false;
    }
    // A takeover after this point waits for the lock before it touches the
    // file, so the work sees the file as its owner left it.
    work();
    return true;
}

size_t UploadClaim::ClaimedPaths()
{
    MutexLock lock(&registry_mutex);
    return claimed().size();
}
