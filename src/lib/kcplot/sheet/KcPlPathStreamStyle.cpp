#include "kcplot/KcPlPathStreamStyle.h"
#include "KcPlFieldArchives.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlPathStreamStyle>;

KCPL_NODE_DEFINE(KcPlPathStreamStyle, "KcPlPathStreamStyle", nullptr, &KcPlNodeRoot,
                 &KcPlPathStreamStyle::KcOglCreateStub)
KCPL_NODE_DEFINE_CREATE_STUB(KcPlPathStreamStyle)
KCPL_NODE_DEFINE_LIFECYCLE(KcPlPathStreamStyle)

template <class Archive, class... Self>
void KcPlPathStreamStyle::Persist(Archive& a, Self&... s)
{
    a.Enum(KcPlField("fill rule").Shown(), s.m_fill_rule...);
    a.Matrix(KcPlField("transform").Shown().Bitwise(), s.m_transform...);
}

KCPL_FIELDS_DEFINE(KcPlPathStreamStyle, KcOglNode)
