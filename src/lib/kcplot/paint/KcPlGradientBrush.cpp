#include "kcplot/KcPlGradientBrush.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
#include <climits>
#include <string>
#include "kcutil/KcUError.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcUStream.h"

// The stop list.

KcPlOffsetColorList::~KcPlOffsetColorList()
{
    if (m_stops)
        KcUMemory::Dealloc(m_stops, sizeof(Stop) * static_cast<size_t>(m_capacity), 1);
}

void* KcPlOffsetColorList::operator new(size_t size) noexcept { return KcUMemory::Alloc(size, 1); }

void KcPlOffsetColorList::operator delete(void* block) noexcept
{
    KcUMemory::Dealloc(block, sizeof(KcPlOffsetColorList), 1);
}

double KcPlOffsetColorList::GetOffset(int index) const
{
    return index >= 0 && index < m_count ? m_stops[index].offset : 0.0;
}

KcPlColor KcPlOffsetColorList::GetColor(int index) const
{
    if (index < 0 || index >= m_count)
        return KcPlColor();
    const Stop& s = m_stops[index];
    return KcPlColor(s.red, s.green, s.blue, s.alpha);
}

bool KcPlOffsetColorList::Reserve(int count)
{
    if (count <= m_capacity)
        return true;
    void* block = KcUMemory::Alloc(sizeof(Stop) * static_cast<size_t>(count), 1);
    if (!block)
        return false;
    Stop* stops = static_cast<Stop*>(block);
    for (int i = 0; i < m_count; ++i)
        stops[i] = m_stops[i];
    if (m_stops)
        KcUMemory::Dealloc(m_stops, sizeof(Stop) * static_cast<size_t>(m_capacity), 1);
    m_stops = stops;
    m_capacity = count;
    return true;
}

bool KcPlOffsetColorList::Append(double offset, const KcPlColor& color)
{
    if (m_count == m_capacity) {
        if (m_capacity > INT_MAX / 2)
            return false;
        if (!Reserve(m_capacity < 4 ? 4 : m_capacity * 2))
            return false;
    }
    m_stops[m_count++] = Stop{offset, color.Red(), color.Green(), color.Blue(), color.Alpha()};
    return true;
}

bool KcPlOffsetColorList::operator==(const KcPlOffsetColorList& other) const
{
    if (m_count != other.m_count)
        return false;
    for (int i = 0; i < m_count; ++i) {
        const Stop& a = m_stops[i];
        const Stop& b = other.m_stops[i];
        if (!(a.offset == b.offset) || a.red != b.red || a.green != b.green ||
            a.blue != b.blue || a.alpha != b.alpha)
            return false;
    }
    return true;
}

// What the two gradient classes share: the stop edit (each class passes its own open flag),
// the stop list's persisted form and its comparison.
namespace {
// A Float offset and four colour bytes.
constexpr size_t kStopBytes = 8 + 4;

// Whether a stop edit is open, per class and per thread: an edit opened on one thread is not
// seen on another.
thread_local bool t_linear_stops_open = false;
thread_local bool t_radial_stops_open = false;

void BeginStops(KcPlOffsetColorList*& stops, bool& open, const char* call)
{
    if (stops || open) {
        if (KcUDiagnostics::IsOn())
            KcUDiagnostics::Report(
                (std::string(call) +
                 (stops ? ": the brush has its stops already, or its edit is open"
                        : ": a stop edit opened on another brush of the class is still open on "
                          "this thread (its end needs two stops or more)") +
                 "; the call did nothing").c_str());
        return;
    }
    // Without memory for the list no edit is opened.
    stops = new KcPlOffsetColorList();
    if (stops)
        open = true;
}

void AddStop(KcPlOffsetColorList* stops, bool open, double offset, const KcPlColor& color)
{
    if (!stops || !open)
        return;
    stops->Append(offset, color);
}

void EndStops(const KcPlOffsetColorList* stops, bool& open)
{
    if (stops && stops->GetCount() > 1 && open)
        open = false;
}

void WriteStops(KcUWriteStream* stream, const KcPlOffsetColorList* stops)
{
    const int count = stops ? stops->GetCount() : 0;
    stream->WriteNat32(static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
        stream->WriteFloat(stops->GetOffset(i));
        stops->GetColor(i).WriteContents(stream);
    }
}

// A count of 0 leaves the list as it is (absent on a new brush). Otherwise the stops go into
// the brush's own list, made here if need be, whatever the state of the class's edit: reading
// neither needs an edit nor opens or closes one. Stops up to the first stream error are kept.
void ReadStops(KcUReadStream* stream, KcPlOffsetColorList*& stops)
{
    const uint32_t count = stream->ReadCount(kStopBytes);
    if (count == 0)
        return;
    if (!stops)
        stops = new KcPlOffsetColorList();
    const int held = stops ? stops->GetCount() : 0;
    if (!stops || count > static_cast<uint32_t>(INT_MAX - held) ||
        !stops->Reserve(held + static_cast<int>(count))) {
        stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
        return;
    }
    for (uint32_t i = 0; i < count && !stream->IsError(); ++i) {
        const double offset = stream->ReadFloat();
        KcPlColor color;
        color.ReadContents(stream);
        if (stream->IsError())
            break;
        stops->Append(offset, color);
    }
}

// The same list (both absent included) is equal; exactly one absent is not.
bool StopsEqual(const KcPlOffsetColorList* a, const KcPlOffsetColorList* b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return *a == *b;
}

// The stop list: a Nat32 count, then each stop's offset and colour.
struct StopsPart {
    static void Write(KcUWriteStream* stream, const KcPlOffsetColorList* stops)
    {
        WriteStops(stream, stops);
    }
    static void Read(KcUReadStream* stream, KcPlOffsetColorList*& stops)
    {
        ReadStops(stream, stops);
    }
    static bool Equal(const KcPlOffsetColorList* a, const KcPlOffsetColorList* b)
    {
        return StopsEqual(a, b);
    }
    static int Rows() { return 2; }
};

void CopyPoint(double (&target)[2], const double* point)
{
    if (!point)
        return;
    target[0] = point[0];
    target[1] = point[1];
}

} // namespace

// The linear gradient.

KCPL_NODE_DEFINE(KcPlLinearGradientBrush, "KcPlLinearGradientBrush", KcPlBrush)


KcPlLinearGradientBrush::~KcPlLinearGradientBrush() { delete m_offset_colors; }

void KcPlLinearGradientBrush::SetOpacityFactor(double factor)
{
    if (KcPlIsOpacityFactor(factor))
        m_opacity_factor = factor;
}

void KcPlLinearGradientBrush::SetStartPoint(const double* point)
{
    CopyPoint(m_start_point, point);
}

void KcPlLinearGradientBrush::SetEndPoint(const double* point) { CopyPoint(m_end_point, point); }

void KcPlLinearGradientBrush::OffsetColorsBegin()
{
    BeginStops(m_offset_colors, t_linear_stops_open,
               "KcPlLinearGradientBrush::OffsetColorsBegin");
}

void KcPlLinearGradientBrush::OffsetColor(double offset, unsigned char red, unsigned char green,
                                          unsigned char blue, unsigned char alpha)
{
    AddStop(m_offset_colors, t_linear_stops_open, offset, KcPlColor(red, green, blue, alpha));
}

void KcPlLinearGradientBrush::OffsetColorsEnd()
{
    EndStops(m_offset_colors, t_linear_stops_open);
}

// The layout has never held the node base contents; the brush base writes none, so going
// through it leaves the bytes as they were.
template <class Archive, class... Self>
void KcPlLinearGradientBrush::Persist(Archive& a, Self&... s)
{
    a.Matrix("transform", s.m_transform...);
    a.Float("opacity factor", s.m_opacity_factor...);
    a.Floats("start point x", 2, s.m_start_point...);
    a.Floats("end point x", 2, s.m_end_point...);
    a.Custom("stop count", StopsPart(), s.m_offset_colors...);
    a.Enum("spread method", s.m_spread_method...);
}

KCPL_FIELDS_DEFINE(KcPlLinearGradientBrush, KcPlBrush)

// The radial gradient.

KCPL_NODE_DEFINE(KcPlRadialGradientBrush, "KcPlRadialGradientBrush", KcPlBrush)


KcPlRadialGradientBrush::~KcPlRadialGradientBrush() { delete m_offset_colors; }

void KcPlRadialGradientBrush::SetOpacityFactor(double factor)
{
    if (KcPlIsOpacityFactor(factor))
        m_opacity_factor = factor;
}

void KcPlRadialGradientBrush::SetCenterPoint(const double* point)
{
    CopyPoint(m_center_point, point);
}

void KcPlRadialGradientBrush::SetGradientOriginPoint(const double* point)
{
    CopyPoint(m_gradient_origin_point, point);
}

void KcPlRadialGradientBrush::OffsetColorsBegin()
{
    BeginStops(m_offset_colors, t_radial_stops_open,
               "KcPlRadialGradientBrush::OffsetColorsBegin");
}

void KcPlRadialGradientBrush::OffsetColor(double offset, unsigned char red, unsigned char green,
                                          unsigned char blue, unsigned char alpha)
{
    AddStop(m_offset_colors, t_radial_stops_open, offset, KcPlColor(red, green, blue, alpha));
}

void KcPlRadialGradientBrush::OffsetColorsEnd()
{
    EndStops(m_offset_colors, t_radial_stops_open);
}

template <class Archive, class... Self>
void KcPlRadialGradientBrush::Persist(Archive& a, Self&... s)
{
    a.Matrix("transform", s.m_transform...);
    a.Float("opacity factor", s.m_opacity_factor...);
    a.Floats("centre x", 2, s.m_center_point...);
    a.Floats("gradient origin x", 2, s.m_gradient_origin_point...);
    a.Float("major radius", s.m_major_radius...);
    a.Float("minor radius", s.m_minor_radius...);
    a.Custom("stop count", StopsPart(), s.m_offset_colors...);
    a.Enum("spread method", s.m_spread_method...);
}

KCPL_FIELDS_DEFINE(KcPlRadialGradientBrush, KcPlBrush)
