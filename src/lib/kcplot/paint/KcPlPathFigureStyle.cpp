#include "kcplot/KcPlPathFigureStyle.h"
#include "KcPlRegistry.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlPathFigureStyle>;

KCPL_NODE_DEFINE(KcPlPathFigureStyle, "KcPlPathFigureStyle", KcOglNode)

int KcPlPathFigureStyle::EqualsImpl(const KcOglNode* other) const
{
    return *this == *static_cast<const KcPlPathFigureStyle*>(other) ? 1 : 0;
}

void KcPlPathFigureStyle::WriteContents(KcUWriteStream* stream) const
{
    KcOglNode::WriteContents(stream);
    stream->WriteBoolean(m_closed);
    stream->WriteBoolean(m_filled);
    stream->WriteEnum(m_connect_rule);
}

void KcPlPathFigureStyle::ReadContents(KcUReadStream* stream)
{
    KcOglNode::ReadContents(stream);
    m_closed = stream->ReadBoolean();
    m_filled = stream->ReadBoolean();
    m_connect_rule = static_cast<KtPlotPolyLineConnectRule>(stream->ReadEnum());
}
