#include "kcplot/KcPlCacheManager.h"
#include "KcPlRegistry.h"
#include "kcplot/KcPlBrush.h"
#include "kcplot/KcPlTransform.h"
#include "KcPlStyleCache.h"
#include "kcplot/KcPlCoreShape.h"
#include "kcplot/KcPlEmbeddedFont.h"
#include "kcplot/KcPlPaperStyle.h"
#include "kcplot/KcPlPathFigureStyle.h"
#include "kcplot/KcPlPathStreamStyle.h"
#include "kcplot/KcPlStroke.h"
#include "kcutil/KcUChecksum.h"
#include "kcutil/KcUError.h"
#include "kcutil/KcUStream.h"
#include <cstdio>
#include "kcutil/KcUMemory.h"

KcPlDB& KcPlDB::operator=(const KcPlDB&) { return *this; }

// Every registered class is reached from here, through the registry's table.
void KcPlDB::Initialise(RegisterFn, NotifyFn)
{
    KcPlStartComponent(KT_PLOT_COMPONENT_CACHE_MANAGER);
}

void KcPlDB::Terminate()
{
    if (!KcPlEndComponent(KT_PLOT_COMPONENT_CACHE_MANAGER))
        return;
    // The last end: what is still allocated now is a node never adopted or still held.
    if (KcUDiagnostics::IsOn() && KcUMemory::GetLiveBlocks() != 0) {
        char message[160];
        std::snprintf(message, sizeof message,
                      "KcPlDB::Terminate: %zu memory blocks (%zu bytes) are still live: nodes "
                      "never adopted, or still held",
                      KcUMemory::GetLiveBlocks(), KcUMemory::GetLiveBytes());
        KcUDiagnostics::Report(message);
    }
}

int KcPlDB::IsInitialised() { return KcPlIsComponentStarted(KT_PLOT_COMPONENT_CACHE_MANAGER); }

// The style cache.

namespace {
// The calling thread's manager; a thread that ends gives its shared nodes back.
struct KcPlThreadCache {
    KcPlCacheManager* manager = nullptr;
    ~KcPlThreadCache();
};
thread_local KcPlThreadCache t_cache;

// Bucket count the sets start with; they double when their elements outnumber the buckets.
constexpr size_t kBucketHint = 100;

uint32_t SolidBrushKey(const KcOglNode* node)
{
    const KcPlColor& c = static_cast<const KcPlSolidColorBrush*>(node)->GetColor();
    return (uint32_t(c.Alpha()) << 24) | (uint32_t(c.Red()) << 16) | (uint32_t(c.Green()) << 8) |
           uint32_t(c.Blue());
}

bool SolidBrushEqual(const KcOglNode* held, const KcOglNode* offered)
{
    const auto* a = static_cast<const KcPlSolidColorBrush*>(held);
    const auto* b = static_cast<const KcPlSolidColorBrush*>(offered);
    return a->GetType() == b->GetType() && a->GetColor() == b->GetColor();
}

// The stroke's paint and shape. Equal strokes get equal keys: the brush counts by class and,
// for a solid colour, by colour (not by identity), so strokes with equal but distinct brushes
// meet as well.
uint32_t StrokeKey(const KcOglNode* node)
{
    const KcPlStroke* stroke = static_cast<const KcPlStroke*>(node);
    KcUChecksum checksum;
    if (const KcPlBrush* brush = stroke->GetBrush()) {
        checksum.AddEnum(brush->GetType());
        if (const auto* solid = dynamic_cast<const KcPlSolidColorBrush*>(brush))
            checksum.AddNat32(solid->GetColor().Color());
    }
    checksum.AddEnum(stroke->GetLinePattern());
    checksum.AddInt32(stroke->GetPackedCaps());
    checksum.AddEnum(stroke->GetJoinStyle());
    checksum.AddFloat(stroke->GetConsistentThickness());
    const KcOglArray2f& dashes = stroke->GetDashPattern();
    checksum.AddSingleArray(dashes.GetData(), 2 * dashes.GetNum());
    return checksum.End();
}

bool StrokeEqual(const KcOglNode* held, const KcOglNode* offered)
{
    return static_cast<const KcPlStroke*>(held)->Equals(offered) != 0;
}

// A checksum of the six values: keys spread even for families of placements (a grid of
// translations) whose simpler summaries collide. Equal transforms meet: -0.0 hashes as 0.0.
uint32_t TransformKey(const KcOglNode* node)
{
    const KcLAffine2f& t = static_cast<const KcPlTransform*>(node)->GetTransform();
    KcUChecksum checksum;
    for (int i = 0; i < 4; ++i)
        checksum.AddFloat(t.GetMatrix()[i]);
    checksum.AddFloat(t.GetTranslation()[0]);
    checksum.AddFloat(t.GetTranslation()[1]);
    return checksum.End();
}

bool TransformEqual(const KcOglNode* held, const KcOglNode* offered)
{
    return static_cast<const KcPlTransform*>(held)->GetTransform() ==
           static_cast<const KcPlTransform*>(offered)->GetTransform();
}

} // namespace

KcPlNodeHashSet::KcPlNodeHashSet(KeyFn key, EqualFn equal, size_t bucket_hint)
    : m_key(key), m_equal(equal), m_buckets(AllocateBuckets(bucket_hint)),
      m_bucket_count(m_buckets ? bucket_hint : 0), m_entries(nullptr), m_capacity(0), m_size(0)
{
}

KcPlNodeHashSet::~KcPlNodeHashSet()
{
    for (size_t i = 0; i < m_size; ++i)
        m_entries[i].node->Unref();
    if (m_entries)
        KcUMemory::Dealloc(m_entries, m_capacity * sizeof(Entry), alignof(Entry));
    if (m_buckets)
        KcUMemory::Dealloc(m_buckets, m_bucket_count * sizeof(uint32_t), alignof(uint32_t));
}

uint32_t* KcPlNodeHashSet::AllocateBuckets(size_t count)
{
    if (count == 0 || count > kNone / 2)
        return nullptr;
    void* block = KcUMemory::Alloc(count * sizeof(uint32_t), alignof(uint32_t));
    if (!block)
        return nullptr;
    uint32_t* buckets = static_cast<uint32_t*>(block);
    for (size_t i = 0; i < count; ++i)
        buckets[i] = kNone;
    return buckets;
}

// Room for one more entry; the array doubles, so adding stays amortised constant.
bool KcPlNodeHashSet::ReserveEntry()
{
    if (m_size < m_capacity)
        return true;
    const size_t capacity = m_capacity < 16 ? 16 : m_capacity * 2;
    if (capacity >= kNone || capacity > static_cast<size_t>(-1) / sizeof(Entry))
        return false;
    void* block = KcUMemory::Alloc(capacity * sizeof(Entry), alignof(Entry));
    if (!block)
        return false;
    Entry* entries = static_cast<Entry*>(block);
    for (size_t i = 0; i < m_size; ++i)
        entries[i] = m_entries[i];
    if (m_entries)
        KcUMemory::Dealloc(m_entries, m_capacity * sizeof(Entry), alignof(Entry));
    m_entries = entries;
    m_capacity = capacity;
    return true;
}

void KcPlNodeHashSet::GrowIfCrowded()
{
    if (m_size < m_bucket_count)
        return;
    const size_t count = m_bucket_count * 2;
    uint32_t* buckets = AllocateBuckets(count);
    if (!buckets)
        return; // longer chains, still correct
    // Relinked in the order of addition, each entry to the front of its new chain.
    for (size_t i = 0; i < m_size; ++i) {
        uint32_t& head = buckets[m_entries[i].key % static_cast<uint32_t>(count)];
        m_entries[i].next = head;
        head = static_cast<uint32_t>(i);
    }
    KcUMemory::Dealloc(m_buckets, m_bucket_count * sizeof(uint32_t), alignof(uint32_t));
    m_buckets = buckets;
    m_bucket_count = count;
}

KcOglNode* KcPlNodeHashSet::FindOrAdd(KcOglNode* node, bool* refused)
{
    if (!m_buckets) {
        if (refused)
            *refused = true;
        return nullptr;
    }
    const uint32_t key = m_key(node);
    const uint32_t bucket = key % static_cast<uint32_t>(m_bucket_count);
    for (uint32_t i = m_buckets[bucket]; i != kNone; i = m_entries[i].next) {
        const Entry& e = m_entries[i];
        if (e.key == key && m_equal(e.node, node))
            return e.node;
    }
    if (!ReserveEntry()) {
        if (refused)
            *refused = true;
        return nullptr;
    }
    GrowIfCrowded();
    uint32_t& head = m_buckets[key % static_cast<uint32_t>(m_bucket_count)];
    node->Ref();
    m_entries[m_size] = Entry{node, key, head};
    head = static_cast<uint32_t>(m_size);
    ++m_size;
    return nullptr;
}

KcPlCacheManager::KcPlCacheManager()
    : m_brushes(&SolidBrushKey, &SolidBrushEqual, kBucketHint),
      m_strokes(&StrokeKey, &StrokeEqual, kBucketHint),
      m_transforms(&TransformKey, &TransformEqual, kBucketHint)
{
}

void* KcPlCacheManager::operator new(size_t size) noexcept { return KcUMemory::Alloc(size, 1); }

void KcPlCacheManager::operator delete(void* block) noexcept
{
    KcUMemory::Dealloc(block, sizeof(KcPlCacheManager), 1);
}

KcPlThreadCache::~KcPlThreadCache() { KcPlCacheManager::Discard(); }

KcPlCacheManager* KcPlCacheManager::Get()
{
    if (!t_cache.manager)
        t_cache.manager = new KcPlCacheManager();
    return t_cache.manager;
}

void KcPlCacheManager::Discard()
{
    // Forgotten first: nothing the release does can find the manager half gone.
    KcPlCacheManager* manager = t_cache.manager;
    t_cache.manager = nullptr;
    delete manager;
}

bool KcPlCacheManager::Exists() { return t_cache.manager != nullptr; }

KcPlPathFigureStyle* KcPlCacheManager::FindOrAddFigureStyle(KcPlPathFigureStyle* style,
                                                             bool* refused)
{
    if (!style)
        return nullptr;
    for (int i = 0; i < m_figure_styles.Size(); ++i)
        if (*m_figure_styles[i] == *style)
            return m_figure_styles[i];
    if (!m_figure_styles.PushBack(style) && refused)
        *refused = true;
    return nullptr;
}

KcPlBrush* KcPlCacheManager::FindOrAddBrush(KcPlBrush* brush, bool* refused)
{
    if (!brush || brush->GetBrushType() != KcPlBrush::SOLID_COLOR_BRUSH)
        return nullptr;
    return static_cast<KcPlBrush*>(m_brushes.FindOrAdd(brush, refused));
}

KcPlStroke* KcPlCacheManager::FindOrAddStroke(KcPlStroke* stroke, bool* refused)
{
    if (!stroke)
        return nullptr;
    return static_cast<KcPlStroke*>(m_strokes.FindOrAdd(stroke, refused));
}

KcPlTransform* KcPlCacheManager::FindOrAddTransform(KcPlTransform* transform, bool* refused)
{
    if (!transform)
        return nullptr;
    return static_cast<KcPlTransform*>(m_transforms.FindOrAdd(transform, refused));
}
