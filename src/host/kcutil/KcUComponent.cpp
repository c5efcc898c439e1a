#include "kcutil/KcUComponent.h"

int KcUComponent::Initialise(const char* name, const char* ident)
{
    if (!kcutil_detail::KcUCountedService::Start(m_count))
        return 0;
    m_name = name;
    m_ident = ident;
    return 1;
}

int KcUComponent::Terminate()
{
    return kcutil_detail::KcUCountedService::Stop(m_count) ? 1 : 0;
}

namespace {
int g_registry_count = 0;
} // namespace

void KcUSysRegistry::Initialise()
{
    kcutil_detail::KcUCountedService::Start(g_registry_count);
}

void KcUSysRegistry::Terminate()
{
    kcutil_detail::KcUCountedService::Stop(g_registry_count);
}

int KcUSysRegistry::IsInitialised()
{
    return g_registry_count > 0;
}

int KcUSysRegistry::GetInitCount()
{
    return g_registry_count;
}
