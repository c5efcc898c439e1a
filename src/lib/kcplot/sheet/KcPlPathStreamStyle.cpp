/*
 * Lists once, for every archive, the fill rule and transform that KcPlStream reads when it
 * converts entries; the pack s expands to the same member of each node passed.
 */
#include "kcplot/KcPlPathStreamStyle.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlPathStreamStyle>;

KCPL_NODE_DEFINE(KcPlPathStreamStyle, "KcPlPathStreamStyle", KcOglNode)

template <class Archive, class... Self>
void KcPlPathStreamStyle::Persist(Archive& a, Self&... s)
{
    a.Enum(KcPlField("fill rule").Shown(), s.m_fill_rule...);
    a.Matrix(KcPlField("transform").Shown().Bitwise(), s.m_transform...);
}

KCPL_FIELDS_DEFINE(KcPlPathStreamStyle, KcOglNode)
