#include "kcplot/KcPlCacheManager.h"
#include "kcplot/KcPlBrush.h"
#include "kcplot/KcPlTransform.h"
#include "kcutil/KcUComponent.h"
#include "kcutil/KcUError.h"
#include "kcutil/KcUStream.h"

namespace {
KcUComponent s_cache_manager_component;
const char* const kIdent = "kcplot KcPlCacheManager 1";
} // namespace

KcPlDB& KcPlDB::operator=(const KcPlDB&) { return *this; }

// The classes that hang from later components (core shapes, appearances, path styles) are
// registered here directly until those components exist; each moves into its component's list
// when it arrives, so that this list and its reverse stay exact.
void KcPlDB::Initialise(RegisterFn, NotifyFn)
{
    if (!s_cache_manager_component.Initialise("KcPlCacheManager", kIdent))
        return;
    KcUError::Initialise();
    KcUStream::Initialise();
    KcUSysRegistry::Initialise();
    KcPlTransform::Initialise();
    KcPlSolidColorBrush::Initialise();
    KcPlVertexColorBrush::Initialise();
}

void KcPlDB::Terminate()
{
    if (!s_cache_manager_component.Terminate())
        return;
    KcPlVertexColorBrush::Terminate();
    KcPlSolidColorBrush::Terminate();
    KcPlTransform::Terminate();
    KcUSysRegistry::Terminate();
    KcUStream::Terminate();
    KcUError::Terminate();
}

int KcPlDB::IsInitialised() { return s_cache_manager_component.IsInitialised(); }
