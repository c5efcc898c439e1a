#pragma once
#include <cstddef>
#include <cstdint>
#include "kclinear/KcLBox2f.h"
#include "kclinear/KcLMatrix3f.h"
#include "kcogl/KcOglArray.h"
#include "kcplot/KcPlAppearance.h"
#include "kcplot/KcPlCanvasStyle.h"
#include "kcplot/KcPlCoreShape.h"
#include "kcplot/KcPlEnums.h"
#include "kcplot/KcPlExport.h"
#include "kcplot/KcPlFontStyle.h"
#include "kcplot/KcPlNode.h"
#include "kcplot/KcPlPathFigure.h"
#include "kcplot/KcPlPathStreamStyle.h"
#include "kcplot/KcPlPathStyle.h"
#include "kcplot/KcPlTextLine.h"
#include "kcplot/KcPlTextStyle.h"
#include "kcplot/KcPlTransform.h"
#include "kcplot/KcPlViewportStyle.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcURefPtr.h"
#include "kcutil/KcUString.h"
#include "kcutil/KcUVector.h"

// One entry of the tree a plot stream keeps while a sheet is streamed: containers (viewports,
// canvases, the stream itself) and the path or text being streamed. Entries are transient: not
// nodes, never persisted, with a reference count of their own. Each holds a reference to the
// style it was opened with and reports its 2D bounds.
class KCPLOT_API KcPlStreamEntry {
    KCPL_ALLOCATION_DECLARE();

public:
    enum EntryType {
        CONTAINER_ENTRY = 0,
        CANVAS_ENTRY = 1,
        PATH_ENTRY = 2,
        TEXT_ENTRY = 3,
        VIEWPORT_ENTRY = 4
    };

    void Ref() const { ++m_ref_count; }
    // A count below 2 means this was the last holder (or none): the entry destroys itself.
    void Unref() const;
    unsigned int GetRefCount() const { return m_ref_count; }

    // A value the host attaches to the entry; the library never reads it.
    void SetData(const uint64_t& data) { m_data = data; }
    const uint64_t& GetData() const { return m_data; }

    virtual EntryType GetEntryType() const = 0;
    // Entries without bounds of their own (plain containers, the stream) leave the box as it is.
    virtual void GetBounds(KcLBox2f* box) const;
    // Entries of the same type.
    virtual bool operator==(const KcPlStreamEntry& other) const;
    // Negates the virtual operator==, so it follows the overrides.
    virtual bool operator!=(const KcPlStreamEntry& other) const;

private:
    KcPlStreamEntry(const KcPlStreamEntry&) = delete;
    // Entries are never assigned; does nothing. Declared before the destructor, whose virtual
    // slot follows it.
    virtual KcPlStreamEntry& operator=(const KcPlStreamEntry&);

protected:
    KcPlStreamEntry() : m_ref_count(0), m_data(0) {}
    // Destroyed only through Unref.
    virtual ~KcPlStreamEntry() {}

private:
    mutable uint32_t m_ref_count;
    uint64_t m_data;
};

// Holders of entries take and give back references on the entry's own count.
template <>
struct KcURefTraits<KcPlStreamEntry> {
    static void Ref(const KcPlStreamEntry* p) { p->Ref(); }
    static void Unref(const KcPlStreamEntry* p) { p->Unref(); }
};

typedef KcURefPtrVector<KcPlStreamEntry> KcPlStreamEntryList;

// Declared before the container's field uses it: GCC takes the export attribute of a class
// instantiation only before its first use.
KCPLOT_TEMPLATE_EXTERN template class KCPLOT_API KcURefPtrVector<KcPlStreamEntry>;

// An entry holding further entries, in the order added.
class KCPLOT_API KcPlStreamEntryContainer : public KcPlStreamEntry {
    KCPL_ALLOCATION_DECLARE();

public:
    KcPlStreamEntryContainer() {}

    // References the entry and appends it. Null, or no memory to append, changes nothing and
    // gives false.
    bool AddEntry(KcPlStreamEntry* entry);
    const KcPlStreamEntryList& GetEntries() const { return m_entries; }
    KcPlStreamEntryList& GetEntries() { return m_entries; }

    EntryType GetEntryType() const override { return CONTAINER_ENTRY; }

    using KcPlStreamEntry::operator==;
    // Same entry type, same number of entries and, position by position, entries that are the
    // same object (both null included) or, both non-null, not unequal by their operator!=.
    virtual bool operator==(const KcPlStreamEntryContainer& other) const;

protected:
    // Releases the entries in order.
    ~KcPlStreamEntryContainer() override {}

private:
    KcPlStreamEntryList m_entries;
};

// A viewport of the sheet. Its bounds are those of its entries, clipped by the style's clip
// figures; the style's world transform is not applied.
class KCPLOT_API KcPlViewport : public KcPlStreamEntryContainer {
    KCPL_ALLOCATION_DECLARE();

public:
    // References the style; null is kept as null.
    explicit KcPlViewport(KcPlViewportStyle* style);

    const KcPlViewportStyle* GetStyle() const { return m_style; }
    EntryType GetEntryType() const override { return VIEWPORT_ENTRY; }
    // Empties the box, merges the bounds of the entries, then intersects with the union of the
    // style's clip figures when it has any. A null box does nothing.
    void GetBounds(KcLBox2f* box) const override;

protected:
    // Releases the entries, then the style.
    ~KcPlViewport() override;

private:
    KcPlViewportStyle* m_style;
};

// A canvas of the sheet. Its bounds are those of its entries, clipped, then transformed by the
// style's transform.
class KCPLOT_API KcPlCanvas : public KcPlStreamEntryContainer {
    KCPL_ALLOCATION_DECLARE();

public:
    // References the style; null is kept as null.
    explicit KcPlCanvas(KcPlCanvasStyle* style);

    const KcPlCanvasStyle* GetStyle() const { return m_style; }
    EntryType GetEntryType() const override { return CANVAS_ENTRY; }
    // Empties the box, merges the bounds of the entries, intersects with the union of the
    // style's clip figures when it has any, then transforms by the style's transform when it
    // has one. A null box does nothing.
    void GetBounds(KcLBox2f* box) const override;

    using KcPlStreamEntryContainer::operator==;
    // The container comparison, and both canvases hold the same style object.
    bool operator==(const KcPlStreamEntryContainer& other) const override;

protected:
    // Releases the entries, then the style.
    ~KcPlCanvas() override;

private:
    KcPlCanvasStyle* m_style;
};

// The path being streamed: its figures and its style.
class KCPLOT_API KcPlPath : public KcPlStreamEntry {
    KCPL_ALLOCATION_DECLARE();

public:
    // References the style; null is kept as null.
    explicit KcPlPath(KcPlPathStyle* style);

    // Moves the figures, in order, from the caller's vector to the end of the path's; the
    // caller's vector is left empty and each figure's count is unchanged overall. When there is
    // no memory to take them, nothing moves and the result is false.
    bool SetPathFigures(KcPlPathFigureList& figures);
    const KcPlPathFigureList& GetPathFigures() const { return m_figures; }
    const KcPlPathStyle* GetStyle() const { return m_style; }

    EntryType GetEntryType() const override { return PATH_ENTRY; }
    // Empties the box and merges the figures' bounds; then, by the style: intersects with the
    // union of its clip figures when it has any, widens a non-empty box by half the stroke's
    // thickness plus a half on every side when it has a stroke of non-zero thickness, and
    // transforms by its transform when it has one. A null box does nothing.
    void GetBounds(KcLBox2f* box) const override;
    // Both are paths holding the same style object.
    bool operator==(const KcPlStreamEntry& other) const override;

protected:
    // Releases the figures, then the style.
    ~KcPlPath() override;

private:
    KcPlPathFigureList m_figures;
    KcPlPathStyle* m_style;
};

// The text being streamed: its lines, font style and text style.
class KCPLOT_API KcPlText : public KcPlStreamEntry {
    KCPL_ALLOCATION_DECLARE();

public:
    // References both styles; null is kept as null.
    KcPlText(KcPlFontStyle* font_style, KcPlTextStyle* text_style);

    // Appends the line (referenced when non-null; null is appended as null), creating the
    // line list on first use. False when memory runs out; nothing changes then.
    bool AddTextLine(KcPlTextLine* line);
    // Null until the first line is added.
    const KcPlTextLineList* GetTextLines() const { return m_text_lines; }
    const KcPlFontStyle* GetFontStyle() const { return m_font_style; }
    const KcPlTextStyle* GetTextStyle() const { return m_text_style; }

    EntryType GetEntryType() const override { return TEXT_ENTRY; }
    // The lines do not contribute: the box is emptied, then intersected with the union of the
    // text style's clip figures and transformed by its transform, which leave it empty. A null
    // box does nothing.
    void GetBounds(KcLBox2f* box) const override;

protected:
    // Releases the lines, then the text style, then the font style.
    ~KcPlText() override;

private:
    KcPlTextLineList* m_text_lines = nullptr;
    KcPlFontStyle* m_font_style;
    KcPlTextStyle* m_text_style;
};

class KcPlCoreShapeRepresentation;
class KcPlCacheManager;

// The plot stream: the builder through which a document reader streams one sheet, and the root
// container of the entry tree. It opens and closes viewports and canvases, opens paths and
// texts, takes each path's figures and each text's strings, and turns them into core shapes
// as soon as they are complete, sharing equal brushes, strokes and transforms through the
// style cache of the calling thread (each thread has its own). Calls made in the wrong state do
// nothing. A stream is used by one thread at a time; streams on separate threads are
// independent.
//
// A pass: Begin; per container ViewportBegin/CanvasBegin ... ViewportEnd/CanvasEnd; inside
// them PathBegin, SetPathFigures, PathEnd or TextBegin, AddText..., TextEnd; SnapPoint at any
// time; End. Then the host takes GetCoreShapes and destroys the stream with Unref, which also
// discards the style cache of the destroying thread.
//
// The current styles are plain pointers: the open entries hold the references that keep their
// styles alive, and a style stays current after its entry is gone, so callers keep the styles
// they pass alive while the stream may use them.
//
// When memory runs out a call drops what it could not store (a container, a text line, a core
// shape) or leaves a style unshared; the stream then keeps the error and the name of the first
// call that failed (GetError, GetErrorCall) until ClearError, so a host checks once, at End,
// whether the core shapes are the whole sheet.
class KCPLOT_API KcPlStream : public KcPlStreamEntryContainer {
    KCPL_ALLOCATION_DECLARE();

public:
    // Marks, per entry type, that an open entry of that type put a matrix on the stream's
    // transform stack.
    enum TransformBit {
        NO_TRANSFORM_BIT = 0,
        CANVAS_TRANSFORM_BIT = 1,
        PATH_TRANSFORM_BIT = 2,
        TEXT_TRANSFORM_BIT = 4,
        VIEWPORT_TRANSFORM_BIT = 8
    };

    // The mark of an entry type; containers and unknown values have none (0).
    static TransformBit GetTransformBit(KcPlStreamEntry::EntryType type);

    // The component "KcPlStream": starts and ends the host error and memory services.
    static void Initialise();
    static void Terminate();
    static int IsInitialised();

    // No current container until Begin; the current matrix is the identity.
    explicit KcPlStream(unsigned int draw_order = 0);

    // Acts only on a stream that holds no entries, has no container open and is not begun:
    // the stream becomes the current container.
    void Begin();
    // Acts only while begun with the stream as the current container: the snap points given
    // since the last End become the snap points.
    void End();

    // A non-null style opens a viewport when no entry is open; its world transform is not
    // pushed. The style becomes current either way.
    void ViewportBegin(KcPlViewportStyle* style);
    // Clears the current viewport style, then closes the current container if it is a viewport.
    void ViewportEnd();
    // A non-null style opens a canvas with the style's transform when no entry is open; the
    // style becomes current either way.
    void CanvasBegin(KcPlCanvasStyle* style);
    // Clears the current canvas style, then closes the current container if it is a canvas.
    void CanvasEnd();

    // A non-null style opens a path with the style's transform when a container is current and
    // no entry is open; the opened path's fill and stroke are exchanged for equal ones held by
    // the style cache (the style itself is changed). The style becomes current either way.
    void PathBegin(KcPlPathStyle* style);
    // While a path is open and the vector holds figures: converts them into core shapes and
    // moves them into the open path, leaving the vector empty. Otherwise nothing changes.
    void SetPathFigures(KcPlPathFigureList& figures);
    // Closes the open path.
    void PathEnd();

    // Both styles non-null open a text with the text style's transform when a container is
    // current and no entry is open; both become current either way.
    void TextBegin(KcPlFontStyle* font_style, KcPlTextStyle* text_style);
    // While a text is open, a non-empty string becomes a line of it at the point values[0],
    // values[1] (null: the origin).
    void AddText(const KcUWideString& text, double* const values);
    // The same with a bounded line: values holds the eight corner coordinates.
    void AddBoundedText(const KcUWideString& text, double* const values);
    // While a text is open: converts its lines into core shapes, then closes it.
    void TextEnd();

    // Collects the point values[0], values[1]; a null pointer does nothing.
    void SnapPoint(double* const values);
    void RecenterThreshold(double threshold) { m_recenter_threshold = threshold; }
    // The new style (if any) gains a reference, the old one (if any) is released.
    void SetPathStreamStyle(KcPlPathStreamStyle* style) { m_path_stream_style = style; }

    // Kept for the host; the library never reads them.
    double GetRecenterThreshold() const { return m_recenter_threshold; }
    unsigned int GetDrawOrder() const { return m_draw_order; }
    EntryType GetType() const { return CONTAINER_ENTRY; }
    EntryType GetEntryType() const override { return CONTAINER_ENTRY; }
    // The snap points of the last completed pass.
    const KcOglArray2f& GetSnapPoints() const { return m_snap_points; }
    // The core shapes made so far, in creation order; the host may take them out.
    KcURefPtrVector<KcPlCoreShape>& GetCoreShapes() { return m_core_shapes; }
    // The current path style's stroke paints with a vertex-colour brush.
    bool IsVertexColorBrush() const;

    // The state the calls leave, for hosts and tests.
    bool GetIsBegun() const { return m_begun; }
    bool GetIsEntryOpen() const { return m_entry_open; }
    const KcPlStreamEntryContainer* GetCurrentContainer() const { return m_current_container; }
    const KcPlStreamEntry* GetCurrentEntry() const { return m_current_entry; }
    // Maps the innermost open entry's coordinates to sheet coordinates.
    const KcLMatrix3f& GetCurrentMatrix() const { return m_current_matrix; }
    // The TransformBit values of the entry types that have a matrix on the stack, combined.
    unsigned int GetTransformMarks() const { return m_transform_marks; }
    const KcPlViewportStyle* GetCurrentViewportStyle() const { return m_current_viewport_style; }
    const KcPlCanvasStyle* GetCurrentCanvasStyle() const { return m_current_canvas_style; }
    const KcPlPathStyle* GetCurrentPathStyle() const { return m_current_path_style; }
    const KcPlTextStyle* GetCurrentTextStyle() const { return m_current_text_style; }
    const KcPlFontStyle* GetCurrentFontStyle() const { return m_current_font_style; }
    const KcPlPathStreamStyle* GetPathStreamStyle() const { return m_path_stream_style.GetPtr(); }

    // The first failure since construction or ClearError, and the public call it happened in
    // ("SetPathFigures"; empty when none).
    bool IsError() const { return m_error != KT_PLOT_STREAM_OK; }
    KtPlotStreamError GetError() const { return m_error; }
    const char* GetErrorCall() const { return m_error_call; }
    void ClearError()
    {
        m_error = KT_PLOT_STREAM_OK;
        m_error_call = "";
    }

protected:
    // Destroyed through Unref. Discards this thread's style cache first, then releases the
    // open entry, any containers still open, the core shapes, the path stream style and the
    // tree.
    ~KcPlStream() override;

private:
    KcPlStream(const KcPlStream&) = delete;
    KcPlStream& operator=(const KcPlStream&) = delete;

    // Protocol steps. Each takes over an unheld entry and discards it when it is refused.
    bool OpenContainer(KcPlStreamEntryContainer* container, const double (*matrix)[9]);
    void CloseContainer(EntryType type);
    bool OpenEntry(KcPlStreamEntry* entry, const double (*matrix)[9]);
    void CloseEntry(EntryType type);
    void AddTextLine(const KcUWideString& text, double* const values, bool bounded);
    // The transform stack: each level remembers the entry that pushed it, so that every
    // container and entry pops exactly its own matrix.
    bool PushMatrix(const double (*matrix)[9], const KcPlStreamEntry* owner);
    void PopMatrixOf(const KcPlStreamEntry* owner);

    // Records that memory ran out in the call (a string literal); what tells what was lost.
    void Fail(const char* call, const char* what);
    // Tells the diagnostic sink (KcUDiagnostics), when one is installed, that the current call
    // did nothing because of the stream's state; why says what was wrong.
    void Misuse(const char* why) const;

    // Conversion.
    void CachePathStyle(KcPlPathStyle* style);
    void CacheStyleChildren(KcPlCacheManager* cache, KcPlPathStyle* style, bool* refused);
    void CacheTextStyle(KcPlTextStyle* style);
    // The current matrix with the path stream style's transform acting first.
    KcLMatrix3f GetConversionMatrix() const;
    // The transform node for the matrix, shared through the style cache (which then holds it);
    // null when memory runs out.
    KcUAutoRefPtr<KcPlTransform> ConvertTransform(const KcLMatrix3f& matrix);
    // A new, unheld appearance with the current styles; null for an unknown type.
    KcPlAppearance* ConvertAppearance(KcPlAppearance::AppearanceType type);
    void ConvertCoreShape(const KcPlPathFigureList& figures, int first, int last,
                          KcPlTransform* transform, KcPlAppearance* appearance);
    void ConvertCoreShape(const KcPlTextLineList& lines, int first, int last,
                          KcPlTransform* transform, KcPlAppearance* appearance);
    bool IsTransparentPath(const KcPlPathFigureList& figures) const;
    bool IsTransparentText() const;
    // Takes over an unheld representation: a geometry reference and a core shape for it,
    // appended to the core shapes. Null, everything made discarded, when memory runs out.
    KcPlCoreShape* AddCoreShape(KcPlCoreShapeRepresentation* representation,
                                KcPlTransform* transform);

    KcPlStreamEntryContainer* m_current_container = nullptr;
    KcPlStreamEntry* m_current_entry = nullptr;
    // The containers enclosing the current one, innermost last.
    KcUVoidPtrVector m_container_stack;
    // Nine doubles per pushed level, innermost last, with the entry that pushed each level; the
    // identity below them is implied.
    KcUFloatVector m_transform_stack;
    KcUVoidPtrVector m_transform_owners;
    KcLMatrix3f m_current_matrix;
    unsigned int m_transform_marks = NO_TRANSFORM_BIT;
    KcUFloatVector m_snap_coordinates;
    bool m_begun = false;
    bool m_entry_open = false;
    double m_recenter_threshold = 0.0;
    KcOglArray2f m_snap_points;
    KcURefPtrVector<KcPlCoreShape> m_core_shapes;
    KcPlViewportStyle* m_current_viewport_style = nullptr;
    KcPlCanvasStyle* m_current_canvas_style = nullptr;
    KcPlTextStyle* m_current_text_style = nullptr;
    KcPlFontStyle* m_current_font_style = nullptr;
    KcPlPathStyle* m_current_path_style = nullptr;
    KcUAutoRefPtr<KcPlPathStreamStyle> m_path_stream_style;
    unsigned int m_draw_order;
    KtPlotStreamError m_error = KT_PLOT_STREAM_OK;
    const char* m_error_call = "";
    // The public call being served, named in an error.
    const char* m_call = "";
};
