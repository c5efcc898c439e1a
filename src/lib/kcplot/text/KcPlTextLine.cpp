#include "kcplot/KcPlTextLine.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
#include <climits>
#include "kclinear/KcLBox2f.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcURefPtrVector<KcPlTextLine>;

namespace {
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

// From 237 a bounded flag and the four corners; before, a width and a height from which the
// corners of the axis-aligned rectangle at the point are made. Both fill the one bounds array.
template <class Archive, class... Self>
void KcPlTextLine::Persist(Archive& a, Self&... s)
{
    struct CornersPart {
        static void Write(KcUWriteStream* stream, const KcPlTextLine& line)
        {
            stream->WriteBoolean(line.m_bounds != nullptr);
            for (int i = 0; line.m_bounds && i < kBoundsCount; ++i)
                stream->WriteFloat((*line.m_bounds)[i]);
        }
        static void Read(KcUReadStream* stream, KcPlTextLine& line)
        {
            double bounds[kBoundsCount] = {};
            const bool bounded = stream->ReadBoolean();
            for (int i = 0; bounded && i < kBoundsCount && !stream->IsError(); ++i)
                bounds[i] = stream->ReadFloat();
            if (!line.SetBounds(bounded ? bounds : nullptr))
                stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
        }
        static bool Equal(const KcPlTextLine& a, const KcPlTextLine& b)
        {
            if ((a.m_bounds == nullptr) != (b.m_bounds == nullptr))
                return false;
            for (int i = 0; a.m_bounds && i < kBoundsCount; ++i)
                if (!((*a.m_bounds)[i] == (*b.m_bounds)[i]))
                    return false;
            return true;
        }
        static int Rows() { return 2; }
    };
    struct SizePart {
        static void Write(KcUWriteStream*, const KcPlTextLine&) {}
        static void Read(KcUReadStream* stream, KcPlTextLine& line)
        {
            const double x = line.m_point[0];
            const double y = line.m_point[1];
            const double width = stream->ReadFloat();
            const double height = stream->ReadFloat();
            const double corners[kBoundsCount] = {x,         y,          x + width, y,
                                                  x + width, y + height, x,         y + height};
            if (!line.SetBounds(corners))
                stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
        }
        static bool Equal(const KcPlTextLine&, const KcPlTextLine&) { return true; }
        static int Rows() { return 2; }
    };
    a.Float("x of the point where the line starts", s.m_point[0]...);
    a.Float("y", s.m_point[1]...);
    a.Custom(KcPlField("bounded").Since(KCU_FORMAT_VERSION_TEXT_LINE_CORNERS), CornersPart(), s...);
    a.Custom(KcPlField("width").Before(KCU_FORMAT_VERSION_TEXT_LINE_CORNERS), SizePart(), s...);
    a.WideString("the string", s.m_string...);
}

KCPL_FIELDS_DEFINE(KcPlTextLine, KcOglNode)
