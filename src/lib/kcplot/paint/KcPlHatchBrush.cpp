#include "kcplot/KcPlHatchBrush.h"
#include "KcPlRegistry.h"
#include <cmath>
#include <cstdint>
#include <limits>
#include "KcPlFieldArchives.h"
#include "kcutil/KcUStream.h"

#if defined(_MSC_VER)
template class KCPLOT_TEMPLATE_DEFINITION_API KcURefPtrVector<KcPlHatchBrush::KcPlHatchPattern>;
#else
KCPL_HATCH_PATTERN_LIST_MEMBERS(template)
#endif

namespace {

static_assert(std::numeric_limits<float>::is_iec559, "single precision is IEEE binary32");

// Double to single precision, rounded to nearest, with a defined result for every input: a
// value beyond the single range becomes the infinity of its sign (one that rounds down to the
// largest single stays that), a NaN stays a NaN.
float ToSingle(double value)
{
    constexpr double kLargest = std::numeric_limits<float>::max();
    // Halfway between the largest single and 2^128: from here on, rounding overflows.
    constexpr double kOverflow = 0x1.ffffffp127;
    if (std::isnan(value))
        return std::numeric_limits<float>::quiet_NaN();
    const double magnitude = std::fabs(value);
    if (magnitude > kLargest) {
        const float result = magnitude >= kOverflow ? std::numeric_limits<float>::infinity()
                                                    : std::numeric_limits<float>::max();
        return value < 0 ? -result : result;
    }
    return static_cast<float>(value);
}

} // namespace

// The pattern.

KCPL_NODE_DEFINE(KcPlHatchBrush::KcPlHatchPattern, "KcPlHatchPattern", KcOglNode)

KcPlHatchBrush::KcPlHatchPattern* KcPlHatchBrush::KcPlHatchPattern::Create(const double* origin,
                                                                           double angle,
                                                                           double spacing,
                                                                           double skew)
{
    if (!origin)
        return nullptr;
    KcPlHatchPattern* pattern = new KcPlHatchPattern();
    if (!pattern)
        return nullptr;
    pattern->m_origin[0] = origin[0];
    pattern->m_origin[1] = origin[1];
    pattern->m_angle = angle;
    pattern->m_spacing = spacing;
    pattern->m_skew = skew;
    return pattern;
}

void KcPlHatchBrush::KcPlHatchPattern::SetPattern(const KcUFloatVector& values)
{
    const size_t n = values.Size();
    if (n % 2 != 0 || !m_pattern.SetNum(n / 2))
        return;
    for (size_t i = 0; i < n / 2; ++i)
        m_pattern.Set(i, ToSingle(values[2 * i]), ToSingle(values[2 * i + 1]));
}

// Equality compares the dash pattern only.
template <class Archive, class... Self>
void KcPlHatchBrush::KcPlHatchPattern::Persist(Archive& a, Self&... s)
{
    a.Float(KcPlField("origin x").NotCompared(), s.m_origin[0]...);
    a.Float(KcPlField("origin y").NotCompared(), s.m_origin[1]...);
    a.Float(KcPlField("angle").NotCompared(), s.m_angle...);
    a.Float(KcPlField("spacing").NotCompared(), s.m_spacing...);
    a.Float(KcPlField("skew").NotCompared(), s.m_skew...);
    a.Block("dash pattern", s.m_pattern...);
}

KCPL_FIELDS_DEFINE(KcPlHatchBrush::KcPlHatchPattern, KcOglNode)

// The brush.

KCPL_NODE_DEFINE(KcPlHatchBrush, "KcPlHatchBrush", KcPlBrush)

void KcPlHatchBrush::PatternBegin(const double* origin, double angle, double spacing, double skew)
{
    if (m_open_pattern.IsNonNull() || !m_pattern_buffer.Empty())
        return;
    m_open_pattern = KcPlHatchPattern::Create(origin, angle, spacing, skew);
}

void KcPlHatchBrush::PatternGapPair(double dash, double gap)
{
    if (m_open_pattern.IsNull())
        return;
    // Both values or neither, so that a lack of memory cannot shift later pairs.
    const double pair[2] = {dash, gap};
    m_pattern_buffer.Append(pair, 2);
}

void KcPlHatchBrush::PatternEnd()
{
    if (m_open_pattern.IsNull())
        return;
    if (!m_pattern_buffer.Empty()) {
        m_open_pattern->SetPattern(m_pattern_buffer);
        m_pattern_buffer.Clear();
    }
    m_hatch_patterns.PushBack(m_open_pattern.GetPtr());
    m_open_pattern.Clear();
}

const KcPlHatchBrush::KcPlHatchPattern* KcPlHatchBrush::GetHatchPattern(int index) const
{
    if (index < 0 || index >= m_hatch_patterns.Size())
        return nullptr;
    return m_hatch_patterns.ItemAt(index);
}

bool KcPlHatchBrush::operator==(const KcPlHatchBrush& other) const
{
    return GetType() == other.GetType() && EqualsImpl(&other) != 0;
}

namespace {
// The values of a pattern being built: a Nat32 count, checked against what remains before
// anything is reserved, then the Floats; values up to the first stream error are kept.
struct PatternBufferPart {
    static void Write(KcUWriteStream* stream, const KcUFloatVector& buffer)
    {
        const size_t count = buffer.Size();
        if (count > UINT32_MAX) {
            stream->SetError(KCU_STREAM_ERROR_TOO_LARGE);
            return;
        }
        stream->WriteNat32(static_cast<uint32_t>(count));
        for (size_t i = 0; i < count; ++i)
            stream->WriteFloat(buffer[i]);
    }
    static void Read(KcUReadStream* stream, KcUFloatVector& buffer)
    {
        const uint32_t count = stream->ReadCount(sizeof(double));
        if (count == 0)
            return;
        if (!buffer.Reserve(buffer.Size() + count)) {
            stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
            return;
        }
        for (uint32_t i = 0; i < count && !stream->IsError(); ++i) {
            const double value = stream->ReadFloat();
            if (stream->IsError())
                break;
            buffer.PushBack(value);
        }
    }
    static bool Equal(const KcUFloatVector&, const KcUFloatVector&) { return true; }
    static int Rows() { return 2; }
};
} // namespace

// Equality passes over the pattern buffer; a pattern record that could not be read is held
// as null.
template <class Archive, class... Self>
void KcPlHatchBrush::Persist(Archive& a, Self&... s)
{
    a.Float("width", s.m_width...);
    a.Float("height", s.m_height...);
    a.Nodes(KcPlField("pattern").Label("").CountNat32(), s.m_hatch_patterns...);
    a.Custom(KcPlField("pattern buffer count").NotCompared(), PatternBufferPart(),
             s.m_pattern_buffer...);
}

KCPL_FIELDS_DEFINE(KcPlHatchBrush, KcPlBrush)
