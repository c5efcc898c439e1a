#include "kcplot/KcPlPathStreamStyle.h"
#include "KcPlRegistry.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlPathStreamStyle>;

KCPL_NODE_DEFINE(KcPlPathStreamStyle, "KcPlPathStreamStyle", KcOglNode)

int KcPlPathStreamStyle::EqualsImpl(const KcOglNode* other) const
{
    return *this == *static_cast<const KcPlPathStreamStyle*>(other) ? 1 : 0;
}

void KcPlPathStreamStyle::WriteContents(KcUWriteStream* stream) const
{
    KcOglNode::WriteContents(stream);
    stream->WriteEnum(m_fill_rule);
    m_transform.Write(stream);
}

void KcPlPathStreamStyle::ReadContents(KcUReadStream* stream)
{
    KcOglNode::ReadContents(stream);
    m_fill_rule = static_cast<KtPlotPathFillRule>(stream->ReadEnum());
    m_transform.Read(stream);
}
