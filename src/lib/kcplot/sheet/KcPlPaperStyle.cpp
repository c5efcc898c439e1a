#include "kcplot/KcPlPaperStyle.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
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

template <class Archive, class... Self>
void KcPlPaperStyle::Persist(Archive& a, Self&... s)
{
    a.Boolean("visible", s.m_visible...);
    a.Color("colour", s.m_color...);
    a.Enum("units", s.m_units...);
    a.Float("width", s.m_size[0]...);
    a.Float("height", s.m_size[1]...);
    a.Floats("clip x0", 4, s.m_clip...);
    a.Matrix("transform", s.m_transform...);
}

KCPL_FIELDS_DEFINE(KcPlPaperStyle, KcOglNode)
