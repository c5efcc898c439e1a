#include "kcplot/KcPlPathFigureStyle.h"
#include "KcPlFieldArchives.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlPathFigureStyle>;

KCPL_NODE_DEFINE(KcPlPathFigureStyle, "KcPlPathFigureStyle", nullptr, &KcPlNodeRoot,
                 &KcPlPathFigureStyle::KcOglCreateStub)
KCPL_NODE_DEFINE_CREATE_STUB(KcPlPathFigureStyle)
KCPL_NODE_DEFINE_LIFECYCLE(KcPlPathFigureStyle)

template <class Archive, class... Self>
void KcPlPathFigureStyle::Persist(Archive& a, Self&... s)
{
    a.Boolean("closed", s.m_closed...);
    a.Boolean("filled", s.m_filled...);
    a.Enum("connect rule", s.m_connect_rule...);
}

KCPL_FIELDS_DEFINE(KcPlPathFigureStyle, KcOglNode)
