#include "kcplot/KcPlTextLine.h"
#include "KcPlRegistry.h"
#include <climits>
#include "KcPlNodeConventions.h"
#include "kclinear/KcLBox2f.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcURefPtrVector<KcPlTextLine>;

namespace {
constexpr uint32_t kQuadrilateralBoundsVersion = KCU_FORMAT_VERSION_TEXT_LINE_CORNERS;
constexpr int kBoundsCount = 8;
} // namespace

KCPL_NODE_DEFINE(KcPlTextLine, "KcPlTextLine", KcOglNode)

KcPlTextLine::KcPlTextLine() {}

KcPlTextLine::KcPlTextLine(const KcUWideString& text, double* values, bool bounded)
    : m_string(text)
{
    if (!values)
        return;
    m_point[0] = values[0];
    m_point[1] = values[1];
    if (bounded)
        SetBounds(values);
}

KcPlTextLine::KcPlTextLine(const KcPlTextLine& other) : KcOglNode(), m_string(other.m_string)
{
    m_point[0] = other.m_point[0];
    m_point[1] = other.m_point[1];
    SetBounds(other.m_bounds ? *other.m_bounds : nullptr);
}

KcPlTextLine& KcPlTextLine::operator=(const KcPlTextLine& other)
{
    if (this == &other)
        return *this;
    m_string = other.m_string;
    m_point[0] = other.m_point[0];
    m_point[1] = other.m_point[1];
    SetBounds(other.m_bounds ? *other.m_bounds : nullptr);
    return *this;
}

KcPlTextLine::~KcPlTextLine() { ClearBounds(); }

bool KcPlTextLine::SetBounds(const double* values)
{
    if (!values) {
        ClearBounds();
        return true;
    }
    if (!m_bounds) {
        m_bounds = static_cast<Bounds*>(KcUMemory::Alloc(sizeof(Bounds), 1));
        if (!m_bounds)
            return false;
    }
    for (int i = 0; i < kBoundsCount; ++i)
        (*m_bounds)[i] = values[i];
    return true;
}

void KcPlTextLine::ClearBounds()
{
    if (m_bounds)
        KcUMemory::Dealloc(m_bounds, sizeof(Bounds), 1);
    m_bounds = nullptr;
}

void KcPlTextLine::GetSize(double (&size)[2]) const
{
    size[0] = 0.0;
    size[1] = 0.0;
    if (!m_bounds)
        return;
    KcLBox2f box;
    for (int i = 0; i < kBoundsCount; i += 2)
        box.ExtendBy(KcLPos2f((*m_bounds)[i], (*m_bounds)[i + 1]));
    const KcLVec2f extent = box.GetSize();
    size[0] = extent.x();
    size[1] = extent.y();
}

int KcPlTextLine::GetTextComplexity() const
{
    const size_t length = m_string.GetLength();
    return length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

int KcPlTextLine::Equals(const KcOglNode* other) const
{
    // EqualsImpl reads the other node as a line, so anything else is refused first.
    if (!dynamic_cast<const KcPlTextLine*>(other))
        return 0;
    return EqualsImpl(other);
}

int KcPlTextLine::EqualsImpl(const KcOglNode* other_node) const
{
    const KcPlTextLine& other = *static_cast<const KcPlTextLine*>(other_node);
    if (!(m_point[0] == other.m_point[0]) || !(m_point[1] == other.m_point[1]))
        return 0;
    if ((m_bounds == nullptr) != (other.m_bounds == nullptr))
        return 0;
    if (m_bounds) {
        for (int i = 0; i < kBoundsCount; ++i)
            if (!((*m_bounds)[i] == (*other.m_bounds)[i]))
                return 0;
    }
    return m_string == other.m_string ? 1 : 0;
}

void KcPlTextLine::WriteContents(KcUWriteStream* stream) const
{
    KcOglNode::WriteContents(stream);
    stream->WriteFloat(m_point[0]);
    stream->WriteFloat(m_point[1]);
    stream->WriteBoolean(m_bounds != nullptr);
    if (m_bounds) {
        for (int i = 0; i < kBoundsCount; ++i)
            stream->WriteFloat((*m_bounds)[i]);
    }
    stream->WriteWideString(m_string);
}

void KcPlTextLine::ReadContents(KcUReadStream* stream)
{
    KcOglNode::ReadContents(stream);
    m_point[0] = stream->ReadFloat();
    m_point[1] = stream->ReadFloat();
    double bounds[kBoundsCount] = {};
    bool bounded = true;
    if (stream->GetCurrentReadVersion() >= kQuadrilateralBoundsVersion) {
        bounded = stream->ReadBoolean();
        for (int i = 0; bounded && i < kBoundsCount && !stream->IsError(); ++i)
            bounds[i] = stream->ReadFloat();
    } else {
        const double x = m_point[0];
        const double y = m_point[1];
        const double width = stream->ReadFloat();
        const double height = stream->ReadFloat();
        const double corners[kBoundsCount] = {x,         y,          x + width, y,
                                              x + width, y + height, x,         y + height};
        for (int i = 0; i < kBoundsCount; ++i)
            bounds[i] = corners[i];
    }
    if (!SetBounds(bounded ? bounds : nullptr))
        stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
    stream->ReadWideString(m_string);
}
