#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>
#include "KcPlTestUtil.h"

namespace {

// Counts the live objects, so a test sees when the brush deletes one.
class CountedCache : public KcPlCachedGeometryBrush {
public:
    CountedCache() { ++s_live; }
    ~CountedCache() override { --s_live; }
    static int s_live;
};
int CountedCache::s_live = 0;

KcUAutoRefPtr<KcPlGeometryBrush> NewBrush()
{
    return KcUAutoRefPtr<KcPlGeometryBrush>(new KcPlGeometryBrush());
}

const double kMatrix[9] = {0, 1, 0, -1, 0, 0, 5, 6, 1};

// Every field away from its default.
KcUAutoRefPtr<KcPlGeometryBrush> FullBrush()
{
    KcUAutoRefPtr<KcPlGeometryBrush> brush = NewBrush();
    brush->SetTransform(kMatrix);
    brush->SetOpacityFactor(0.25);
    const double so[2] = {1.5, -2.5}, ss[2] = {3, 4}, dor[2] = {-5, 6.25}, ds[2] = {7, 8.5};
    brush->SetViewSource(so, ss);
    brush->SetViewDestination(dor, ds);
    brush->SetTileMode(static_cast<KtPlotBrushTileMode>(3));
    brush->SetTileOffset(-0.75);
    return brush;
}

std::vector<uint8_t> PayloadOf(const KcUWriteStream& contents)
{
    return std::vector<uint8_t>(contents.GetData() + KCU_STREAM_HEADER_SIZE,
                                contents.GetData() + contents.GetSize());
}

// A record of the class around the given contents, as the first record of its stream.
void WriteRecord(KcUWriteStream* out, const char* name, const KcUWriteStream& contents)
{
    const std::vector<uint8_t> payload = PayloadOf(contents);
    out->WriteNat8(1);
    out->WriteString(name);
    out->WriteNat32(static_cast<uint32_t>(payload.size()));
    out->WriteBytes(payload.data(), payload.size());
}

std::vector<uint8_t> ContentsOf(const KcOglNode* node, const char* name)
{
    KcUWriteStream out;
    KcOglNode::Write(&out, node);
    const size_t head = KCU_STREAM_HEADER_SIZE + 1 + 4 + std::strlen(name) + 4;
    return std::vector<uint8_t>(out.GetData() + head, out.GetData() + out.GetSize());
}

// The brush's fields as FullBrush sets them, without the resource.
void WriteFullFields(KcUWriteStream& out, double opacity = 0.25)
{
    out.WriteBoolean(true);
    for (double v : kMatrix)
        out.WriteFloat(v);
    out.WriteFloat(opacity);
    for (double v : {1.5, -2.5, 3.0, 4.0, -5.0, 6.25, 7.0, 8.5})
        out.WriteFloat(v);
    out.WriteEnum(3);
    out.WriteFloat(-0.75);
}

// A resource with the given snap points, made by reading its record (points come only from a
// stream otherwise).
KcUAutoRefPtr<KcPlResource> ResourceWithPoints(const std::vector<float>& xy)
{
    KcUWriteStream contents;
    contents.WriteFloat(2.5);
    contents.WriteNat32(static_cast<uint32_t>(xy.size() / 2));
    contents.WriteSingleValues(xy.data(), xy.size());
    contents.WriteInt32(0);
    KcUWriteStream out;
    WriteRecord(&out, "KcPlResource", contents);
    KcUReadStream in(out.GetData(), out.GetSize());
    KcUAutoRefPtr<KcPlResource> resource(
        static_cast<KcPlResource*>(KcOglNode::ReadChecked(&in, KcPlResource::GetClassType())));
    EXPECT_TRUE(resource.IsNonNull());
    return resource;
}

} // namespace

class KcPlGeometryBrushTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        CountedCache::s_live = 0;
        KcPlGeometryBrush::Initialise();
    }
    void TearDown() override
    {
        KcPlGeometryBrush::Terminate();
        EXPECT_EQ(CountedCache::s_live, 0) << "a cached geometry brush was not deleted";
        KcPlTest::TearDown();
    }
};

TEST_F(KcPlGeometryBrushTest, ComponentRegistersTheBrushAndTheResource)
{
    const int brush = KcPlGeometryBrush::GetClassType();
    const int resource = KcPlResource::GetClassType();
    EXPECT_EQ(KcOglNode::FindType("KcPlGeometryBrush"), brush);
    EXPECT_EQ(KcOglNode::FindType("KcPlResource"), resource);
    EXPECT_EQ(KcOglNode::GetParentType(brush), KcPlBrush::GetClassType());
    EXPECT_EQ(KcOglNode::GetParentType(resource), KcOglNode::GetClassType());
    EXPECT_NE(KcOglNode::GetCreateFunction(brush), nullptr);
    EXPECT_NE(KcOglNode::GetCreateFunction(resource), nullptr);

    // Nested starts and ends register nothing more, and only the last end unregisters.
    const int brush_count = KcOglNode::GetRegistrationCount(brush);
    const int resource_count = KcOglNode::GetRegistrationCount(resource);
    KcPlGeometryBrush::Initialise();
    EXPECT_EQ(KcOglNode::GetRegistrationCount(brush), brush_count);
    EXPECT_EQ(KcOglNode::GetRegistrationCount(resource), resource_count);
    KcPlGeometryBrush::Terminate();
    EXPECT_TRUE(KcPlGeometryBrush::IsInitialised());
    EXPECT_TRUE(KcOglNode::IsTypeValid(resource));
}

TEST(KcPlGeometryBrushLifecycle, OwnComponentAloneRegistersAndUnregistersAll)
{
    const size_t live = KcUMemory::GetLiveBlocks();
    KcPlGeometryBrush::Initialise();
    EXPECT_TRUE(KcPlGeometryBrush::IsInitialised());
    EXPECT_TRUE(KcPlResource::IsInitialised());
    EXPECT_TRUE(KcPlBrush::IsInitialised());
    EXPECT_NE(KcOglNode::FindType("KcPlBrush"), 0);
    KcPlGeometryBrush::Terminate();
    EXPECT_FALSE(KcPlGeometryBrush::IsInitialised());
    for (const char* name : {"KcPlGeometryBrush", "KcPlResource", "KcPlBrush"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(KcOglNode::FindType(name), 0);
    }
    EXPECT_EQ(KcPlResource::GetClassType(), 0);
    EXPECT_FALSE(KcOglNode::IsInitialised());
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), live);
}

TEST_F(KcPlGeometryBrushTest, DefaultsAndSetterChecks)
{
    KcUAutoRefPtr<KcPlGeometryBrush> brush = NewBrush();
    EXPECT_EQ(brush->GetBrushType(), KcPlBrush::GEOMETRY_BRUSH);
    EXPECT_EQ(brush->GetTransform(), nullptr);
    EXPECT_EQ(brush->GetOpacityFactor(), 1.0);
    for (const double(*pair)[2] :
         {brush->GetViewSourceOrigin(), brush->GetViewSourceSize(),
          brush->GetViewDestinationOrigin(), brush->GetViewDestinationSize()}) {
        EXPECT_EQ((*pair)[0], 0.0);
        EXPECT_EQ((*pair)[1], 0.0);
    }
    EXPECT_EQ(brush->GetTileMode(), KT_PLOT_BRUSH_TILE_MODE_DEFAULT);
    EXPECT_EQ(brush->GetTileOffset(), 0.0);
    EXPECT_EQ(brush->GetGeometryResource(), nullptr);
    EXPECT_EQ(brush->GetCachedGeometryBrush(), nullptr);

    // Opacity factors outside [0, 1] keep the previous value.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct OpacityRow {
        double value;
        double kept;
    };
    const OpacityRow opacities[] = {{0.5, 0.5}, {-0.01, 0.5}, {1.0001, 0.5}, {nan, 0.5},
                                    {0.0, 0.0}, {1.0, 1.0}};
    for (const OpacityRow& row : opacities) {
        brush->SetOpacityFactor(row.value);
        EXPECT_EQ(brush->GetOpacityFactor(), row.kept) << row.value;
    }

    // A view rectangle is taken whole or not at all.
    const double origin[2] = {1, 2}, size[2] = {3, 4};
    brush->SetViewSource(origin, size);
    brush->SetViewDestination(origin, size);
    struct SizeRow {
        double width, height;
    };
    const double other_origin[2] = {9, 9};
    for (const SizeRow& row : {SizeRow{0, 5}, SizeRow{5, 0}, SizeRow{-1, 5}, SizeRow{nan, 5},
                               SizeRow{5, nan}}) {
        SCOPED_TRACE(testing::Message() << row.width << " x " << row.height);
        const double bad[2] = {row.width, row.height};
        brush->SetViewSource(other_origin, bad);
        brush->SetViewDestination(other_origin, bad);
        for (const double(*pair)[2] :
             {brush->GetViewSourceOrigin(), brush->GetViewDestinationOrigin()})
            EXPECT_EQ((*pair)[0], 1.0);
        for (const double(*pair)[2] :
             {brush->GetViewSourceSize(), brush->GetViewDestinationSize()})
            EXPECT_EQ((*pair)[1], 4.0);
    }
    brush->SetViewSource(nullptr, size);
    brush->SetViewDestination(other_origin, nullptr);
    EXPECT_EQ((*brush->GetViewSourceOrigin())[0], 1.0);
    EXPECT_EQ((*brush->GetViewDestinationOrigin())[0], 1.0);

    brush->SetTransform(kMatrix);
    brush->SetTransform(nullptr);
    ASSERT_NE(brush->GetTransform(), nullptr);
    EXPECT_EQ((*brush->GetTransform())[6], 5.0);
}

TEST_F(KcPlGeometryBrushTest, TransparentOnlyBelowFullOpacity)
{
    // The factor read from a stream is not range-checked, so the query sees values the setter
    // would refuse.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double opacity;
        bool transparent;
    };
    const Row rows[] = {{1.0, false}, {0.999999, true}, {0.0, true},
                        {1.5, false}, {-1.0, true},     {nan, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.opacity);
        KcUWriteStream contents;
        WriteFullFields(contents, row.opacity);
        contents.WriteNat8(0);
        KcUWriteStream out;
        WriteRecord(&out, "KcPlGeometryBrush", contents);
        KcUReadStream in(out.GetData(), out.GetSize());
        KcUAutoRefPtr<KcPlBrush> brush(static_cast<KcPlBrush*>(
            KcOglNode::ReadChecked(&in, KcPlGeometryBrush::GetClassType())));
        ASSERT_TRUE(brush.IsNonNull());
        EXPECT_EQ(brush->IsTransparent(), row.transparent);
    }
    // A resource full of transparent drawing does not make the brush transparent.
    KcUAutoRefPtr<KcPlGeometryBrush> brush = NewBrush();
    KcUAutoRefPtr<KcPlResource> resource = ResourceWithPoints({});
    brush->SetGeometryResource(resource.GetPtr());
    EXPECT_FALSE(brush->IsTransparent());
}

TEST_F(KcPlGeometryBrushTest, CachedGeometryBrushIsOwnedAndDeletedWithTheBrush)
{
    KcUAutoRefPtr<KcPlGeometryBrush> brush = NewBrush();
    CountedCache* first = new CountedCache();
    brush->SetCachedGeometryBrush(first);
    EXPECT_EQ(brush->GetCachedGeometryBrush(), first);
    // The one held again: kept, not deleted.
    brush->SetCachedGeometryBrush(first);
    EXPECT_EQ(CountedCache::s_live, 1);
    // Another in its place: the first is deleted.
    CountedCache* second = new CountedCache();
    brush->SetCachedGeometryBrush(second);
    EXPECT_EQ(CountedCache::s_live, 1);
    EXPECT_EQ(brush->GetCachedGeometryBrush(), second);

    // Neither persisted nor compared.
    KcUAutoRefPtr<KcPlGeometryBrush> read = KcPlRoundTrip(brush.GetPtr());
    ASSERT_TRUE(read.IsNonNull());
    EXPECT_EQ(read->GetCachedGeometryBrush(), nullptr);
    EXPECT_TRUE(read->Equals(brush.GetPtr()));
    EXPECT_EQ(CountedCache::s_live, 1);

    // Destroying the brush deletes what it holds.
    brush.Clear();
    EXPECT_EQ(CountedCache::s_live, 0);

    // Null in place of a cache deletes the one held.
    KcUAutoRefPtr<KcPlGeometryBrush> other = NewBrush();
    other->SetCachedGeometryBrush(new CountedCache());
    other->SetCachedGeometryBrush(nullptr);
    EXPECT_EQ(CountedCache::s_live, 0);
    EXPECT_EQ(other->GetCachedGeometryBrush(), nullptr);
}

TEST_F(KcPlGeometryBrushTest, ResourceIsReferencedAndReleased)
{
    KcUAutoRefPtr<KcPlResource> a = ResourceWithPoints({1, 2});
    KcUAutoRefPtr<KcPlResource> b = ResourceWithPoints({3, 4});
    KcUAutoRefPtr<KcPlGeometryBrush> brush = NewBrush();
    brush->SetGeometryResource(a.GetPtr());
    EXPECT_EQ(a->GetRefCount(), 2);
    brush->SetGeometryResource(a.GetPtr());
    EXPECT_EQ(a->GetRefCount(), 2);
    brush->SetGeometryResource(b.GetPtr());
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(b->GetRefCount(), 2);
    EXPECT_EQ(brush->GetGeometryResource(), b.GetPtr());
    brush->SetGeometryResource(nullptr);
    EXPECT_EQ(b->GetRefCount(), 1);
    brush->SetGeometryResource(b.GetPtr());
    brush.Clear();
    EXPECT_EQ(b->GetRefCount(), 1);
}

TEST_F(KcPlGeometryBrushTest, RoundTripsThroughMemoryAndFile)
{
    KcUAutoRefPtr<KcPlGeometryBrush> brush = FullBrush();
    KcUAutoRefPtr<KcPlResource> resource = ResourceWithPoints({1.5f, 2, -3, 4.25f});
    brush->SetGeometryResource(resource.GetPtr());
    const KcUAutoRefPtr<KcPlGeometryBrush> reads[] = {
        KcPlRoundTrip(brush.GetPtr()),
        KcPlRoundTripFile(brush.GetPtr(), "geometry_brush.kcns"),
    };
    for (const KcUAutoRefPtr<KcPlGeometryBrush>& read : reads) {
        ASSERT_TRUE(read.IsNonNull());
        EXPECT_TRUE(read->Equals(brush.GetPtr()));
        ASSERT_NE(read->GetTransform(), nullptr);
        EXPECT_EQ(std::memcmp(*read->GetTransform(), kMatrix, sizeof kMatrix), 0);
        EXPECT_EQ(read->GetOpacityFactor(), 0.25);
        EXPECT_EQ((*read->GetViewSourceOrigin())[1], -2.5);
        EXPECT_EQ((*read->GetViewDestinationSize())[1], 8.5);
        EXPECT_EQ(read->GetTileMode(), 3);
        EXPECT_EQ(read->GetTileOffset(), -0.75);
        // The resource is the brush's own child: a new node, equal in content.
        const KcPlResource* copy = read->GetGeometryResource();
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, resource.GetPtr());
        EXPECT_EQ(copy->GetRefCount(), 1);
        EXPECT_TRUE(copy->Equals(resource.GetPtr()));
        EXPECT_EQ(copy->GetRecenterThreshold(), 2.5);
    }
    // Without a transform and a resource.
    KcUAutoRefPtr<KcPlGeometryBrush> plain = NewBrush();
    KcUAutoRefPtr<KcPlGeometryBrush> read = KcPlRoundTrip(plain.GetPtr());
    ASSERT_TRUE(read.IsNonNull());
    EXPECT_EQ(read->GetTransform(), nullptr);
    EXPECT_EQ(read->GetGeometryResource(), nullptr);
    EXPECT_TRUE(read->Equals(plain.GetPtr()));
}

TEST_F(KcPlGeometryBrushTest, PersistedLayoutByteForByte)
{
    KcUAutoRefPtr<KcPlGeometryBrush> brush = FullBrush();
    KcUAutoRefPtr<KcPlResource> resource = ResourceWithPoints({1, 2});
    brush->SetGeometryResource(resource.GetPtr());

    KcUWriteStream resource_contents;
    resource_contents.WriteFloat(2.5);
    resource_contents.WriteNat32(1);
    const float point[2] = {1, 2};
    resource_contents.WriteSingleValues(point, 2);
    resource_contents.WriteInt32(0);
    EXPECT_EQ(ContentsOf(resource.GetPtr(), "KcPlResource"), PayloadOf(resource_contents));

    KcUWriteStream expected;
    WriteFullFields(expected);
    WriteRecord(&expected, "KcPlResource", resource_contents);
    EXPECT_EQ(ContentsOf(brush.GetPtr(), "KcPlGeometryBrush"), PayloadOf(expected));

    // The defaults: no transform, opacity 1, zeros, and a null resource record.
    KcUWriteStream defaults;
    defaults.WriteBoolean(false);
    defaults.WriteFloat(1.0);
    for (int i = 0; i < 8; ++i)
        defaults.WriteFloat(0.0);
    defaults.WriteEnum(0);
    defaults.WriteFloat(0.0);
    defaults.WriteNat8(0);
    EXPECT_EQ(ContentsOf(NewBrush().GetPtr(), "KcPlGeometryBrush"), PayloadOf(defaults));
}

TEST_F(KcPlGeometryBrushTest, EqualityLeavesOutResourceAndCache)
{
    typedef std::function<void(KcPlGeometryBrush*)> Change;
    struct Row {
        const char* name;
        Change change;
        bool equal;
    };
    const double one[2] = {1, 1};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Row rows[] = {
        {"nothing", [](KcPlGeometryBrush*) {}, true},
        {"another resource",
         [](KcPlGeometryBrush* b) {
             KcUAutoRefPtr<KcPlResource> r = ResourceWithPoints({9, 9});
             b->SetGeometryResource(r.GetPtr());
         },
         true},
        {"a cached geometry brush",
         [](KcPlGeometryBrush* b) { b->SetCachedGeometryBrush(new CountedCache()); }, true},
        {"no transform", [](KcPlGeometryBrush* b) { b->SetTransform(nullptr); }, true},
        {"other transform",
         [](KcPlGeometryBrush* b) {
             double m[9];
             std::memcpy(m, kMatrix, sizeof m);
             m[7] = 6.5;
             b->SetTransform(m);
         },
         false},
        {"other opacity", [](KcPlGeometryBrush* b) { b->SetOpacityFactor(0.5); }, false},
        {"other view source origin",
         [&](KcPlGeometryBrush* b) {
             const double size[2] = {3, 4};
             b->SetViewSource(one, size);
         },
         false},
        {"other view source size",
         [&](KcPlGeometryBrush* b) {
             const double origin[2] = {1.5, -2.5};
             b->SetViewSource(origin, one);
         },
         false},
        {"other view destination origin",
         [&](KcPlGeometryBrush* b) {
             const double size[2] = {7, 8.5};
             b->SetViewDestination(one, size);
         },
         false},
        {"other view destination size",
         [&](KcPlGeometryBrush* b) {
             const double origin[2] = {-5, 6.25};
             b->SetViewDestination(origin, one);
         },
         false},
        {"other tile mode",
         [](KcPlGeometryBrush* b) { b->SetTileMode(KT_PLOT_BRUSH_TILE_MODE_DEFAULT); }, false},
        {"other tile offset", [](KcPlGeometryBrush* b) { b->SetTileOffset(0.75); }, false},
        {"a NaN tile offset", [&](KcPlGeometryBrush* b) { b->SetTileOffset(nan); }, false},
    };
    KcUAutoRefPtr<KcPlGeometryBrush> reference = FullBrush();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KcUAutoRefPtr<KcPlGeometryBrush> other = FullBrush();
        row.change(other.GetPtr());
        EXPECT_EQ(reference->Equals(other.GetPtr()) != 0, row.equal);
        EXPECT_EQ(other->Equals(reference.GetPtr()) != 0, row.equal);
        // By class alone, every geometry brush is the same.
        EXPECT_TRUE(*reference == *other);
    }
    // An absent transform differs from a present one.
    EXPECT_FALSE(NewBrush()->Equals(FullBrush().GetPtr()));
    KcUAutoRefPtr<KcPlGeometryBrush> with_transform = NewBrush();
    with_transform->SetTransform(kMatrix);
    EXPECT_FALSE(NewBrush()->Equals(with_transform.GetPtr()));
}

TEST_F(KcPlGeometryBrushTest, DamagedAndTruncatedRecords)
{
    KcUAutoRefPtr<KcPlGeometryBrush> brush = FullBrush();
    KcUAutoRefPtr<KcPlResource> resource = ResourceWithPoints({1, 2, 3, 4});
    brush->SetGeometryResource(resource.GetPtr());
    KcUWriteStream out;
    KcOglNode::Write(&out, brush.GetPtr());
    const std::vector<uint8_t> bytes = KcPlBytesOf(out);

    // Cut anywhere inside the record: read as null, never a crash, and no block kept.
    const size_t blocks = KcUMemory::GetLiveBlocks();
    for (size_t cut = KCU_STREAM_HEADER_SIZE; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        KcUReadStream in(bytes.data(), cut);
        KcOglNode* node = KcOglNode::ReadChecked(&in, KcPlGeometryBrush::GetClassType());
        EXPECT_EQ(node, nullptr);
        EXPECT_TRUE(in.IsError());
    }
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks);

    // A resource record that is damaged (a snap point count beyond its bytes) or of another
    // class leaves the brush without one; the brush and the record after it are read.
    KcUWriteStream bad_resource;
    bad_resource.WriteFloat(0);
    bad_resource.WriteNat32(0x40000000u);
    struct Row {
        const char* name;
        std::function<void(KcUWriteStream&)> child;
    };
    const Row rows[] = {
        {"damaged resource",
         [&](KcUWriteStream& s) { WriteRecord(&s, "KcPlResource", bad_resource); }},
        {"a brush where the resource belongs",
         [](KcUWriteStream& s) {
             KcUWriteStream color;
             color.WriteNat8(1);
             color.WriteNat8(2);
             color.WriteNat8(3);
             color.WriteNat8(4);
             WriteRecord(&s, "KcPlSolidColorBrush", color);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KcUWriteStream contents;
        WriteFullFields(contents);
        row.child(contents);
        KcUWriteStream stream;
        WriteRecord(&stream, "KcPlGeometryBrush", contents);
        stream.WriteInt32(77);
        KcUReadStream in(stream.GetData(), stream.GetSize());
        KcUAutoRefPtr<KcPlGeometryBrush> read(static_cast<KcPlGeometryBrush*>(
            KcOglNode::ReadChecked(&in, KcPlGeometryBrush::GetClassType())));
        ASSERT_TRUE(read.IsNonNull());
        EXPECT_EQ(read->GetGeometryResource(), nullptr);
        EXPECT_TRUE(read->Equals(FullBrush().GetPtr()));
        EXPECT_FALSE(in.IsError());
        EXPECT_EQ(in.ReadInt32(), 77);
    }
}
