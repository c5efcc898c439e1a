#pragma once
// The process-wide style cache: equal figure styles, solid-colour brushes, strokes and
// transforms end up as one shared node. Internal to the library.
//
// Threads: documents built on different threads share one manager, so every use of it holds a
// KcPlCacheManager::Lock from Get until the caller's holder has taken its reference on the node
// it was handed; Discard takes the lock itself. The nodes shared this way are only read once
// cached (their counts are atomic), so documents on several threads may hold them at once.
#include <cstddef>
#include <cstdint>
#include <mutex>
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
    // Held around every use of the manager (not around Discard or Exists, which lock it
    // themselves). Not recursive.
    class Lock {
    public:
        Lock() : m_guard(Mutex()) {}

    private:
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        std::lock_guard<std::mutex> m_guard;
    };

    // The process-wide manager, created empty on first use; null only when memory runs out.
    // Called with a Lock held (single-threaded tests may do without).
    static KcPlCacheManager* Get();
    // Forgets the manager, then releases every node it held; the next Get makes a new one.
    // Nodes handed out stay valid through their holders' references.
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
    static std::mutex& Mutex();
    KcPlCacheManager();
    ~KcPlCacheManager() = default;
    KcURefPtrVector<KcPlPathFigureStyle> m_figure_styles;
    KcPlNodeHashSet m_brushes;
    KcPlNodeHashSet m_strokes;
    KcPlNodeHashSet m_transforms;
};
