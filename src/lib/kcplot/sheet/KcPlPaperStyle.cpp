#include "kcplot/KcPlPaperStyle.h"
#include "KcPlRegistry.h"
#include <cmath>
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlPaperStyle>;

KCPL_NODE_DEFINE(KcPlPaperStyle, "KcPlPaperStyle", KcOglNode)

void KcPlPaperStyle::SetSize(double* size)
{
    // Written so that NaN fails the test.
    if (!size || !(size[0] > 0.0) || !(size[1] > 0.0))
        return;
    m_size[0] = size[0];
    m_size[1] = size[1];
}

void KcPlPaperStyle::SetClip(double x0, double y0, double x1, double y1)
{
    // A clip with no width or height, or with a coordinate that is not a number, clips nothing
    // sensible: the old clip stays.
    const double width = x1 - x0;
    const double height = y1 - y0;
    if (!(width != 0.0) || !(height != 0.0) || std::isnan(width) || std::isnan(height))
        return;
    m_clip[0] = x0;
    m_clip[1] = y0;
    m_clip[2] = x1;
    m_clip[3] = y1;
}

const double* KcPlPaperStyle::GetClip(unsigned int) const { return m_clip; }

int KcPlPaperStyle::EqualsImpl(const KcOglNode* other_node) const
{
    const KcPlPaperStyle& other = *static_cast<const KcPlPaperStyle*>(other_node);
    if (m_visible != other.m_visible || m_color != other.m_color || m_units != other.m_units)
        return 0;
    for (int i = 0; i < 2; ++i)
        if (!(m_size[i] == other.m_size[i]))
            return 0;
    for (int i = 0; i < 4; ++i)
        if (!(m_clip[i] == other.m_clip[i]))
            return 0;
    return m_transform == other.m_transform ? 1 : 0;
}

void KcPlPaperStyle::WriteContents(KcUWriteStream* stream) const
{
    KcOglNode::WriteContents(stream);
    stream->WriteBoolean(m_visible);
    m_color.WriteContents(stream);
    stream->WriteEnum(m_units);
    stream->WriteFloat(m_size[0]);
    stream->WriteFloat(m_size[1]);
    for (int i = 0; i < 4; ++i)
        stream->WriteFloat(m_clip[i]);
    m_transform.Write(stream);
}

void KcPlPaperStyle::ReadContents(KcUReadStream* stream)
{
    KcOglNode::ReadContents(stream);
    m_visible = stream->ReadBoolean();
    m_color.ReadContents(stream);
    m_units = static_cast<KtPlotPaperAttributeUnits>(stream->ReadEnum());
    m_size[0] = stream->ReadFloat();
    m_size[1] = stream->ReadFloat();
    for (int i = 0; i < 4; ++i)
        m_clip[i] = stream->ReadFloat();
    m_transform.Read(stream);
}
