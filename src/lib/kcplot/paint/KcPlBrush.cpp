#include "kcplot/KcPlBrush.h"
#include "KcPlRegistry.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlBrush>;

KCPL_NODE_DEFINE_ABSTRACT(KcPlBrush, "KcPlBrush", KcOglNode)

bool KcPlBrush::operator==(const KcPlBrush& other) const { return GetType() == other.GetType(); }

bool KcPlBrush::operator!=(const KcPlBrush& other) const { return !(*this == other); }

KcPlBrush& KcPlBrush::operator=(const KcPlBrush&) { return *this; }

void KcPlBrush::WriteContents(KcUWriteStream* stream) const { KcOglNode::WriteContents(stream); }

void KcPlBrush::ReadContents(KcUReadStream* stream) { KcOglNode::ReadContents(stream); }

KCPL_NODE_DEFINE(KcPlSolidColorBrush, "KcPlSolidColorBrush", KcPlBrush)

bool KcPlSolidColorBrush::operator==(const KcPlSolidColorBrush& other) const
{
    return GetType() == other.GetType() && m_color == other.m_color;
}

int KcPlSolidColorBrush::EqualsImpl(const KcOglNode* other) const
{
    return *this == *static_cast<const KcPlSolidColorBrush*>(other) ? 1 : 0;
}

void KcPlSolidColorBrush::WriteContents(KcUWriteStream* stream) const
{
    KcPlBrush::WriteContents(stream);
    m_color.WriteContents(stream);
}

void KcPlSolidColorBrush::ReadContents(KcUReadStream* stream)
{
    KcPlBrush::ReadContents(stream);
    m_color.ReadContents(stream);
}

KCPL_NODE_DEFINE(KcPlVertexColorBrush, "KcPlVertexColorBrush", KcPlBrush)

bool KcPlVertexColorBrush::operator==(const KcPlVertexColorBrush& other) const
{
    return GetType() == other.GetType();
}

int KcPlVertexColorBrush::EqualsImpl(const KcOglNode* other) const
{
    return GetType() == other->GetType() ? 1 : 0;
}

void KcPlVertexColorBrush::WriteContents(KcUWriteStream* stream) const
{
    KcPlBrush::WriteContents(stream);
}

void KcPlVertexColorBrush::ReadContents(KcUReadStream* stream) { KcPlBrush::ReadContents(stream); }
