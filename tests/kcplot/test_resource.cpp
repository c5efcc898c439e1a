/*
 * Checks KcPlResource, which collects core shapes, snap points and a recentering threshold from
 * streams and can be written and read back. Helpers build shapes marked by a number and finished
 * streams, and write records by hand, so that a test can compare whole lists and feed the reader
 * damaged input. Data goes from a stream through AddGeometry into the resource, then through the
 * node writer and reader into a second resource. Reference counts and live memory blocks are
 * watched along the way, because the shapes change owner and a failed step must leave nothing
 * behind.
 */
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>
#include "KcPlTestUtil.h"

namespace {

// Compared with the vector's own ==, so order and count matter, and the floats must be equal
// exactly.
typedef std::vector<std::pair<float, float>> Points;

Points PointsOf(const KcOglArray2f& array)
{
    Points points;
    for (size_t i = 0; i < array.GetNum(); ++i)
        points.emplace_back(array.GetX(i), array.GetY(i));
    return points;
}

// A core shape told apart from others by the x translation of its transform.
KcPlCoreShape* NewShape(double tag, bool transparent = false)
{
    // Returned without a reference of its own; the list it is pushed onto takes the first one,
    // which is why the tests expect a count of 1.
    KcPlCoreShape* shape = new KcPlCoreShape();
    KcPlTransform* transform = new KcPlTransform();
    // The seventh value is the x translation that TagOf reads back, so a tag of 5 moves the shape
    // 5 along x and changes nothing else.
    const double m[9] = {1, 0, 0, 0, 1, 0, tag, 0, 1};
    transform->SetTransform(KcLAffine2f::FromNineDoubles(m));
    shape->SetTransform(transform);
    shape->SetTransparency(transparent);
    return shape;
}

// The negative answers are reserved: -1 for a null entry and -2 for a shape without a transform.
// Tags given to NewShape should therefore not be negative.
double TagOf(const KcPlCoreShape* shape)
{
    if (!shape)
        return -1;
    if (!shape->GetTransform())
        return -2;
    return shape->GetTransform()->GetTransform().GetTranslation().x();
}

std::vector<double> TagsOf(const KcURefPtrVector<KcPlCoreShape>& shapes)
{
    std::vector<double> tags;
    for (int i = 0; i < shapes.Size(); ++i)
        tags.push_back(TagOf(shapes.ItemAt(i)));
    return tags;
}

// A finished stream holding the given shapes (its own references), snap points and threshold.
// Released with Unref.
KcPlStream* NewStream(const std::vector<double>& tags, const Points& snaps, double threshold)
{
    KcPlStream* stream = new KcPlStream(0);
    // <skip>
    stream->Ref();
    // Snap points are given between Begin and End. The threshold and the shapes are put in
    // afterwards, straight into the finished stream, so no path has to be converted to get them.
    stream->Begin();
    for (const auto& p : snaps) {
        double xy[2] = {p.first, p.second};
        stream->SnapPoint(xy);
    }
    stream->End();
    stream->RecenterThreshold(threshold);
    for (double tag : tags)
        stream->GetCoreShapes().PushBack(NewShape(tag));
    return stream;
}

// A write stream opens with its own header. It is cut off here, so that the rest can be placed
// inside another record or compared with one.
std::vector<uint8_t> PayloadOf(const KcUWriteStream& contents)
{
    return std::vector<uint8_t>(contents.GetData() + KCU_STREAM_HEADER_SIZE,
                                contents.GetData() + contents.GetSize());
}

void WriteRecord(KcUWriteStream* out, const char* name, const KcUWriteStream& contents)
{
    const std::vector<uint8_t> payload = PayloadOf(contents);
    // The byte 1 says that an object follows; a 0 in its place stands for no object, as in the
    // layout test further down.
    out->WriteNat8(1);
    out->WriteString(name);
    // The length lets a reader step over contents it cannot use and carry on with the next record.
    out->WriteNat32(static_cast<uint32_t>(payload.size()));
    out->WriteBytes(payload.data(), payload.size());
}

std::vector<uint8_t> ContentsOf(const KcOglNode* node, const char* name)
{
    KcUWriteStream out;
    KcOglNode::Write(&out, node);
    // The contents begin after the stream header, the marker byte, the name's 4-byte length, the
    // name and the 4-byte payload length. For "KcPlResource", with 12 characters, that is 1 + 4 +
    // 12 + 4 = 21 bytes after the header.
    const size_t head = KCU_STREAM_HEADER_SIZE + 1 + 4 + std::strlen(name) + 4;
    return std::vector<uint8_t>(out.GetData() + head, out.GetData() + out.GetSize());
}

void WritePoints(KcUWriteStream& out, const Points& points)
{
    // The count is of points, not of floats: two points write 2 and then four values.
    out.WriteNat32(static_cast<uint32_t>(points.size()));
    for (const auto& p : points) {
        const float xy[2] = {p.first, p.second};
        out.WriteSingleValues(xy, 2);
    }
}

// A resource with the given threshold and snap points and no shapes, read from a record made
// by hand (the only other way to give it points is a stream).
KcUAutoRefPtr<KcPlResource> ReadResource(double threshold, const Points& points)
{
    // The order is that of the resource's contents: threshold, snap points, then the number of
    // shapes, here none.
    KcUWriteStream contents;
    contents.WriteFloat(threshold);
    WritePoints(contents, points);
    contents.WriteInt32(0);
    KcUWriteStream out;
    WriteRecord(&out, "KcPlResource", contents);
    KcUReadStream in(out.GetData(), out.GetSize());
    KcUAutoRefPtr<KcPlResource> resource(
        static_cast<KcPlResource*>(KcOglNode::ReadChecked(&in, KcPlResource::GetClassType())));
    EXPECT_TRUE(resource.IsNonNull());
    return resource;
}

// Reaches the reader directly, so that what a damaged list leaves behind can be seen.
class ResourceProbe : public KcPlResource {
public:
    using KcPlResource::ReadContents;

protected:
    ~ResourceProbe() override {}
};
// The using declaration adds no data. A member added to the probe would make it larger than the
// resource and stop the build here.
static_assert(sizeof(ResourceProbe) == sizeof(KcPlResource), "freed with the resource's size");

} // namespace

class KcPlResourceTest : public KcPlTest {
protected:
    // The base fixture comes first and these three build on it; TearDown ends them in the opposite
    // order.
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlStream::Initialise();
        KcPlCoreShape::Initialise();
        KcPlGeometryBrush::Initialise();
    }
    void TearDown() override
    {
        KcPlGeometryBrush::Terminate();
        KcPlCoreShape::Terminate();
        KcPlStream::Terminate();
        KcPlTest::TearDown();
    }
};

TEST_F(KcPlResourceTest, NewResourceIsEmptyWithTheDefaultThreshold)
{
    KcUAutoRefPtr<KcPlResource> resource(new KcPlResource());
    EXPECT_EQ(resource->GetRecenterThreshold(), KcPlResource::DEFAULT_RECENTER_THRESHOLD);
    EXPECT_EQ(KcPlResource::DEFAULT_RECENTER_THRESHOLD, 0.0);
    EXPECT_EQ(resource->GetSnapPoints().GetNum(), 0u);
    EXPECT_TRUE(resource->GetGeometry().Empty());
    // The resource type sits directly under the root node type, with no class between.
    EXPECT_EQ(KcOglNode::GetParentType(KcPlResource::GetClassType()),
              KcOglNode::GetClassType());

    // Written in that state, it writes the default.
    KcUWriteStream expected;
    expected.WriteFloat(0.0);
    expected.WriteNat32(0);
    expected.WriteInt32(0);
    EXPECT_EQ(ContentsOf(resource.GetPtr(), "KcPlResource"), PayloadOf(expected));
}

TEST_F(KcPlResourceTest, AddGeometryMovesTheShapesOutOfTheStream)
{
    KcPlStream* first = NewStream({1, 2}, {{1, 2}, {3, 4}, {5, 6}}, 1.5);
    KcPlStream* second = NewStream({3, 4, 5}, {{-7, 8.25f}}, 0.0);
    // Plain pointers that hold no reference, so the counts below show only the owners under test.
    // They may be used only while a stream or the resource still holds the shapes.
    std::vector<const KcPlCoreShape*> shapes;
    for (KcPlStream* s : {first, second})
        for (int i = 0; i < s->GetCoreShapes().Size(); ++i)
            shapes.push_back(s->GetCoreShapes().ItemAt(i));
    for (const KcPlCoreShape* shape : shapes)
        EXPECT_EQ(shape->GetRefCount(), 1);

    KcUAutoRefPtr<KcPlResource> resource(new KcPlResource());
    resource->AddGeometry(first);
    EXPECT_TRUE(first->GetCoreShapes().Empty());
    EXPECT_EQ(TagsOf(resource->GetGeometry()), (std::vector<double>{1, 2}));
    EXPECT_EQ(resource->GetRecenterThreshold(), 1.5);
    EXPECT_EQ(PointsOf(resource->GetSnapPoints()), (Points{{1, 2}, {3, 4}, {5, 6}}));

    // A second stream's shapes and points follow; its threshold replaces the first's, a zero
    // one included.
    resource->AddGeometry(second);
    EXPECT_TRUE(second->GetCoreShapes().Empty());
    EXPECT_EQ(TagsOf(resource->GetGeometry()), (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(resource->GetRecenterThreshold(), 0.0);
    EXPECT_EQ(PointsOf(resource->GetSnapPoints()),
              (Points{{1, 2}, {3, 4}, {5, 6}, {-7, 8.25f}}));
    // One reference moved from each stream to the resource.
    for (const KcPlCoreShape* shape : shapes)
        EXPECT_EQ(shape->GetRefCount(), 1);

    // A stream taken from again gives no more shapes; a null stream changes nothing.
    resource->AddGeometry(first);
    resource->AddGeometry(nullptr);
    EXPECT_EQ(resource->GetGeometry().Size(), 5);
    // The emptied stream still has its threshold, so adding it again replaces the 0.0 with 1.5.
    // The null stream that follows leaves that value alone.
    EXPECT_EQ(resource->GetRecenterThreshold(), 1.5);

    // The shapes outlive the streams and go with the resource.
    first->Unref();
    second->Unref();
    for (const KcPlCoreShape* shape : shapes)
        EXPECT_EQ(shape->GetRefCount(), 1);
    const size_t blocks = KcUMemory::GetLiveBlocks();
    resource.Clear();
    // The resource held the last reference to each shape, so letting it go must free blocks. The
    // plain pointers above are dead from here on.
    EXPECT_LT(KcUMemory::GetLiveBlocks(), blocks);
}

TEST_F(KcPlResourceTest, StreamedShapesOutliveTheStreamAndRoundTrip)
{
    // Shapes made by conversion: each holds a transform the stream's cache shared and a
    // representation behind a geometry reference.
    KcUAutoRefPtr<KcPlSolidColorBrush> fill(new KcPlSolidColorBrush());
    fill->SetColor(10, 20, 30, 255);
    KcUAutoRefPtr<KcPlPathStyle> style(new KcPlPathStyle());
    style->SetFill(fill.GetPtr());
    KcUAutoRefPtr<KcPlCanvasStyle> canvas(new KcPlCanvasStyle());
    KcPlStream* stream = new KcPlStream(0);
    stream->Ref();
    stream->Begin();
    stream->CanvasBegin(canvas.GetPtr());
    for (int path = 0; path < 2; ++path) {
        stream->PathBegin(style.GetPtr());
        KcPlPathFigureList figures;
        // Only the x of the last point depends on the path: (0, 3) for the first and (1, 3) for
        // the second. That makes the two representations differ, so a change of order can be
        // noticed later.
        const double coords[] = {0, 0, 4, 0, 4, 3, double(path), 3};
        KcPlPathFigure* figure = new KcPlPathFigure();
        // The 8 counts coordinates, which makes four points.
        figure->AddSegment(new KcPlPolyLineSegment(true, coords, 8, nullptr));
        figures.PushBack(figure);
        stream->SetPathFigures(figures);
        stream->PathEnd();
    }
    stream->CanvasEnd();
    double snap[2] = {0.5, 0.25};
    stream->SnapPoint(snap);
    stream->End();
    stream->RecenterThreshold(100.0);
    ASSERT_EQ(stream->GetCoreShapes().Size(), 2);
    // Neither this pointer nor the one to its transform adds a reference, so the counts checked
    // below belong to the stream, the resource and the shapes.
    const KcPlCoreShape* made = stream->GetCoreShapes().ItemAt(0);
    const KcPlTransform* shared = made->GetTransform();
    ASSERT_NE(shared, nullptr);

    KcUAutoRefPtr<KcPlResource> resource(new KcPlResource());
    resource->AddGeometry(stream);
    EXPECT_TRUE(stream->GetCoreShapes().Empty());
    EXPECT_EQ(made->GetRefCount(), 1);
    // Destroying the stream forgets its cache; the shapes keep their transform.
    stream->Unref();
    EXPECT_EQ(resource->GetGeometry().ItemAt(0)->GetTransform(), shared);
    EXPECT_EQ(resource->GetGeometry().ItemAt(1)->GetTransform(), shared);
    // One reference from each of the two shapes. The one the stream's cache held went with the
    // stream; a third would mean that something still keeps it.
    EXPECT_EQ(shared->GetRefCount(), 2);

    KcUAutoRefPtr<KcPlResource> read = KcPlRoundTrip(resource.GetPtr());
    ASSERT_TRUE(read.IsNonNull());
    EXPECT_EQ(read->GetRecenterThreshold(), 100.0);
    EXPECT_EQ(PointsOf(read->GetSnapPoints()), (Points{{0.5f, 0.25f}}));
    ASSERT_EQ(read->GetGeometry().Size(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const KcPlCoreShape* original = resource->GetGeometry().ItemAt(i);
        const KcPlCoreShape* copy = read->GetGeometry().ItemAt(i);
        ASSERT_NE(copy, nullptr);
        ASSERT_NE(copy->GetGeomRef(), nullptr);
        const KcOglNode* a = original->GetGeomRef()->GetGeometry(0);
        const KcOglNode* b = copy->GetGeomRef()->GetGeometry(0);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(a->Equals(b));
        ASSERT_NE(copy->GetTransform(), nullptr);
        // The transform read back is compared by value, since reading makes new objects and the
        // pointers cannot match.
        EXPECT_TRUE(copy->GetTransform()->Equals(shared));
    }
    // The two representations differ (the last point), and stay in their order.
    EXPECT_FALSE(read->GetGeometry().ItemAt(0)->GetGeomRef()->GetGeometry(0)->Equals(
        resource->GetGeometry().ItemAt(1)->GetGeomRef()->GetGeometry(0)));
}

TEST_F(KcPlResourceTest, AddGeometryWithoutMemoryMovesNothing)
{
    // More shapes than the resource's list has room for: the first allocation makes room for
    // the shapes, the second for the points.
    const std::vector<double> tags = {1, 2, 3, 4, 5, 6, 7, 8};
    // With 1 the room for the shapes is refused. With 2 that room has been made and the room for
    // the points is refused, so the shapes must still not have moved.
    for (uint64_t failing : {1, 2}) {
        SCOPED_TRACE(failing);
        KcPlStream* stream = NewStream(tags, {{1, 2}}, 4.0);
        // The resource starts with a threshold, a point and a shape of its own, so that a partial
        // change to any of the three would be seen.
        KcUAutoRefPtr<KcPlResource> resource = ReadResource(9.0, {{5, 6}});
        resource->GetGeometry().PushBack(NewShape(0));
        // Armed only after both objects are built, so the count starts with the allocations
        // AddGeometry makes itself.
        KcUMemory::FailNthAllocation(failing);
        resource->AddGeometry(stream);
        KcUMemory::FailNthAllocation(0);
        EXPECT_EQ(TagsOf(stream->GetCoreShapes()), tags);
        EXPECT_EQ(TagsOf(resource->GetGeometry()), (std::vector<double>{0}));
        EXPECT_EQ(resource->GetRecenterThreshold(), 9.0);
        EXPECT_EQ(PointsOf(resource->GetSnapPoints()), (Points{{5, 6}}));
        for (int i = 0; i < stream->GetCoreShapes().Size(); ++i)
            EXPECT_EQ(stream->GetCoreShapes().ItemAt(i)->GetRefCount(), 1);
        // Once memory is there again, it goes through.
        resource->AddGeometry(stream);
        // The one shape it had and the eight from the stream. The failed attempt added none, or
        // there would be more.
        EXPECT_EQ(resource->GetGeometry().Size(), 9);
        EXPECT_TRUE(stream->GetCoreShapes().Empty());
        EXPECT_EQ(PointsOf(resource->GetSnapPoints()), (Points{{5, 6}, {1, 2}}));
        stream->Unref();
    }
}

TEST_F(KcPlResourceTest, EqualByTheirSnapPointsAlone)
{
    // Float comparison decides the two odd rows: 0 and -0 are equal although their bits differ,
    // and a NaN differs even from itself. A comparison of bytes would get both wrong.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* name;
        Points mine, theirs;
        bool equal;
    };
    const Row rows[] = {
        {"both empty", {}, {}, true},
        {"the same points", {{1, 2}, {3, 4}}, {{1, 2}, {3, 4}}, true},
        {"zeros of either sign", {{0, 1}}, {{-0.0f, 1}}, true},
        {"one point more", {{1, 2}}, {{1, 2}, {3, 4}}, false},
        {"another y", {{1, 2}}, {{1, 2.5f}}, false},
        {"the points in the other order", {{1, 2}, {3, 4}}, {{3, 4}, {1, 2}}, false},
        {"a NaN, equal to nothing", {{nan, 1}}, {{nan, 1}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Thresholds and geometry differ in every row: they take no part.
        KcUAutoRefPtr<KcPlResource> a = ReadResource(1.0, row.mine);
        KcUAutoRefPtr<KcPlResource> b = ReadResource(2.0, row.theirs);
        a->GetGeometry().PushBack(NewShape(1));
        // Asked from both sides, so that the shorter list is compared with the longer one and the
        // other way round.
        EXPECT_EQ(a->Equals(b.GetPtr()) != 0, row.equal);
        EXPECT_EQ(b->Equals(a.GetPtr()) != 0, row.equal);
    }
}

TEST_F(KcPlResourceTest, RoundTripsWithItsShapes)
{
    // No tagged shapes are made here; the three pushed below cover a transparent shape, an opaque
    // one and one without a transform.
    KcPlStream* stream = NewStream({}, {{1.5f, -2}, {3, 4}}, 12.5);
    stream->GetCoreShapes().PushBack(NewShape(1, true));
    stream->GetCoreShapes().PushBack(NewShape(2, false));
    stream->GetCoreShapes().PushBack(new KcPlCoreShape());
    KcUAutoRefPtr<KcPlResource> resource(new KcPlResource());
    resource->AddGeometry(stream);
    stream->Unref();

    const KcUAutoRefPtr<KcPlResource> reads[] = {
        KcPlRoundTrip(resource.GetPtr()),
        KcPlRoundTripFile(resource.GetPtr(), "resource.kcns"),
    };
    for (const KcUAutoRefPtr<KcPlResource>& read : reads) {
        ASSERT_TRUE(read.IsNonNull());
        // Equals looks at the snap points alone, so the threshold and the shapes need the checks
        // of their own that follow.
        EXPECT_TRUE(read->Equals(resource.GetPtr()));
        EXPECT_EQ(read->GetRecenterThreshold(), 12.5);
        EXPECT_EQ(PointsOf(read->GetSnapPoints()), (Points{{1.5f, -2}, {3, 4}}));
        const KcURefPtrVector<KcPlCoreShape>& shapes = read->GetGeometry();
        ASSERT_EQ(shapes.Size(), 3);
        // The -2 shows that the third shape came back as a shape without a transform; a lost one
        // would give -1.
        EXPECT_EQ(TagsOf(shapes), (std::vector<double>{1, 2, -2}));
        EXPECT_TRUE(shapes.ItemAt(0)->GetIsTransparency());
        EXPECT_FALSE(shapes.ItemAt(1)->GetIsTransparency());
        for (int i = 0; i < 3; ++i) {
            // Reading must build new shapes, each held only by the list it was read into.
            EXPECT_NE(shapes.ItemAt(i), resource->GetGeometry().ItemAt(i));
            EXPECT_EQ(shapes.ItemAt(i)->GetRefCount(), 1);
        }
    }
}

TEST_F(KcPlResourceTest, PersistedLayoutByteForByte)
{
    KcPlStream* stream = NewStream({}, {{1, 2}}, -3.0);
    stream->GetCoreShapes().PushBack(new KcPlCoreShape());
    KcUAutoRefPtr<KcPlResource> resource(new KcPlResource());
    resource->AddGeometry(stream);
    stream->Unref();

    KcUWriteStream shape;
    // A fresh shape has three bytes of interest: its flag, then a 0 for each of the two objects it
    // does not have.
    shape.WriteBoolean(false);
    shape.WriteNat8(0); // no transform
    shape.WriteNat8(0); // no representation
    KcUWriteStream expected;
    expected.WriteFloat(-3.0);
    WritePoints(expected, {{1, 2}});
    expected.WriteInt32(1);
    WriteRecord(&expected, "KcPlCoreShape", shape);
    // The shape's record is nested whole, with its marker, name and length, after the shape count.
    // A change in the order or width of a field breaks this comparison and the reading of files
    // already written.
    EXPECT_EQ(ContentsOf(resource.GetPtr(), "KcPlResource"), PayloadOf(expected));
}

TEST_F(KcPlResourceTest, DamagedCountsFailTheRecordBeforeAllocating)
{
    struct Row {
        const char* name;
        uint32_t point_count;
        int32_t shape_count;
    };
    const Row rows[] = {
        {"point count", 0xFFFFFFFFu, 0},
        {"point count one too many", 2, 0},
        {"shape count", 0, 0x7FFFFFFF},
        {"shape count beyond the bytes left", 0, 2},
        {"negative shape count", 0, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KcUWriteStream contents;
        contents.WriteFloat(1);
        contents.WriteNat32(row.point_count);
        // Two points are announced but only one is written. They need 16 bytes, while 8 bytes of
        // floats and the 4 of the shape count are left.
        if (row.point_count == 2) {
            const float xy[2] = {1, 2};
            contents.WriteSingleValues(xy, 2);
        }
        contents.WriteInt32(row.shape_count);
        // Two shapes are announced with a single byte behind them. Each shape takes at least its
        // marker byte, so the count can be refused before the list grows.
        if (row.shape_count == 2)
            contents.WriteNat8(0);

        KcUAutoRefPtr<ResourceProbe> probe(new ResourceProbe());
        KcUReadStream direct(contents.GetData(), contents.GetSize());
        const size_t blocks = KcUMemory::GetLiveBlocks();
        probe->ReadContents(&direct);
        EXPECT_TRUE(direct.IsError());
        EXPECT_EQ(probe->GetSnapPoints().GetNum(), 0u);
        EXPECT_EQ(probe->GetGeometry().Size(), 0);
        // An equal count after the read shows that no storage for the announced entries was kept,
        // even for a count such as 0x7FFFFFFF.
        EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks);

        // As a record: read as null, the stream goes on with the next record.
        KcUWriteStream out;
        WriteRecord(&out, "KcPlResource", contents);
        // A value placed right behind the damaged record. It can be read as 77 only if the reader
        // steps over exactly the record's length.
        out.WriteInt32(77);
        KcUReadStream in(out.GetData(), out.GetSize());
        KcUAutoRefPtr<KcOglNode> damaged(
            KcOglNode::ReadChecked(&in, KcPlResource::GetClassType()));
        EXPECT_TRUE(damaged.IsNull());
        // The error stays inside the record: the direct read above leaves its stream in error,
        // while here the outer stream remains usable.
        EXPECT_FALSE(in.IsError());
        EXPECT_EQ(in.ReadInt32(), 77);
    }
}

TEST_F(KcPlResourceTest, ShapeListStopsAtTheFirstErrorAndHoldsStraysAsNull)
{
    KcUAutoRefPtr<KcPlCoreShape> a(NewShape(1));
    KcUAutoRefPtr<KcPlCoreShape> b(NewShape(2));
    KcUAutoRefPtr<KcPlTransform> stray(new KcPlTransform());
    KcUWriteStream contents;
    contents.WriteFloat(1);
    contents.WriteNat32(0);
    // Four entries follow: a, the stray transform, b, and a once more. Writing a twice gives two
    // full entries, so the expected list ends with a second 1.
    contents.WriteInt32(4);
    KcOglNode::Write(&contents, a.GetPtr());
    KcOglNode::Write(&contents, stray.GetPtr());
    KcOglNode::Write(&contents, b.GetPtr());
    KcOglNode::Write(&contents, a.GetPtr());
    const std::vector<uint8_t> bytes = KcPlBytesOf(contents);

    // The whole list: a record of another class is held as null in its place.
    {
        KcUAutoRefPtr<ResourceProbe> probe(new ResourceProbe());
        KcUReadStream in(bytes.data(), bytes.size());
        probe->ReadContents(&in);
        EXPECT_FALSE(in.IsError());
        EXPECT_EQ(TagsOf(probe->GetGeometry()), (std::vector<double>{1, -1, 2, 1}));
    }
    // Cut inside the last shape: the shapes before it are kept.
    {
        KcUAutoRefPtr<ResourceProbe> probe(new ResourceProbe());
        // Three bytes short, which falls in the fourth record. That entry is not added even as
        // null, so the list has three entries and not four.
        KcUReadStream in(bytes.data(), bytes.size() - 3);
        probe->ReadContents(&in);
        EXPECT_TRUE(in.IsError());
        EXPECT_EQ(TagsOf(probe->GetGeometry()), (std::vector<double>{1, -1, 2}));
    }
}

TEST_F(KcPlResourceTest, TruncatedRecordsReadAsNullWithoutLeaks)
{
    KcPlStream* stream = NewStream({1, 2, 3}, {{1, 2}, {3, 4}}, 5.0);
    KcUAutoRefPtr<KcPlResource> resource(new KcPlResource());
    resource->AddGeometry(stream);
    stream->Unref();
    KcUWriteStream out;
    KcOglNode::Write(&out, resource.GetPtr());
    const std::vector<uint8_t> bytes = KcPlBytesOf(out);

    const size_t blocks = KcUMemory::GetLiveBlocks();
    // Every length is tried, from the bare stream header up to one byte less than the whole, so
    // each field is cut at some point, those of the nested shapes included.
    for (size_t cut = KCU_STREAM_HEADER_SIZE; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        KcUReadStream in(bytes.data(), cut);
        KcOglNode* node = KcOglNode::ReadChecked(&in, KcPlResource::GetClassType());
        EXPECT_EQ(node, nullptr);
        EXPECT_TRUE(in.IsError());
    }
    // Compared once after all the cuts: a shape or point list left behind by any one of them would
    // raise the count.
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks);
}
