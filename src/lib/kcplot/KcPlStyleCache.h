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

class KcOglNode;
class KcPlBrush;
class KcPlPathFigureStyle;
class KcPlStroke;
class KcPlTransform;

// A chained hash set of nodes holding one reference per element. The key function must give
// equal nodes equal keys; equality decides within a chain.
class KcPlNodeHashSet {
public:
    typedef uint32_t (*KeyFn)(const KcOglNode* node);
    typedef bool (*EqualFn)(const KcOglNode* held, const KcOglNode* offered);

    KcPlNodeHashSet(KeyFn key, EqualFn equal, size_t bucket_hint);
    ~KcPlNodeHashSet();

    // The equal node held, or null after adding the offered one (with a new reference). When
    // memory runs out nothing is added and null is returned: the caller keeps its own node.
    KcOglNode* FindOrAdd(KcOglNode* node);
    size_t Size() const { return m_size; }
    size_t BucketCount() const { return m_bucket_count; }

private:
    struct Entry {
        KcOglNode* node;
        uint32_t key;
        Entry* next;
    };
    KcPlNodeHashSet(const KcPlNodeHashSet&) = delete;
    KcPlNodeHashSet& operator=(const KcPlNodeHashSet&) = delete;
    void GrowIfCrowded();
    static Entry** AllocateBuckets(size_t count);
    KeyFn m_key;
    EqualFn m_equal;
    Entry** m_buckets;
    size_t m_bucket_count;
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
    // unsupported nodes are neither found nor added).
    KcPlPathFigureStyle* FindOrAddFigureStyle(KcPlPathFigureStyle* style);
    // Only solid-colour brushes take part.
    KcPlBrush* FindOrAddBrush(KcPlBrush* brush);
    KcPlStroke* FindOrAddStroke(KcPlStroke* stroke);
    KcPlTransform* FindOrAddTransform(KcPlTransform* transform);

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
