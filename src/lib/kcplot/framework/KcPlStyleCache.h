#pragma once
// The style cache: equal figure styles, solid-colour brushes, strokes and
// transforms end up as one shared node. Internal to the library.
//
// Threads: each thread has a manager of its own. Documents built on one thread share styles
// with each other as they would in a single-threaded process, and a stream destroyed on one
// thread forgets only that thread's sharing: the nodes a document ends up with, and so its
// file, never depend on what other threads do meanwhile. Nodes shared this way may still be
// held on several threads (a document handed to another thread), which their atomic counts
// allow.
#include <cstddef>
#include <cstdint>
#include "kcutil/KcURefPtr.h"

class KcLAffine2f;
class KcOglNode;
class KcPlBrush;
class KcPlPathFigureStyle;
class KcPlStroke;
class KcPlTransform;

// A hash set of nodes holding one reference per element. The key function must give equal
// nodes equal keys; equality decides among equal keys.
//
// Open addressing with linear probing over 8-byte slots, each the node's 32-bit key and its
// position in the list of nodes, at most half full: a lookup of a node not held reads one run
// of adjacent slots (one cache line, mostly) and touches no node, and a found node is read once
// through the list. Slots half the size of a key and a pointer keep the table of a big sheet
// twice as likely to stay in the cache, and growth places the nodes again by their stored keys
// without reading them. The list keeps the nodes in the order they were added, so that
// releasing the set walks them in the order they were made.
class KcPlNodeHashSet {
public:
    typedef uint32_t (*KeyFn)(const KcOglNode* node);
    typedef bool (*EqualFn)(const KcOglNode* held, const KcOglNode* offered);

    KcPlNodeHashSet(KeyFn key, EqualFn equal, size_t bucket_hint);
    ~KcPlNodeHashSet();

    // The equal node held, or null after adding the offered one (with a new reference). When
    // memory runs out nothing is added, null is returned (the caller keeps its own node) and
    // *refused, when given, becomes true; it is never set back to false.
    KcOglNode* FindOrAdd(KcOglNode* node, bool* refused = nullptr);
    // The same, given the set's own key and equality functions again so that the compiler can
    // write them into the lookup; for the busiest set, in the file that defines the set.
    template <class Key, class Equal>
    KcOglNode* FindOrAddInline(KcOglNode* node, bool* refused, Key key, Equal equal);
    // Starts reading the slot a node of this key is looked up at, so that the cache miss of a
    // big set overlaps the caller's work until the lookup. Changes nothing.
    void Prefetch(uint32_t key) const;
    size_t Size() const { return m_size; }
    size_t BucketCount() const { return m_slot_count; }

private:
    struct Slot {
        uint32_t key;
        uint32_t index; // the node's position in m_nodes plus one; 0: empty
    };
    KcPlNodeHashSet(const KcPlNodeHashSet&) = delete;
    KcPlNodeHashSet& operator=(const KcPlNodeHashSet&) = delete;
    size_t Home(uint32_t key) const;
    KcOglNode* Add(KcOglNode* node, uint32_t key, size_t at, bool* refused);
    bool Grow();
    bool ReserveNode();
    static Slot* AllocateSlots(size_t count);
    KeyFn m_key;
    EqualFn m_equal;
    Slot* m_slots;
    size_t m_slot_count; // a power of two, or 0 when even the first table could not be made
    unsigned m_shift;    // 32 - log2(m_slot_count)
    KcOglNode** m_nodes; // in the order they were added
    size_t m_capacity;   // nodes allocated, never more than a slot index can name
    size_t m_size;
};

class KcPlCacheManager {
public:
    // The calling thread's manager, created empty on first use; null only when memory runs
    // out. A thread's manager goes with the thread.
    static KcPlCacheManager* Get();
    // Forgets the calling thread's manager, then releases every node it held; the next Get
    // makes a new one. Nodes handed out stay valid through their holders' references.
    static void Discard();
    static bool Exists();

    // Each returns the equal node already held, or null after adding the given one (null and
    // unsupported nodes are neither found nor added). A node left out because memory ran out
    // sets *refused, when given, to true, so that a caller can tell its node stays unshared.
    KcPlPathFigureStyle* FindOrAddFigureStyle(KcPlPathFigureStyle* style,
                                              bool* refused = nullptr);
    // Only solid-colour brushes take part.
    KcPlBrush* FindOrAddBrush(KcPlBrush* brush, bool* refused = nullptr);
    KcPlStroke* FindOrAddStroke(KcPlStroke* stroke, bool* refused = nullptr);
    KcPlTransform* FindOrAddTransform(KcPlTransform* transform, bool* refused = nullptr);
    // Warms the transform set for a lookup of this placement that is soon to come.
    void PrefetchTransform(const KcLAffine2f& transform) const;

    size_t GetFigureStyleCount() const { return m_figure_styles.Size(); }
    size_t GetBrushCount() const { return m_brushes.Size(); }
    size_t GetStrokeCount() const { return m_strokes.Size(); }
    size_t GetTransformCount() const { return m_transforms.Size(); }

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;

private:
    KcPlCacheManager();
    ~KcPlCacheManager() = default;
    KcURefPtrVector<KcPlPathFigureStyle> m_figure_styles;
    KcPlNodeHashSet m_brushes;
    KcPlNodeHashSet m_strokes;
    KcPlNodeHashSet m_transforms;
};
