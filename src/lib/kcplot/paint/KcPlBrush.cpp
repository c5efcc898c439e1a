#include "kcplot/KcPlBrush.h"
#include "KcPlFieldArchives.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlBrush>;

KCPL_NODE_DEFINE(KcPlBrush, "KcPlBrush", nullptr, &KcPlNodeRoot, nullptr)
KCPL_NODE_DEFINE_ABSTRACT_LIFECYCLE(KcPlBrush)

bool KcPlBrush::operator==(const KcPlBrush& other) const { return GetType() == other.GetType(); }

bool KcPlBrush::operator!=(const KcPlBrush& other) const { return !(*this == other); }

KcPlBrush& KcPlBrush::operator=(const KcPlBrush&) { return *this; }

void KcPlBrush::WriteContents(KcUWriteStream* stream) const { KcOglNode::WriteContents(stream); }

void KcPlBrush::ReadContents(KcUReadStream* stream) { KcOglNode::ReadContents(stream); }

KCPL_NODE_DEFINE(KcPlSolidColorBrush, "KcPlSolidColorBrush", &KcPlBrush::GetClassInfo(),
                 nullptr, &KcPlSolidColorBrush::KcOglCreateStub)
KCPL_NODE_DEFINE_CREATE_STUB(KcPlSolidColorBrush)
KCPL_NODE_DEFINE_LIFECYCLE(KcPlSolidColorBrush)

bool KcPlSolidColorBrush::operator==(const KcPlSolidColorBrush& other) const
{
    return GetType() == other.GetType() && EqualsImpl(&other) != 0;
}

template <class Archive, class... Self>
void KcPlSolidColorBrush::Persist(Archive& a, Self&... s)
{
    a.Color(KcPlField("colour").Shown(), s.m_color...);
}

KCPL_FIELDS_DEFINE(KcPlSolidColorBrush, KcPlBrush)

KCPL_NODE_DEFINE(KcPlVertexColorBrush, "KcPlVertexColorBrush", &KcPlBrush::GetClassInfo(),
                 nullptr, &KcPlVertexColorBrush::KcOglCreateStub)
KCPL_NODE_DEFINE_CREATE_STUB(KcPlVertexColorBrush)
KCPL_NODE_DEFINE_LIFECYCLE(KcPlVertexColorBrush)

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
