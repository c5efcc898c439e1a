#include "kcplot/KcPlStroke.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
#include "kcutil/KcUError.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcUStream.h"
#include "kcutil/KcUVector.h"
#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlStroke>;

namespace {
// Collected values become (value 2i, value 2i+1) in single precision. An odd count, which the
// pair calls never produce, leaves the target as it was, as does a lack of memory.
void CommitPairs(const KcUFloatVector& values, KcOglArray2f& target)
{
    const size_t n = values.Size();
    if (n % 2 != 0 || !target.SetNum(n / 2))
        return;
    for (size_t i = 0; i < n / 2; ++i)
        target.Set(i, static_cast<float>(values[2 * i]), static_cast<float>(values[2 * i + 1]));
}
} // namespace

KCPL_NODE_DEFINE(KcPlStroke, "KcPlStroke", KcOglNode)

namespace {
// The edit state, one per thread: the values of the edit in progress and which kind of edit is
// open. The initialising thread's buffer is made by Initialise and kept until Terminate; another
// thread's is made when it opens an edit and given back when the edit ends. A start without
// memory for its buffer refuses edits on every thread until the end.
//
// The state is trivially destructible on purpose: some runtimes (MinGW's emulated thread-local
// storage) free a thread's storage before they run its destructors. A buffer of a thread that
// ended with an edit open is kept in a list and given back by Terminate; the generation tells a
// thread that its state belongs to an earlier start.
struct KcPlStrokeEdit {
    KcUFloatVector* values = nullptr;
    bool open_dash_pattern = false;
    bool open_offset_thicknesses = false;
    unsigned generation = 0;
};
thread_local KcPlStrokeEdit t_edit;
std::atomic<bool> s_edits_possible{false};
std::atomic<unsigned> s_generation{1};
KcUFloatVector* s_initial_values = nullptr; // the initialising thread's buffer
std::mutex s_buffers_mutex;
std::vector<KcUFloatVector*> s_thread_buffers; // the other threads' buffers

// The calling thread's state, reset when it was left by an earlier start of the library.
KcPlStrokeEdit& Edit()
{
    const unsigned generation = s_generation.load(std::memory_order_relaxed);
    if (t_edit.generation != generation)
        t_edit = KcPlStrokeEdit{nullptr, false, false, generation};
    return t_edit;
}

// The calling thread's buffer, made when edits are possible; null otherwise.
KcUFloatVector* EditValues()
{
    KcPlStrokeEdit& edit = Edit();
    if (edit.values || !s_edits_possible.load(std::memory_order_relaxed))
        return edit.values;
    KcUFloatVector* values = new KcUFloatVector();
    if (!values)
        return nullptr;
    try {
        std::lock_guard<std::mutex> lock(s_buffers_mutex);
        s_thread_buffers.push_back(values);
    } catch (const std::bad_alloc&) {
        delete values;
        return nullptr;
    }
    edit.values = values;
    return values;
}

// After an edit ends: a thread other than the initialising one gives its buffer back.
void ReleaseEditValues()
{
    KcPlStrokeEdit& edit = Edit();
    if (!edit.values || edit.values == s_initial_values)
        return;
    {
        std::lock_guard<std::mutex> lock(s_buffers_mutex);
        s_thread_buffers.erase(
            std::remove(s_thread_buffers.begin(), s_thread_buffers.end(), edit.values),
            s_thread_buffers.end());
    }
    delete edit.values;
    edit.values = nullptr;
}
} // namespace

// Without memory for it no edit can be opened; everything else works.
void KcPlStrokeStartEdits()
{
    KcPlStrokeEdit& edit = Edit();
    ReleaseEditValues();
    edit.values = new KcUFloatVector();
    s_initial_values = edit.values;
    s_edits_possible.store(edit.values != nullptr, std::memory_order_relaxed);
}

// Edits still open are dropped and every buffer given back, so that the memory counts end at
// zero; a thread's state from before is reset when it next edits.
void KcPlStrokeEndEdits()
{
    s_edits_possible.store(false, std::memory_order_relaxed);
    delete s_initial_values;
    s_initial_values = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_buffers_mutex);
        for (KcUFloatVector* values : s_thread_buffers)
            delete values;
        s_thread_buffers.clear();
        s_thread_buffers.shrink_to_fit();
    }
    s_generation.fetch_add(1, std::memory_order_relaxed);
}

bool KcPlStroke::IsEditIdle()
{
    // Without a buffer nothing can have been collected or opened.
    return !Edit().open_dash_pattern && !Edit().open_offset_thicknesses &&
           (!Edit().values || Edit().values->Empty());
}

void KcPlStroke::SetCap(int shift, KtPlotStrokeCap cap)
{
    if (cap < KT_PLOT_STROKE_CAP_DEFAULT || cap > KT_PLOT_STROKE_CAP_MAX)
        return;
    m_caps = static_cast<unsigned char>((m_caps & ~(3u << shift)) |
                                        (static_cast<unsigned>(cap) << shift));
}

void KcPlStroke::SetJoinStyle(KtPlotStrokeJoin join)
{
    if (join < KT_PLOT_STROKE_JOIN_DEFAULT || join > KT_PLOT_STROKE_JOIN_MAX)
        return;
    m_join_style = static_cast<unsigned char>(join);
}

void KcPlStroke::SetLinePattern(KtPlotLinePattern pattern)
{
    if (pattern < KT_PLOT_LINE_PATTERN_NONE || pattern > KT_PLOT_LINE_PATTERN_MAX)
        return;
    if (!IsEditIdle() || m_dash_pattern.GetNum() > 0)
        return;
    m_line_pattern = static_cast<unsigned char>(pattern);
}

void KcPlStroke::SetLinePatternScale(double scale)
{
    if (!IsEditIdle() || m_dash_pattern.GetNum() > 0)
        return;
    m_line_pattern_scale = scale;
}

void KcPlStroke::DashPatternBegin()
{
    if (!EditValues() || !IsEditIdle() || m_dash_pattern.GetNum() > 0 || m_line_pattern != 0)
        return;
    Edit().open_dash_pattern = true;
}

void KcPlStroke::DashPatternGapPair(double dash, double gap)
{
    if (!Edit().open_dash_pattern || Edit().open_offset_thicknesses || m_line_pattern != 0)
        return;
    // Both values or neither, so that a lack of memory cannot shift later pairs.
    const double pair[2] = {dash, gap};
    Edit().values->Append(pair, 2);
}

void KcPlStroke::DashPatternEnd()
{
    if (!Edit().open_dash_pattern || Edit().open_offset_thicknesses || m_line_pattern != 0)
        return;
    // A committed pattern is never replaced by an edit, whichever stroke opened it.
    if (m_dash_pattern.GetNum() > 0)
        return;
    SetDashPattern(*Edit().values);
    Edit().open_dash_pattern = false;
    Edit().values->Clear();
    ReleaseEditValues();
}

void KcPlStroke::OffsetThicknessBegin()
{
    if (!EditValues() || !IsEditIdle() || m_variable_thickness.GetNum() > 0)
        return;
    Edit().open_offset_thicknesses = true;
}

void KcPlStroke::OffsetThicknessFactor(double first, double second)
{
    if (Edit().open_dash_pattern || !Edit().open_offset_thicknesses)
        return;
    const double pair[2] = {first, second};
    Edit().values->Append(pair, 2);
}

void KcPlStroke::OffsetThicknessEnd()
{
    if (Edit().open_dash_pattern || !Edit().open_offset_thicknesses)
        return;
    if (m_variable_thickness.GetNum() > 0)
        return;
    SetVariableThickness(*Edit().values);
    Edit().open_offset_thicknesses = false;
    Edit().values->Clear();
    ReleaseEditValues();
}

void KcPlStroke::SetDashPattern(const KcUFloatVector& values)
{
    CommitPairs(values, m_dash_pattern);
}

void KcPlStroke::SetVariableThickness(const KcUFloatVector& values)
{
    CommitPairs(values, m_variable_thickness);
}

int KcPlStroke::Equals(const KcOglNode* other) const
{
    // EqualsImpl reads the other node as a stroke, so anything else is refused first.
    if (!dynamic_cast<const KcPlStroke*>(other))
        return 0;
    return EqualsImpl(other);
}

template <class Archive, class... Self>
void KcPlStroke::Persist(Archive& a, Self&... s)
{
    a.Child("brush", s.m_brush...);
    a.Nat8("caps", s.m_caps...);
    a.Nat8("join style", s.m_join_style...);
    a.Nat8("line pattern", s.m_line_pattern...);
    a.Float("dash offset", s.m_dash_offset...);
    a.Float("join miter limit", s.m_join_miter_limit...);
    a.Float("join miter angle in radians", s.m_join_miter_angle...);
    a.Float("consistent thickness", s.m_consistent_thickness...);
    a.Block("dash pattern", s.m_dash_pattern...);
    a.Block("offset thicknesses", s.m_variable_thickness...);
    a.Boolean("adaptive patterns", s.m_adaptive_patterns...);
    a.Float("line pattern scale", s.m_line_pattern_scale...);
}

KCPL_FIELDS_DEFINE(KcPlStroke, KcOglNode)
