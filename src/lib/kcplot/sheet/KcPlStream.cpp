#include "kcplot/KcPlStream.h"
#include "KcPlRegistry.h"
#include <cstdint>
#include <string>
#include "KcPlNodeConventions.h"
#include "KcPlStyleCache.h"
#include "kclinear/KcLAffine2f.h"
#include "kcogl/KcOglGeometry.h"
#include "kcplot/KcPlCoreShapeRepresentation.h"
#include "kcplot/KcPlStroke.h"
#include "kcutil/KcUError.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcURefPtrVector<KcPlStreamEntry>;

KCPL_ALLOCATION_DEFINE(KcPlStreamEntry)
KCPL_ALLOCATION_DEFINE(KcPlStreamEntryContainer)
KCPL_ALLOCATION_DEFINE(KcPlViewport)
KCPL_ALLOCATION_DEFINE(KcPlCanvas)
KCPL_ALLOCATION_DEFINE(KcPlPath)
KCPL_ALLOCATION_DEFINE(KcPlText)
KCPL_ALLOCATION_DEFINE(KcPlStream)

namespace {
template <class T>
T* RefIfNonNull(T* style)
{
    if (style)
        style->Ref();
    return style;
}

template <class T>
void UnrefIfNonNull(T*& style)
{
    T* old = style;
    style = nullptr;
    if (old)
        old->Unref();
}

// The entries' bounds merged into an emptied box, each computed into an empty box of its own.
void MergeEntryBounds(const KcPlStreamEntryList& entries, KcLBox2f& box)
{
    for (int i = 0; i < entries.Size(); ++i) {
        const KcPlStreamEntry* entry = entries[i];
        if (!entry)
            continue;
        KcLBox2f entry_box;
        entry->GetBounds(&entry_box);
        box.ExtendBy(entry_box);
    }
}

void MergeFigureBounds(const KcPlPathFigureList& figures, KcLBox2f& box)
{
    for (int i = 0; i < figures.Size(); ++i) {
        const KcPlPathFigure* figure = figures[i];
        if (!figure)
            continue;
        KcLBox2f figure_box;
        figure->GetBounds(&figure_box);
        box.ExtendBy(figure_box);
    }
}

// Clip figures limit the bounds to their union; no list, or an empty one, does not clip.
void ApplyClip(const KcPlPathFigureList* clip, KcLBox2f& box)
{
    if (!clip || clip->Empty())
        return;
    KcLBox2f clip_box;
    MergeFigureBounds(*clip, clip_box);
    box.Intersection(clip_box);
}

// Nine doubles row by row: (x, y) goes to (e0·x + e3·y + e6, e1·x + e4·y + e7).
void ApplyTransform(const double (*values)[9], KcLBox2f& box)
{
    if (values)
        box.Transform(KcLAffine2f::FromNineDoubles(*values));
}

// Half the pen and half a unit more on every side, so that the outline's edge pixels are
// inside. An empty box stays empty: widening its infinite corners would make it unbounded.
void ApplyStroke(const KcPlStroke* stroke, KcLBox2f& box)
{
    if (!stroke || box.IsEmpty())
        return;
    const double thickness = stroke->GetConsistentThickness();
    const double h = thickness == 0.0 ? 0.0 : (thickness + 1.0) * 0.5;
    const KcLPos2f min = box.GetMin();
    const KcLPos2f max = box.GetMax();
    box.ExtendBy(KcLPos2f(min.x() - h, min.y() - h));
    box.ExtendBy(KcLPos2f(max.x() + h, max.y() + h));
}

} // namespace

// The base entry.

void KcPlStreamEntry::Unref() const
{
    if (m_ref_count < 2) {
        delete this;
        return;
    }
    --m_ref_count;
}

void KcPlStreamEntry::GetBounds(KcLBox2f*) const {}

bool KcPlStreamEntry::operator==(const KcPlStreamEntry& other) const
{
    return GetEntryType() == other.GetEntryType();
}

bool KcPlStreamEntry::operator!=(const KcPlStreamEntry& other) const { return !(*this == other); }

KcPlStreamEntry& KcPlStreamEntry::operator=(const KcPlStreamEntry&) { return *this; }

// Containers.

bool KcPlStreamEntryContainer::AddEntry(KcPlStreamEntry* entry)
{
    return entry && m_entries.PushBack(entry);
}

bool KcPlStreamEntryContainer::operator==(const KcPlStreamEntryContainer& other) const
{
    if (GetEntryType() != other.GetEntryType())
        return false;
    if (m_entries.Size() != other.m_entries.Size())
        return false;
    for (int i = 0; i < m_entries.Size(); ++i) {
        const KcPlStreamEntry* a = m_entries[i];
        const KcPlStreamEntry* b = other.m_entries[i];
        if (a == b)
            continue;
        if (!a || !b || *a != *b)
            return false;
    }
    return true;
}

KcPlViewport::KcPlViewport(KcPlViewportStyle* style) : m_style(RefIfNonNull(style)) {}

KcPlViewport::~KcPlViewport()
{
    GetEntries().Clear();
    UnrefIfNonNull(m_style);
}

void KcPlViewport::GetBounds(KcLBox2f* box) const
{
    if (!box)
        return;
    box->MakeEmpty();
    MergeEntryBounds(GetEntries(), *box);
    if (m_style)
        ApplyClip(m_style->GetClipGeometry(), *box);
}

KcPlCanvas::KcPlCanvas(KcPlCanvasStyle* style) : m_style(RefIfNonNull(style)) {}

KcPlCanvas::~KcPlCanvas()
{
    GetEntries().Clear();
    UnrefIfNonNull(m_style);
}

void KcPlCanvas::GetBounds(KcLBox2f* box) const
{
    if (!box)
        return;
    box->MakeEmpty();
    MergeEntryBounds(GetEntries(), *box);
    if (m_style) {
        ApplyClip(m_style->GetClipGeometry(), *box);
        ApplyTransform(m_style->GetTransform(), *box);
    }
}

bool KcPlCanvas::operator==(const KcPlStreamEntryContainer& other) const
{
    // The container comparison checks the entry type first, so other is a canvas after it.
    if (!KcPlStreamEntryContainer::operator==(other))
        return false;
    return m_style == static_cast<const KcPlCanvas&>(other).m_style;
}

// Paths.

KcPlPath::KcPlPath(KcPlPathStyle* style) : m_style(RefIfNonNull(style)) {}

KcPlPath::~KcPlPath()
{
    m_figures.Clear();
    UnrefIfNonNull(m_style);
}

bool KcPlPath::SetPathFigures(KcPlPathFigureList& figures)
{
    // Room first, so that no figure leaves the caller's vector without arriving here.
    if (!m_figures.Reserve(m_figures.Size() + figures.Size()))
        return false;
    for (int i = 0; i < figures.Size(); ++i)
        m_figures.PushBack(figures[i]);
    figures.Clear();
    return true;
}

void KcPlPath::GetBounds(KcLBox2f* box) const
{
    if (!box)
        return;
    box->MakeEmpty();
    MergeFigureBounds(m_figures, *box);
    if (m_style) {
        ApplyClip(m_style->GetClipGeometry(), *box);
        ApplyStroke(m_style->GetStroke(), *box);
        ApplyTransform(m_style->GetTransform(), *box);
    }
}

bool KcPlPath::operator==(const KcPlStreamEntry& other) const
{
    // Equal types make other a path.
    if (!KcPlStreamEntry::operator==(other))
        return false;
    return m_style == static_cast<const KcPlPath&>(other).m_style;
}

// Text.

KcPlText::KcPlText(KcPlFontStyle* font_style, KcPlTextStyle* text_style)
    : m_font_style(RefIfNonNull(font_style)), m_text_style(RefIfNonNull(text_style))
{
}

KcPlText::~KcPlText()
{
    KcPlDeleteNodeVector(m_text_lines);
    UnrefIfNonNull(m_text_style);
    UnrefIfNonNull(m_font_style);
}

bool KcPlText::AddTextLine(KcPlTextLine* line)
{
    if (!m_text_lines)
        m_text_lines = KcPlNewNodeVector<KcPlTextLine>();
    return m_text_lines && m_text_lines->PushBack(line);
}

void KcPlText::GetBounds(KcLBox2f* box) const
{
    if (!box)
        return;
    box->MakeEmpty();
    if (m_text_style) {
        ApplyClip(m_text_style->GetClipGeometry(), *box);
        ApplyTransform(m_text_style->GetTransform(), *box);
    }
}

// The stream's transform marks.

KcPlStream::TransformBit KcPlStream::GetTransformBit(KcPlStreamEntry::EntryType type)
{
    switch (type) {
    case CANVAS_ENTRY:
        return CANVAS_TRANSFORM_BIT;
    case PATH_ENTRY:
        return PATH_TRANSFORM_BIT;
    case TEXT_ENTRY:
        return TEXT_TRANSFORM_BIT;
    case VIEWPORT_ENTRY:
        return VIEWPORT_TRANSFORM_BIT;
    default:
        return NO_TRANSFORM_BIT;
    }
}

// The stream driver.

namespace {

// Figures are grouped into core shapes while their point complexities sum to less than this,
// text lines while their lengths do.
constexpr int64_t kFigureGroupLimit = 100;
constexpr int64_t kTextGroupLimit = 50;
// The fill rule under which the figures of one path may be split over several core shapes.
constexpr KtPlotPathFillRule kSplittableFillRule = KT_PLOT_PATH_FILL_RULE_DEFAULT;


// Entries the stream made and nobody holds yet (count 0): the release destroys them.
void DiscardEntry(KcPlStreamEntry* entry)
{
    if (entry)
        entry->Unref();
}

// GetBrushType is not const; asking for it changes nothing.
KcPlBrush::Type BrushTypeOf(const KcPlBrush* brush)
{
    return const_cast<KcPlBrush*>(brush)->GetBrushType();
}

// By the C++ class, not the registered tree: triangle lists are point segments registered
// directly under the segment, and their colours count as well.
bool HasTransparentPoints(const KcPlPathFigureList& figures)
{
    for (int i = 0; i < figures.Size(); ++i) {
        const KcPlPathFigure* figure = figures[i];
        if (!figure)
            continue;
        const KcURefPtrVector<KcPlSegment>& segments = figure->GetSegments();
        for (int j = 0; j < segments.Size(); ++j) {
            const KcPlSegment* segment = segments[j];
            const auto* points = dynamic_cast<const KcPlSegmentOfPoints*>(segment);
            if (points && points->IsTransparent())
                return true;
        }
    }
    return false;
}

// Cuts items 0..n-1 into runs of consecutive items whose weights sum to less than the limit;
// an item that reaches the limit on its own is a run of its own. Calls emit(first, last) per
// run, in order. The sum is kept in 64 bits: one weight may be as large as INT_MAX.
template <class Weight, class Emit>
void ForEachGroup(int n, int64_t limit, Weight weight, Emit emit)
{
    int64_t sum = 0;
    int first = 0;
    int i = 0;
    while (i < n) {
        sum += weight(i);
        if (sum >= limit) {
            if (first <= i - 1) {
                // The run so far is complete; item i starts the next one and is weighed again.
                emit(first, i - 1);
                first = i;
                sum = 0;
                continue;
            }
            emit(first, i);
            first = i + 1;
            sum = 0;
        }
        ++i;
    }
    if (first <= n - 1)
        emit(first, n - 1);
}

} // namespace

void KcPlStream::Initialise() { KcPlStartComponent(KT_PLOT_COMPONENT_STREAM); }

void KcPlStream::Terminate() { KcPlEndComponent(KT_PLOT_COMPONENT_STREAM); }

int KcPlStream::IsInitialised() { return KcPlIsComponentStarted(KT_PLOT_COMPONENT_STREAM); }

void KcPlStream::Fail(const char* call, const char* what)
{
    KcUError::Log((std::string("KcPlStream: out of memory in ") + call + ", " + what).c_str());
    if (m_error != KT_PLOT_STREAM_OK)
        return;
    m_error = KT_PLOT_STREAM_ERROR_NO_MEMORY;
    m_error_call = call;
}

void KcPlStream::Misuse(const char* why) const
{
    if (KcUDiagnostics::IsOn())
        KcUDiagnostics::Report(
            (std::string("KcPlStream::") + m_call + ": " + why + "; the call did nothing").c_str());
}

namespace {
const char* EntryName(KcPlStream::EntryType type)
{
    switch (type) {
    case KcPlStream::CANVAS_ENTRY:
        return "canvas";
    case KcPlStream::PATH_ENTRY:
        return "path";
    case KcPlStream::TEXT_ENTRY:
        return "text";
    case KcPlStream::VIEWPORT_ENTRY:
        return "viewport";
    default:
        return "container";
    }
}

} // namespace

KcPlStream::KcPlStream(unsigned int draw_order) : m_draw_order(draw_order)
{
    m_current_matrix.MakeIdentity();
}

KcPlStream::~KcPlStream()
{
    // Everything shared so far on this thread is forgotten, for every stream of the thread;
    // nodes handed out stay valid through their holders' references.
    KcPlCacheManager::Discard();

    // An entry or containers still open belong to no parent: they go with the stream.
    if (m_current_entry) {
        KcPlStreamEntry* entry = m_current_entry;
        m_current_entry = nullptr;
        entry->Unref();
    }
    if (m_current_container && m_current_container != this)
        DiscardEntry(m_current_container);
    for (int i = 0; i < m_container_stack.Size(); ++i) {
        KcPlStreamEntryContainer* container =
            static_cast<KcPlStreamEntryContainer*>(m_container_stack[i]);
        if (container != this)
            DiscardEntry(container);
    }
    m_container_stack.Clear();
    m_current_container = nullptr;
    m_core_shapes.Clear();
    m_path_stream_style.Clear();
}

void KcPlStream::Begin()
{
    // Opening a container pushes the stream onto the container stack, so an empty stack means
    // nothing is open that a new pass would lose.
    m_call = "Begin";
    if (m_begun || !GetEntries().Empty() || !m_container_stack.Empty()) {
        Misuse(m_begun ? "the stream has begun already" : "the stream holds an earlier pass");
        return;
    }
    m_begun = true;
    m_current_container = this;
}

void KcPlStream::End()
{
    m_call = "End";
    if (!m_begun || m_current_container != this) {
        Misuse(!m_begun ? "the stream has not begun" : "a container or entry is still open");
        return;
    }
    m_begun = false;
    const size_t count = m_snap_coordinates.Size();
    if (count % 2 != 0)
        return;
    if (m_snap_points.SetNum(count / 2)) {
        for (size_t i = 0; i < count / 2; ++i)
            m_snap_points.Set(i, static_cast<float>(m_snap_coordinates[2 * i]),
                              static_cast<float>(m_snap_coordinates[2 * i + 1]));
    } else {
        Fail(m_call, "the snap points were dropped");
    }
    m_snap_coordinates.Clear();
}

void KcPlStream::ViewportBegin(KcPlViewportStyle* style)
{
    m_call = "ViewportBegin";
    if (!style)
        return;
    KcPlViewport* viewport = new KcPlViewport(style);
    if (viewport)
        OpenContainer(viewport, nullptr);
    else
        Fail(m_call, "a viewport was dropped");
    m_current_viewport_style = style;
}

void KcPlStream::ViewportEnd()
{
    m_call = "ViewportEnd";
    m_current_viewport_style = nullptr;
    CloseContainer(VIEWPORT_ENTRY);
}

void KcPlStream::CanvasBegin(KcPlCanvasStyle* style)
{
    m_call = "CanvasBegin";
    if (!style)
        return;
    KcPlCanvas* canvas = new KcPlCanvas(style);
    if (canvas)
        OpenContainer(canvas, style->GetTransform());
    else
        Fail(m_call, "a canvas was dropped");
    m_current_canvas_style = style;
}

void KcPlStream::CanvasEnd()
{
    m_call = "CanvasEnd";
    m_current_canvas_style = nullptr;
    CloseContainer(CANVAS_ENTRY);
}

void KcPlStream::PathBegin(KcPlPathStyle* style)
{
    m_call = "PathBegin";
    if (!style)
        return;
    KcPlPath* path = new KcPlPath(style);
    if (!path)
        Fail(m_call, "a path was dropped");
    else if (OpenEntry(path, style->GetTransform()))
        CachePathStyle(style);
    m_current_path_style = style;
}

void KcPlStream::PathEnd()
{
    m_call = "PathEnd";
    CloseEntry(PATH_ENTRY);
}

void KcPlStream::TextBegin(KcPlFontStyle* font_style, KcPlTextStyle* text_style)
{
    m_call = "TextBegin";
    if (!font_style || !text_style)
        return;
    KcPlText* text = new KcPlText(font_style, text_style);
    if (text) {
        // Each label of a big sheet may be a placement of its own: the transform set's slot
        // for it is read while the text's lines come in, not when TextEnd waits on it.
        if (OpenEntry(text, text_style->GetTransform()) && KcPlCacheManager::Exists())
            KcPlCacheManager::Get()->PrefetchTransform(GetConversionMatrix().ToAffine());
    } else
        Fail(m_call, "a text was dropped");
    m_current_text_style = text_style;
    m_current_font_style = font_style;
}

void KcPlStream::AddText(const KcUWideString& text, double* const values)
{
    m_call = "AddText";
    AddTextLine(text, values, false);
}

void KcPlStream::AddBoundedText(const KcUWideString& text, double* const values)
{
    m_call = "AddBoundedText";
    AddTextLine(text, values, true);
}

void KcPlStream::AddTextLine(const KcUWideString& text, double* const values, bool bounded)
{
    if (!m_entry_open || !m_current_container || !m_current_entry ||
        m_current_entry->GetEntryType() != TEXT_ENTRY) {
        Misuse("no text is open");
        return;
    }
    if (text.IsEmpty())
        return;
    KcPlTextLine* line = new KcPlTextLine(text, values, bounded);
    // A line without room for its string or its corners is made without them.
    const bool whole = line && line->GetString().GetLength() == text.GetLength() &&
                       (!bounded || !values || line->GetBounds());
    if (!whole || !static_cast<KcPlText*>(m_current_entry)->AddTextLine(line)) {
        KcPlDiscardUnheld(line);
        Fail(m_call, "a text line was dropped");
    }
}

void KcPlStream::SnapPoint(double* const values)
{
    m_call = "SnapPoint";
    if (!values)
        return;
    // Both coordinates or neither, so that the pairs never shift.
    if (!m_snap_coordinates.Reserve(m_snap_coordinates.Size() + 2)) {
        Fail(m_call, "a snap point was dropped");
        return;
    }
    m_snap_coordinates.PushBack(values[0]);
    m_snap_coordinates.PushBack(values[1]);
}

bool KcPlStream::IsVertexColorBrush() const
{
    if (!m_current_path_style)
        return false;
    const KcPlStroke* stroke = m_current_path_style->GetStroke();
    return stroke && stroke->GetBrush() &&
           BrushTypeOf(stroke->GetBrush()) == KcPlBrush::VERTEX_COLOR_BRUSH;
}

bool KcPlStream::OpenContainer(KcPlStreamEntryContainer* container, const double (*matrix)[9])
{
    if (m_entry_open || !m_current_container) {
        Misuse(m_entry_open ? "a path or text is open" : "the stream has not begun");
        DiscardEntry(container);
        return false;
    }
    if (!m_container_stack.PushBack(m_current_container)) {
        DiscardEntry(container);
        Fail(m_call, "a container was dropped");
        return false;
    }
    if (matrix && !PushMatrix(matrix, container)) {
        m_container_stack.PopBack();
        DiscardEntry(container);
        Fail(m_call, "a container was dropped");
        return false;
    }
    // The container holds no reference while open; its parent takes one when it closes.
    m_current_container = container;
    return true;
}

void KcPlStream::CloseContainer(EntryType type)
{
    if (m_entry_open || !m_current_container || m_current_container->GetEntryType() != type ||
        m_container_stack.Empty()) {
        if (m_entry_open)
            Misuse("a path or text is open");
        else
            Misuse((std::string("no ") + EntryName(type) + " is open").c_str());
        return;
    }
    KcPlStreamEntryContainer* closed = m_current_container;
    KcPlStreamEntryContainer* parent =
        static_cast<KcPlStreamEntryContainer*>(m_container_stack[m_container_stack.Size() - 1]);
    m_container_stack.PopBack();
    PopMatrixOf(closed);
    m_current_container = parent;
    if (!parent->AddEntry(closed)) {
        DiscardEntry(closed);
        Fail(m_call, "a container was dropped");
    }
}

bool KcPlStream::OpenEntry(KcPlStreamEntry* entry, const double (*matrix)[9])
{
    if (m_entry_open || !m_current_container || m_current_entry) {
        Misuse(!m_current_container ? "the stream has not begun" : "a path or text is open");
        DiscardEntry(entry);
        return false;
    }
    if (matrix && !PushMatrix(matrix, entry)) {
        DiscardEntry(entry);
        Fail(m_call, "an entry was dropped");
        return false;
    }
    entry->Ref();
    m_current_entry = entry;
    m_entry_open = true;
    return true;
}

void KcPlStream::CloseEntry(EntryType type)
{
    if (!m_entry_open || !m_current_container || !m_current_entry ||
        m_current_entry->GetEntryType() != type) {
        Misuse((std::string("no ") + EntryName(type) + " is open").c_str());
        return;
    }
    KcPlStreamEntry* closed = m_current_entry;
    PopMatrixOf(closed);
    m_current_entry = nullptr;
    m_entry_open = false;
    // Paths and texts never enter the tree: the stream's release destroys them.
    closed->Unref();
}

bool KcPlStream::PushMatrix(const double (*matrix)[9], const KcPlStreamEntry* owner)
{
    KcLMatrix3f product = m_current_matrix;
    product *= KcLMatrix3f(*matrix); // the new matrix acts first, the enclosing ones after it
    const size_t size = m_transform_stack.Size();
    if (!m_transform_stack.Append(product.GetValues(), 9))
        return false;
    if (!m_transform_owners.PushBack(const_cast<KcPlStreamEntry*>(owner))) {
        m_transform_stack.Resize(size);
        return false;
    }
    m_current_matrix = product;
    m_transform_marks |= GetTransformBit(owner->GetEntryType());
    return true;
}

void KcPlStream::PopMatrixOf(const KcPlStreamEntry* owner)
{
    // Only the level the owner pushed: containers and entries close innermost first, so it is
    // the last one when there is one.
    const int levels = m_transform_owners.Size();
    if (levels == 0 || m_transform_owners[levels - 1] != owner)
        return;
    m_transform_owners.PopBack();
    m_transform_stack.Resize(m_transform_stack.Size() - 9);
    if (m_transform_stack.Empty())
        m_current_matrix.MakeIdentity();
    else
        m_current_matrix = KcLMatrix3f(m_transform_stack.Data() + m_transform_stack.Size() - 9);
    // The mark stays while an enclosing entry of the same type still has a matrix pushed.
    const unsigned int bit = GetTransformBit(owner->GetEntryType());
    m_transform_marks &= ~bit;
    for (int i = 0; i < m_transform_owners.Size(); ++i) {
        const KcPlStreamEntry* below = static_cast<const KcPlStreamEntry*>(m_transform_owners[i]);
        m_transform_marks |= GetTransformBit(below->GetEntryType());
    }
}

// Conversion.

void KcPlStream::CachePathStyle(KcPlPathStyle* style)
{
    if (!style)
        return;
    KcPlCacheManager* cache = KcPlCacheManager::Get();
    if (!cache) {
        Fail(m_call, "a style was left unshared");
        return;
    }
    bool refused = false;
    CacheStyleChildren(cache, style, &refused);
    if (refused)
        Fail(m_call, "a style was left unshared");
}

void KcPlStream::CacheStyleChildren(KcPlCacheManager* cache, KcPlPathStyle* style,
                                    bool* refused)
{
    // The style's children are its own to exchange; the getters only hand them out as const.
    if (KcPlBrush* shared =
            cache->FindOrAddBrush(const_cast<KcPlBrush*>(style->GetFill()), refused))
        style->SetFill(shared);
    KcPlStroke* stroke = const_cast<KcPlStroke*>(style->GetStroke());
    if (!stroke)
        return;
    // The stroke's brush is shared first. Only a stroke this style alone holds is changed: one
    // held elsewhere may be another document's, read on another thread (a stroke a cache handed
    // out before it was discarded, say); equal strokes meet whatever their brushes' identity.
    KcPlBrush* brush = const_cast<KcPlBrush*>(stroke->GetBrush());
    if (KcPlBrush* shared = cache->FindOrAddBrush(brush, refused)) {
        if (shared != brush && stroke->GetRefCount() == 1)
            stroke->SetBrush(shared);
    }
    if (KcPlStroke* shared = cache->FindOrAddStroke(stroke, refused))
        style->SetStroke(shared);
}

void KcPlStream::CacheTextStyle(KcPlTextStyle* style)
{
    if (!style)
        return;
    KcPlCacheManager* cache = KcPlCacheManager::Get();
    if (!cache) {
        Fail(m_call, "a style was left unshared");
        return;
    }
    bool refused = false;
    if (KcPlBrush* shared =
            cache->FindOrAddBrush(const_cast<KcPlBrush*>(style->GetFill()), &refused))
        style->SetFill(shared);
    if (refused)
        Fail(m_call, "a style was left unshared");
}

KcLMatrix3f KcPlStream::GetConversionMatrix() const
{
    // The path stream style's transform acts first, before the entry's own.
    KcLMatrix3f matrix = m_current_matrix;
    const KcPlPathStreamStyle* stream_style = m_path_stream_style.GetPtr();
    if (stream_style && stream_style->GetTransform())
        matrix *= KcLMatrix3f(*stream_style->GetTransform());
    return matrix;
}

KcUAutoRefPtr<KcPlTransform> KcPlStream::ConvertTransform(const KcLMatrix3f& matrix)
{
    KcUAutoRefPtr<KcPlTransform> transform(new KcPlTransform());
    if (transform.IsNull())
        return transform;
    transform->SetTransform(matrix.ToAffine());
    KcPlCacheManager* cache = KcPlCacheManager::Get();
    if (!cache) {
        Fail(m_call, "a transform was left unshared");
        return transform;
    }
    bool refused = false;
    if (KcPlTransform* shared = cache->FindOrAddTransform(transform.GetPtr(), &refused))
        transform = shared;
    if (refused)
        Fail(m_call, "a transform was left unshared");
    return transform;
}

KcPlAppearance* KcPlStream::ConvertAppearance(KcPlAppearance::AppearanceType type)
{
    switch (type) {
    case KcPlAppearance::PATH_FIGURE_APPEARANCE: {
        KcPlPathFigureAppearance* appearance = new KcPlPathFigureAppearance();
        if (!appearance)
            return nullptr;
        appearance->SetViewportStyle(m_current_viewport_style);
        appearance->SetCanvasStyle(m_current_canvas_style);
        appearance->SetPathStyle(m_current_path_style);
        if (m_path_stream_style.IsNonNull())
            appearance->SetFillRule(m_path_stream_style->GetFillRule());
        return appearance;
    }
    case KcPlAppearance::TEXT_APPEARANCE: {
        KcPlTextAppearance* appearance = new KcPlTextAppearance();
        if (!appearance)
            return nullptr;
        appearance->SetViewportStyle(m_current_viewport_style);
        appearance->SetCanvasStyle(m_current_canvas_style);
        appearance->SetTextStyle(m_current_text_style);
        appearance->SetFontStyle(m_current_font_style);
        return appearance;
    }
    }
    return nullptr;
}

void KcPlStream::SetPathFigures(KcPlPathFigureList& figures)
{
    m_call = "SetPathFigures";
    if (!m_entry_open || !m_current_container || !m_current_entry ||
        m_current_entry->GetEntryType() != PATH_ENTRY) {
        Misuse("no path is open");
        return;
    }
    if (figures.Empty())
        return;
    // Held here for the call; the cache keeps the transform, the core shapes both.
    KcUAutoRefPtr<KcPlTransform> transform(ConvertTransform(GetConversionMatrix()));
    KcUAutoRefPtr<KcPlAppearance> appearance(
        ConvertAppearance(KcPlAppearance::PATH_FIGURE_APPEARANCE));
    if (transform.IsNull() || appearance.IsNull()) {
        Fail(m_call, "a path's core shapes were dropped");
    } else {
        auto emit = [&](int first, int last) {
            ConvertCoreShape(figures, first, last, transform.GetPtr(), appearance.GetPtr());
        };
        const int count = figures.Size();
        if (m_path_stream_style.IsNonNull() &&
            m_path_stream_style->GetFillRule() != kSplittableFillRule) {
            // The filling of one path is never split.
            emit(0, count - 1);
        } else {
            ForEachGroup(
                count, kFigureGroupLimit,
                [&](int i) -> int64_t { return figures[i] ? figures[i]->GetPointComplexity() : 0; },
                emit);
        }
    }
    if (!static_cast<KcPlPath*>(m_current_entry)->SetPathFigures(figures))
        Fail(m_call, "a path kept no figures");
}

void KcPlStream::TextEnd()
{
    m_call = "TextEnd";
    if (!m_entry_open || !m_current_container || !m_current_entry ||
        m_current_entry->GetEntryType() != TEXT_ENTRY) {
        Misuse("no text is open");
        return;
    }
    KcPlText* text = static_cast<KcPlText*>(m_current_entry);
    // The entry references the style the caller opened it with.
    CacheTextStyle(const_cast<KcPlTextStyle*>(text->GetTextStyle()));
    const KcPlTextLineList* lines = text->GetTextLines();
    if (lines && !lines->Empty()) {
        KcUAutoRefPtr<KcPlTransform> transform(ConvertTransform(GetConversionMatrix()));
        KcUAutoRefPtr<KcPlAppearance> appearance(
            ConvertAppearance(KcPlAppearance::TEXT_APPEARANCE));
        if (transform.IsNull() || appearance.IsNull()) {
            Fail(m_call, "a text's core shapes were dropped");
        } else {
            ForEachGroup(
                lines->Size(), kTextGroupLimit,
                [&](int i) -> int64_t {
                    const KcPlTextLine* line = (*lines)[i];
                    return line ? static_cast<int64_t>(line->GetString().GetLength()) : 0;
                },
                [&](int first, int last) {
                    ConvertCoreShape(*lines, first, last, transform.GetPtr(),
                                     appearance.GetPtr());
                });
        }
    }
    CloseEntry(TEXT_ENTRY);
}

namespace {
// Collects the non-null items first..last of a list into a group (null entries of the caller's
// list have nothing to draw). False when there is nothing to convert or no room for the group.
template <class T>
bool GatherGroup(const KcURefPtrVector<T>& items, int first, int last, KcURefPtrVector<T>& group,
                 bool* no_memory)
{
    if (first > last || first < 0 || last >= items.Size())
        return false;
    if (!group.Reserve(last - first + 1)) {
        *no_memory = true;
        return false;
    }
    for (int i = first; i <= last; ++i)
        if (items[i])
            group.PushBack(items[i]);
    return !group.Empty();
}

} // namespace

void KcPlStream::ConvertCoreShape(const KcPlPathFigureList& figures, int first, int last,
                                  KcPlTransform* transform, KcPlAppearance* appearance)
{
    KcPlPathFigureList group;
    bool no_memory = false;
    if (!GatherGroup(figures, first, last, group, &no_memory)) {
        if (no_memory)
            Fail(m_call, "a core shape was dropped");
        return;
    }
    KcPlCoreShapePathFigure* representation = new KcPlCoreShapePathFigure(group);
    if (!representation || representation->GetRepresentation()->Size() != group.Size()) {
        KcPlDiscardUnheld(representation);
        Fail(m_call, "a core shape was dropped");
        return;
    }
    representation->SetAppearance(appearance);
    KcPlCoreShape* shape = AddCoreShape(representation, transform);
    if (!shape)
        return;
    shape->SetDrawOrderNum(group.Size());
    shape->SetTransparency(IsTransparentPath(group));
}

void KcPlStream::ConvertCoreShape(const KcPlTextLineList& lines, int first, int last,
                                  KcPlTransform* transform, KcPlAppearance* appearance)
{
    KcPlTextLineList group;
    bool no_memory = false;
    if (!GatherGroup(lines, first, last, group, &no_memory)) {
        if (no_memory)
            Fail(m_call, "a core shape was dropped");
        return;
    }
    KcPlCoreShapeText* representation = new KcPlCoreShapeText(&group);
    if (!representation || !representation->GetRepresentation() ||
        representation->GetRepresentation()->Size() != group.Size()) {
        KcPlDiscardUnheld(representation);
        Fail(m_call, "a core shape was dropped");
        return;
    }
    representation->SetAppearance(appearance);
    KcPlCoreShape* shape = AddCoreShape(representation, transform);
    if (!shape)
        return;
    shape->SetDrawOrderNum(1);
    shape->SetTransparency(IsTransparentText());
}

KcPlCoreShape* KcPlStream::AddCoreShape(KcPlCoreShapeRepresentation* representation,
                                        KcPlTransform* transform)
{
    KcOglGeomRef* geom_ref = new KcOglGeomRef();
    if (!geom_ref) {
        KcPlDiscardUnheld(representation);
        Fail(m_call, "a core shape was dropped");
        return nullptr;
    }
    geom_ref->SetGeometry(representation);
    geom_ref->AddToScratchPageFile();
    KcPlCoreShape* shape = new KcPlCoreShape();
    if (!shape) {
        KcPlDiscardUnheld(geom_ref);
        Fail(m_call, "a core shape was dropped");
        return nullptr;
    }
    shape->SetGeomRef(geom_ref);
    if (transform)
        shape->SetTransform(transform);
    if (!m_core_shapes.PushBack(shape)) {
        KcPlDiscardUnheld(shape);
        Fail(m_call, "a core shape was dropped");
        return nullptr;
    }
    return shape;
}

bool KcPlStream::IsTransparentPath(const KcPlPathFigureList& figures) const
{
    const KcPlPathStyle* style = m_current_path_style;
    if (!style)
        return false;
    // NaN is not below 1.
    if (style->GetOpacityFactor() < 1.0)
        return true;
    const KcPlStroke* stroke = style->GetStroke();
    if (stroke && stroke->GetBrush()) {
        const KcPlBrush* brush = stroke->GetBrush();
        // A vertex-colour brush is as transparent as the point colours of this group.
        if (BrushTypeOf(brush) == KcPlBrush::VERTEX_COLOR_BRUSH) {
            if (HasTransparentPoints(figures))
                return true;
        } else if (brush->IsTransparent()) {
            return true;
        }
    }
    if (style->GetFill() && style->GetFill()->IsTransparent())
        return true;
    return style->GetOpacityMask() && style->GetOpacityMask()->IsTransparent();
}

bool KcPlStream::IsTransparentText() const
{
    const KcPlTextStyle* style = m_current_text_style;
    if (!style)
        return false;
    if (style->GetOpacityFactor() < 1.0)
        return true;
    return style->GetFill() && style->GetFill()->IsTransparent();
}
