/*
 * Defines a path figure style node whose one field list, run with whichever archive is passed in,
 * visits the closed flag, the filled flag and the connect rule in that order.
 */
#include "kcplot/KcPlPathFigureStyle.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlPathFigureStyle>;

KCPL_NODE_DEFINE(KcPlPathFigureStyle, "KcPlPathFigureStyle", KcOglNode)

template <class Archive, class... Self>
void KcPlPathFigureStyle::Persist(Archive& a, Self&... s)
{
    a.Boolean(KcPlField("closed").Shown(), s.m_closed...);
    a.Boolean(KcPlField("filled").Shown(), s.m_filled...);
    a.Enum(KcPlField("connect rule").Shown(), s.m_connect_rule...);
}

KCPL_FIELDS_DEFINE(KcPlPathFigureStyle, KcOglNode)
