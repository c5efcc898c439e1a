#include "kcplot/KcPlAppearance.h"
#include "KcPlRegistry.h"
#include <typeinfo>
#include "KcPlNodeConventions.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlAppearance>;

KCPL_NODE_DEFINE_ABSTRACT(KcPlAppearance, "KcPlAppearance", KcOglNode)
KCPL_NODE_DEFINE(KcPlPathFigureAppearance, "KcPlPathFigureAppearance", KcPlAppearance)
KCPL_NODE_DEFINE(KcPlTextAppearance, "KcPlTextAppearance", KcPlAppearance)

// The base.

bool KcPlAppearance::IsSameClass(const KcOglNode* other) const
{
    return other && typeid(*other) == typeid(*this);
}

int KcPlAppearance::Equals(const KcOglNode* other) const
{
    // EqualsImpl reads the other node as this object's class, so anything else is refused first.
    if (!IsSameClass(other))
        return 0;
    return EqualsImpl(other);
}

int KcPlAppearance::EqualsImpl(const KcOglNode* other_node) const
{
    const KcPlAppearance& other = *static_cast<const KcPlAppearance*>(other_node);
    if (!KcPlChildEquals<KcPlViewportStyle>(m_viewport_style.GetPtr(),
                                            other.m_viewport_style.GetPtr()))
        return 0;
    return KcPlChildEquals<KcPlCanvasStyle>(m_canvas_style.GetPtr(),
                                            other.m_canvas_style.GetPtr());
}

void KcPlAppearance::WriteContents(KcUWriteStream* stream) const
{
    KcOglNode::WriteContents(stream);
    KcPlWriteChild(stream, m_viewport_style.GetPtr());
    KcPlWriteChild(stream, m_canvas_style.GetPtr());
}

void KcPlAppearance::ReadContents(KcUReadStream* stream)
{
    KcOglNode::ReadContents(stream);
    KcPlReadChild(stream, m_viewport_style);
    KcPlReadChild(stream, m_canvas_style);
}

// Path figures.

int KcPlPathFigureAppearance::Equals(const KcOglNode* other) const
{
    if (!IsSameClass(other))
        return 0;
    return EqualsImpl(other);
}

int KcPlPathFigureAppearance::EqualsImpl(const KcOglNode* other_node) const
{
    if (!KcPlAppearance::EqualsImpl(other_node))
        return 0;
    const KcPlPathFigureAppearance& other =
        *static_cast<const KcPlPathFigureAppearance*>(other_node);
    if (static_cast<int>(m_fill_rule) != static_cast<int>(other.m_fill_rule))
        return 0;
    return KcPlChildEquals<KcPlPathStyle>(m_path_style.GetPtr(), other.m_path_style.GetPtr());
}

void KcPlPathFigureAppearance::WriteContents(KcUWriteStream* stream) const
{
    KcPlAppearance::WriteContents(stream);
    stream->WriteEnum(m_fill_rule);
    KcPlWriteChild(stream, m_path_style.GetPtr());
}

void KcPlPathFigureAppearance::ReadContents(KcUReadStream* stream)
{
    KcPlAppearance::ReadContents(stream);
    m_fill_rule = static_cast<KtPlotPathFillRule>(stream->ReadEnum());
    KcPlReadChild(stream, m_path_style);
}

// Text.

int KcPlTextAppearance::Equals(const KcOglNode* other) const
{
    if (!IsSameClass(other))
        return 0;
    return EqualsImpl(other);
}

int KcPlTextAppearance::EqualsImpl(const KcOglNode* other_node) const
{
    if (!KcPlAppearance::EqualsImpl(other_node))
        return 0;
    const KcPlTextAppearance& other = *static_cast<const KcPlTextAppearance*>(other_node);
    if (!KcPlChildEquals<KcPlTextStyle>(m_text_style.GetPtr(), other.m_text_style.GetPtr()))
        return 0;
    return KcPlChildEquals<KcPlFontStyle>(m_font_style.GetPtr(), other.m_font_style.GetPtr());
}

void KcPlTextAppearance::WriteContents(KcUWriteStream* stream) const
{
    KcPlAppearance::WriteContents(stream);
    KcPlWriteChild(stream, m_text_style.GetPtr());
    KcPlWriteChild(stream, m_font_style.GetPtr());
}

void KcPlTextAppearance::ReadContents(KcUReadStream* stream)
{
    KcPlAppearance::ReadContents(stream);
    KcPlReadChild(stream, m_text_style);
    KcPlReadChild(stream, m_font_style);
}
