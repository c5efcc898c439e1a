#include "kcplot/KcPlCacheManager.h"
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
#include "kcutil/KcUComponent.h"
#include "kcutil/KcUError.h"
#include "kcutil/KcUStream.h"

namespace {
KcUComponent s_cache_manager_component;
const char* const kIdent = "kcplot KcPlCacheManager 1";
} // namespace

KcPlDB& KcPlDB::operator=(const KcPlDB&) { return *this; }

// Every registered class is reached from here, through the components' lists: the core shape's
// registers transforms, appearances (with every style and brush) and representations (with
// text lines, figures and segments).
void KcPlDB::Initialise(RegisterFn, NotifyFn)
{
    if (!s_cache_manager_component.Initialise("KcPlCacheManager", kIdent))
        return;
    KcUError::Initialise();
    KcUStream::Initialise();
    KcUSysRegistry::Initialise();
    KcPlPathStreamStyle::Initialise();
    KcPlStroke::Initialise();
    KcPlCoreShape::Initialise();
    KcPlEmbeddedFont::Initialise();
    KcPlPaperStyle::Initialise();
}

void KcPlDB::Terminate()
{
    if (!s_cache_manager_component.Terminate())
        return;
    KcPlPaperStyle::Terminate();
    KcPlEmbeddedFont::Terminate();
    KcPlCoreShape::Terminate();
    KcPlStroke::Terminate();
    KcPlPathStreamStyle::Terminate();
    KcUSysRegistry::Terminate();
    KcUStream::Terminate();
    KcUError::Terminate();
}

int KcPlDB::IsInitialised() { return s_cache_manager_component.IsInitialised(); }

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
      m_bucket_count(m_buckets ? bucket_hint : 0), m_size(0)
{
}

KcPlNodeHashSet::~KcPlNodeHashSet()
{
    for (size_t b = 0; b < m_bucket_count; ++b) {
        Entry* e = m_buckets[b];
        while (e) {
            Entry* next = e->next;
            e->node->Unref();
            KcUMemory::Dealloc(e, sizeof(Entry), 1);
            e = next;
        }
    }
    if (m_buckets)
        KcUMemory::Dealloc(m_buckets, m_bucket_count * sizeof(Entry*), 1);
}

KcPlNodeHashSet::Entry** KcPlNodeHashSet::AllocateBuckets(size_t count)
{
    void* block = KcUMemory::Alloc(count * sizeof(Entry*), 1);
    if (!block)
        return nullptr;
    Entry** buckets = static_cast<Entry**>(block);
    for (size_t i = 0; i < count; ++i)
        buckets[i] = nullptr;
    return buckets;
}

void KcPlNodeHashSet::GrowIfCrowded()
{
    if (m_size < m_bucket_count)
        return;
    const size_t count = m_bucket_count * 2;
    Entry** buckets = AllocateBuckets(count);
    if (!buckets)
        return; // longer chains, still correct
    for (size_t b = 0; b < m_bucket_count; ++b) {
        Entry* e = m_buckets[b];
        while (e) {
            Entry* next = e->next;
            Entry*& head = buckets[e->key % count];
            e->next = head;
            head = e;
            e = next;
        }
    }
    KcUMemory::Dealloc(m_buckets, m_bucket_count * sizeof(Entry*), 1);
    m_buckets = buckets;
    m_bucket_count = count;
}

KcOglNode* KcPlNodeHashSet::FindOrAdd(KcOglNode* node)
{
    if (!m_buckets)
        return nullptr;
    const uint32_t key = m_key(node);
    for (Entry* e = m_buckets[key % m_bucket_count]; e; e = e->next)
        if (e->key == key && m_equal(e->node, node))
            return e->node;
    void* block = KcUMemory::Alloc(sizeof(Entry), 1);
    if (!block)
        return nullptr;
    GrowIfCrowded();
    Entry* entry = static_cast<Entry*>(block);
    Entry*& head = m_buckets[key % m_bucket_count];
    node->Ref();
    *entry = Entry{node, key, head};
    head = entry;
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

KcPlPathFigureStyle* KcPlCacheManager::FindOrAddFigureStyle(KcPlPathFigureStyle* style)
{
    if (!style)
        return nullptr;
    for (int i = 0; i < m_figure_styles.Size(); ++i)
        if (*m_figure_styles[i] == *style)
            return m_figure_styles[i];
    m_figure_styles.PushBack(style);
    return nullptr;
}

KcPlBrush* KcPlCacheManager::FindOrAddBrush(KcPlBrush* brush)
{
    if (!brush || brush->GetBrushType() != KcPlBrush::SOLID_COLOR_BRUSH)
        return nullptr;
    return static_cast<KcPlBrush*>(m_brushes.FindOrAdd(brush));
}

KcPlStroke* KcPlCacheManager::FindOrAddStroke(KcPlStroke* stroke)
{
    if (!stroke)
        return nullptr;
    return static_cast<KcPlStroke*>(m_strokes.FindOrAdd(stroke));
}

KcPlTransform* KcPlCacheManager::FindOrAddTransform(KcPlTransform* transform)
{
    if (!transform)
        return nullptr;
    return static_cast<KcPlTransform*>(m_transforms.FindOrAdd(transform));
}
