/*
 * Defines the brush base and the two brushes with the least state, one holding a single colour and
 * one holding no fields of its own. Equality starts from the node type throughout, and the solid
 * brush then goes on to compare contents through EqualsImpl.
 */
#include "kcplot/KcPlBrush.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlBrush>;

KCPL_NODE_DEFINE_ABSTRACT(KcPlBrush, "KcPlBrush", KcOglNode)

bool KcPlBrush::operator==(const KcPlBrush& other) const { return GetType() == other.GetType(); }

bool KcPlBrush::operator!=(const KcPlBrush& other) const { return !(*this == other); }

// Assigning through the base copies nothing; the target keeps its state.
KcPlBrush& KcPlBrush::operator=(const KcPlBrush&) { return *this; }

void KcPlBrush::WriteContents(KcUWriteStream* stream) const { KcOglNode::WriteContents(stream); }

void KcPlBrush::ReadContents(KcUReadStream* stream) { KcOglNode::ReadContents(stream); }

KCPL_NODE_DEFINE(KcPlSolidColorBrush, "KcPlSolidColorBrush", KcPlBrush)

bool KcPlSolidColorBrush::operator==(const KcPlSolidColorBrush& other) const
{
    return GetType() == other.GetType() && EqualsImpl(&other) != 0;
}

template <class Archive, class... Self>
void KcPlSolidColorBrush::Persist(Archive& a, Self&... s)
{
    // The pack expands to the colour of each brush passed, so one field list serves calls with one
    // object or several.
    a.Color(KcPlField("colour").Shown(), s.m_color...);
}

KCPL_FIELDS_DEFINE(KcPlSolidColorBrush, KcPlBrush)

KCPL_NODE_DEFINE(KcPlVertexColorBrush, "KcPlVertexColorBrush", KcPlBrush)

bool KcPlVertexColorBrush::operator==(const KcPlVertexColorBrush& other) const
{
    return GetType() == other.GetType();
}

// The argument is dereferenced unchecked, so it must not be null.
int KcPlVertexColorBrush::EqualsImpl(const KcOglNode* other) const
{
    return GetType() == other->GetType() ? 1 : 0;
}

void KcPlVertexColorBrush::WriteContents(KcUWriteStream* stream) const
{
    KcPlBrush::WriteContents(stream);
}

void KcPlVertexColorBrush::ReadContents(KcUReadStream* stream) { KcPlBrush::ReadContents(stream); }
