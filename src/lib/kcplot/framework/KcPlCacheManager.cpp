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
#include <cstring>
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

// Elements the sets make room for at first; they double when they fill beyond half.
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

// The six values' bits, each multiplied by an odd constant of its own and summed, then mixed:
// keys spread even for families of placements (a grid of translations) whose simpler summaries
// collide. Six independent multiplications instead of a byte-serial checksum keep the key short
// enough that a lookup's cache miss overlaps the work of the next. Equal transforms meet: adding
// 0.0 turns -0.0 into 0.0.
uint32_t AffineKey(const KcLAffine2f& t)
{
    const double values[6] = {t.GetMatrix()[0],      t.GetMatrix()[1],     t.GetMatrix()[2],
                              t.GetMatrix()[3],      t.GetTranslation()[0], t.GetTranslation()[1]};
    static const uint64_t kOdd[6] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full,
                                     0x165667B19E3779F9ull, 0xD6E8FEB86659FD93ull,
                                     0xFF51AFD7ED558CCDull, 0xC4CEB9FE1A85EC53ull};
    uint64_t h = 0;
    for (int i = 0; i < 6; ++i) {
        const double value = values[i] + 0.0;
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        h += (bits ^ (bits >> 29)) * kOdd[i];
    }
    h ^= h >> 32;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
    return static_cast<uint32_t>(h);
}

uint32_t TransformKey(const KcOglNode* node)
{
    return AffineKey(static_cast<const KcPlTransform*>(node)->GetTransform());
}

bool TransformEqual(const KcOglNode* held, const KcOglNode* offered)
{
    return static_cast<const KcPlTransform*>(held)->GetTransform() ==
           static_cast<const KcPlTransform*>(offered)->GetTransform();
}

} // namespace

namespace {

// Nodes a set may hold: a slot's 32-bit index is the position plus one.
constexpr size_t kMaxNodes = size_t(0xFFFFFFFFu) < size_t(-1) / sizeof(void*)
                                 ? size_t(0xFFFFFFFFu)
                                 : size_t(-1) / sizeof(void*);

size_t SlotCountFor(size_t hint)
{
    size_t count = 16;
    while (count < 2 * hint && count < (size_t(1) << 30))
        count *= 2;
    return count;
}

unsigned ShiftFor(size_t count)
{
    unsigned bits = 0;
    while ((size_t(1) << bits) < count)
        ++bits;
    return 32 - bits;
}

} // namespace

KcPlNodeHashSet::KcPlNodeHashSet(KeyFn key, EqualFn equal, size_t bucket_hint)
    : m_key(key), m_equal(equal), m_slots(AllocateSlots(SlotCountFor(bucket_hint))),
      m_slot_count(m_slots ? SlotCountFor(bucket_hint) : 0), m_shift(ShiftFor(m_slot_count)),
      m_nodes(nullptr), m_capacity(0), m_size(0)
{
}

KcPlNodeHashSet::~KcPlNodeHashSet()
{
    for (size_t i = 0; i < m_size; ++i)
        m_nodes[i]->Unref();
    if (m_nodes)
        KcUMemory::Dealloc(m_nodes, m_capacity * sizeof(KcOglNode*), alignof(KcOglNode*));
    if (m_slots)
        KcUMemory::Dealloc(m_slots, m_slot_count * sizeof(Slot), alignof(Slot));
}

KcPlNodeHashSet::Slot* KcPlNodeHashSet::AllocateSlots(size_t count)
{
    if (count == 0 || count > static_cast<size_t>(-1) / sizeof(Slot))
        return nullptr;
    void* block = KcUMemory::Alloc(count * sizeof(Slot), alignof(Slot));
    if (!block)
        return nullptr;
    Slot* slots = static_cast<Slot*>(block);
    for (size_t i = 0; i < count; ++i)
        slots[i] = Slot{0, 0};
    return slots;
}

// Keys of the library's sets are packed colours and checksums; the multiplication spreads
// their low and high bits over the slot index alike.
size_t KcPlNodeHashSet::Home(uint32_t key) const
{
    return static_cast<size_t>(static_cast<uint32_t>(key * 0x9E3779B1u) >> m_shift);
}

// Room for one more node in the list; it doubles, so adding stays amortised constant.
bool KcPlNodeHashSet::ReserveNode()
{
    if (m_size < m_capacity)
        return true;
    size_t capacity = m_capacity < 16 ? 16 : m_capacity * 2;
    // A slot names a node by a 32-bit position; the slots stop growing well before that.
    if (capacity > kMaxNodes)
        capacity = kMaxNodes;
    if (capacity <= m_size || capacity > static_cast<size_t>(-1) / sizeof(KcOglNode*))
        return false;
    void* block = KcUMemory::Alloc(capacity * sizeof(KcOglNode*), alignof(KcOglNode*));
    if (!block)
        return false;
    KcOglNode** nodes = static_cast<KcOglNode**>(block);
    for (size_t i = 0; i < m_size; ++i)
        nodes[i] = m_nodes[i];
    if (m_nodes)
        KcUMemory::Dealloc(m_nodes, m_capacity * sizeof(KcOglNode*), alignof(KcOglNode*));
    m_nodes = nodes;
    m_capacity = capacity;
    return true;
}

// Twice the slots, every node placed again by its stored key: no node is read.
bool KcPlNodeHashSet::Grow()
{
    if (m_slot_count >= (size_t(1) << 31))
        return false;
    const size_t count = m_slot_count * 2;
    Slot* slots = AllocateSlots(count);
    if (!slots)
        return false;
    Slot* old = m_slots;
    const size_t old_count = m_slot_count;
    m_slots = slots;
    m_slot_count = count;
    m_shift = ShiftFor(count);
    // Slots are visited in order without testing which are empty: half of them are, in no
    // pattern a branch predicts. An empty one is written, as the empty value it is, into the
    // first empty slot from where its neighbours go (twice its position, since a key's home
    // doubles with the table), which changes nothing and places every node as before.
    const size_t mask = count - 1;
    for (size_t i = 0; i < old_count; ++i) {
        const Slot slot = old[i];
        const size_t held = size_t(0) - size_t(slot.index != 0); // all ones for a node
        size_t at = (Home(slot.key) & held) | (2 * i & ~held);
        while (m_slots[at].index)
            at = (at + 1) & mask;
        m_slots[at] = slot;
    }
    KcUMemory::Dealloc(old, old_count * sizeof(Slot), alignof(Slot));
    return true;
}

void KcPlNodeHashSet::Prefetch(uint32_t key) const
{
#if defined(__GNUC__) || defined(__clang__)
    if (m_slots)
        __builtin_prefetch(&m_slots[Home(key)]);
#else
    (void)key;
#endif
}

template <class Key, class Equal>
KcOglNode* KcPlNodeHashSet::FindOrAddInline(KcOglNode* node, bool* refused, Key key_of,
                                            Equal equal)
{
    if (!m_slots) {
        if (refused)
            *refused = true;
        return nullptr;
    }
    const uint32_t key = key_of(node);
    const size_t mask = m_slot_count - 1;
    size_t at = Home(key);
    for (; m_slots[at].index; at = (at + 1) & mask) {
        const Slot& s = m_slots[at];
        if (s.key == key) {
            KcOglNode* held = m_nodes[s.index - 1];
            if (equal(held, node))
                return held;
        }
    }
    return Add(node, key, at, refused);
}

KcOglNode* KcPlNodeHashSet::FindOrAdd(KcOglNode* node, bool* refused)
{
    return FindOrAddInline(node, refused, m_key, m_equal);
}

// Kept apart from the lookup, so that the path of a node found stays short.
KcOglNode* KcPlNodeHashSet::Add(KcOglNode* node, uint32_t key, size_t at, bool* refused)
{
    // At most half full after adding; a table that cannot grow fills further but always keeps
    // an empty slot, which ends every probe.
    const size_t count = m_slot_count;
    const bool crowded = 2 * (m_size + 1) > m_slot_count;
    if ((crowded && !Grow() && m_size + 2 > m_slot_count) || !ReserveNode()) {
        if (refused)
            *refused = true;
        return nullptr;
    }
    if (count != m_slot_count) {
        const size_t mask = m_slot_count - 1;
        for (at = Home(key); m_slots[at].index; at = (at + 1) & mask) {
        }
    }
    node->Ref();
    m_nodes[m_size++] = node;
    m_slots[at] = Slot{key, static_cast<uint32_t>(m_size)};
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

void KcPlCacheManager::PrefetchTransform(const KcLAffine2f& transform) const
{
    m_transforms.Prefetch(AffineKey(transform));
}

KcPlTransform* KcPlCacheManager::FindOrAddTransform(KcPlTransform* transform, bool* refused)
{
    if (!transform)
        return nullptr;
    return static_cast<KcPlTransform*>(
        m_transforms.FindOrAddInline(transform, refused, TransformKey, TransformEqual));
}
