#include "kcutil/KcUOption.h"

#include <map>
#include <mutex>
#include <string>

namespace {

// The registry holds one reference to each name. It is never destroyed, so names released
// during static destruction still find it.
struct Registry {
    std::mutex mutex;
    std::map<std::string, KcUName*> names;
};

Registry& GetRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

} // namespace

void KcUName::Unref() const
{
    // A count already at 0 (a name never held) is deleted as before, without going below 0.
    int count = m_ref_count.load(std::memory_order_relaxed);
    while (count > 0 &&
           !m_ref_count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
    {
    }
    if (count <= 1)
        delete this;
}

KcUAutoRefPtr<KcUName> KcUOption::GetName(const char* key)
{
    Registry& registry = GetRegistry();
    const std::string name = key ? key : "";
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.names.find(name);
    if (it == registry.names.end()) {
        KcUName* unset = new KcUName(name.c_str());
        unset->Ref();
        it = registry.names.emplace(name, unset).first;
    }
    return KcUAutoRefPtr<KcUName>(it->second);
}

// A name is a value: changing an option installs a new name, so a holder keeps what it read.
void KcUOption::SetInt(const char* key, int value)
{
    Registry& registry = GetRegistry();
    const std::string name = key ? key : "";
    KcUName* replaced = nullptr;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        KcUName*& slot = registry.names[name];
        if (slot && slot->m_is_set && slot->m_int == value)
            return;
        KcUName* set = new KcUName(name.c_str());
        set->m_int = value;
        set->m_is_set = true;
        set->Ref();
        replaced = slot;
        slot = set;
    }
    if (replaced)
        replaced->Unref();
}

void KcUOption::Unset(const char* key)
{
    Registry& registry = GetRegistry();
    const std::string name = key ? key : "";
    KcUName* replaced = nullptr;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.names.find(name);
        if (it == registry.names.end() || !it->second->m_is_set)
            return;
        KcUName* unset = new KcUName(name.c_str());
        unset->Ref();
        replaced = it->second;
        it->second = unset;
    }
    replaced->Unref();
}

void KcUOption::Reset()
{
    Registry& registry = GetRegistry();
    std::map<std::string, KcUName*> names;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        names.swap(registry.names);
    }
    for (auto& entry : names)
        entry.second->Unref();
}
