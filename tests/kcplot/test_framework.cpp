#include "KcPlNodeConventions.h"
#include <string>
#include <type_traits>
#include "kcogl/KcOglImage.h"
#include "KcPlTestUtil.h"

namespace {

struct ClassRow {
    const char* name;
    const char* parent;
    bool creatable;
    int (*class_type)();
    int (*is_initialised)();
};

#define KCPL_ROW(Class, name, parent, creatable) \
    {name, parent, creatable, &Class::GetClassType, &Class::IsInitialised}

// The forty registered classes: registered name, registered parent, whether readers can make
// them. A polyline-triangle list derives from the point segments but hangs from the segment.
const ClassRow kRegisteredClasses[] = {
    KCPL_ROW(KcPlSegment, "KcPlSegment", "KcOglNode", false),
    KCPL_ROW(KcPlSegmentOfPoints, "KcPlSegmentOfPoints", "KcPlSegment", false),
    KCPL_ROW(KcPlPointListSegment, "KcPlPointListSegment", "KcPlSegmentOfPoints", true),
    KCPL_ROW(KcPlPolyLineSegment, "KcPlPolyLineSegment", "KcPlSegmentOfPoints", true),
    KCPL_ROW(KcPlPolyBezierSegment, "KcPlPolyBezierSegment", "KcPlSegmentOfPoints", true),
    KCPL_ROW(KcPlPolyQuadraticBezierSegment, "KcPlPolyQuadraticBezierSegment", "KcPlSegmentOfPoints", true),
    KCPL_ROW(KcPlPolyTriangle, "KcPlPolyTriangle", "KcPlSegment", true),
    KCPL_ROW(KcPlArcSegment, "KcPlArcSegment", "KcPlSegment", true),
    KCPL_ROW(KcPlCircleSegment, "KcPlCircleSegment", "KcPlSegment", true),
    KCPL_ROW(KcPlEllipseSegment, "KcPlEllipseSegment", "KcPlSegment", true),
    KCPL_ROW(KcPlPathFigure, "KcPlPathFigure", "KcOglNode", true),
    KCPL_ROW(KcPlPathFigureStyle, "KcPlPathFigureStyle", "KcOglNode", true),
    KCPL_ROW(KcPlPathStreamStyle, "KcPlPathStreamStyle", "KcOglNode", true),
    KCPL_ROW(KcPlStroke, "KcPlStroke", "KcOglNode", true),
    KCPL_ROW(KcPlBrush, "KcPlBrush", "KcOglNode", false),
    KCPL_ROW(KcPlSolidColorBrush, "KcPlSolidColorBrush", "KcPlBrush", true),
    KCPL_ROW(KcPlVertexColorBrush, "KcPlVertexColorBrush", "KcPlBrush", true),
    KCPL_ROW(KcPlLinearGradientBrush, "KcPlLinearGradientBrush", "KcPlBrush", true),
    KCPL_ROW(KcPlRadialGradientBrush, "KcPlRadialGradientBrush", "KcPlBrush", true),
    KCPL_ROW(KcPlImageBrush, "KcPlImageBrush", "KcPlBrush", true),
    KCPL_ROW(KcPlHatchBrush, "KcPlHatchBrush", "KcPlBrush", true),
    KCPL_ROW(KcPlHatchBrush::KcPlHatchPattern, "KcPlHatchPattern", "KcOglNode", true),
    KCPL_ROW(KcPlGeometryBrush, "KcPlGeometryBrush", "KcPlBrush", true),
    KCPL_ROW(KcPlPathStyle, "KcPlPathStyle", "KcOglNode", true),
    KCPL_ROW(KcPlCanvasStyle, "KcPlCanvasStyle", "KcOglNode", true),
    KCPL_ROW(KcPlViewportStyle, "KcPlViewportStyle", "KcOglNode", true),
    KCPL_ROW(KcPlPaperStyle, "KcPlPaperStyle", "KcOglNode", true),
    KCPL_ROW(KcPlResource, "KcPlResource", "KcOglNode", true),
    KCPL_ROW(KcPlAppearance, "KcPlAppearance", "KcOglNode", false),
    KCPL_ROW(KcPlPathFigureAppearance, "KcPlPathFigureAppearance", "KcPlAppearance", true),
    KCPL_ROW(KcPlTextAppearance, "KcPlTextAppearance", "KcPlAppearance", true),
    KCPL_ROW(KcPlTextStyle, "KcPlTextStyle", "KcOglNode", true),
    KCPL_ROW(KcPlFontStyle, "KcPlFontStyle", "KcOglNode", true),
    KCPL_ROW(KcPlTextLine, "KcPlTextLine", "KcOglNode", true),
    KCPL_ROW(KcPlEmbeddedFont, "KcPlEmbeddedFont", "KcOglNode", true),
    KCPL_ROW(KcPlTransform, "KcPlTransform", "KcOglNode", true),
    KCPL_ROW(KcPlCoreShape, "KcPlCoreShape", "KcOglNode", true),
    KCPL_ROW(KcPlCoreShapeRepresentation, "KcPlCoreShapeRepresentation", "KcOglGeometry", false),
    KCPL_ROW(KcPlCoreShapePathFigure, "KcPlCoreShapePathFigure", "KcPlCoreShapeRepresentation", true),
    KCPL_ROW(KcPlCoreShapeText, "KcPlCoreShapeText", "KcPlCoreShapeRepresentation", true),
};
#undef KCPL_ROW
static_assert(sizeof(kRegisteredClasses) / sizeof(kRegisteredClasses[0]) == 40,
              "every registered class has a row");

void ExpectAllRegistered(bool registered)
{
    for (const ClassRow& row : kRegisteredClasses) {
        SCOPED_TRACE(row.name);
        if (registered) {
            EXPECT_NE(row.class_type(), 0);
            EXPECT_TRUE(KcOglNode::IsTypeValid(row.class_type()));
            EXPECT_TRUE(row.is_initialised());
            EXPECT_EQ(KcOglNode::FindType(row.name), row.class_type());
            EXPECT_STREQ(KcOglNode::GetTypeName(KcOglNode::GetParentType(row.class_type())),
                         row.parent);
            EXPECT_EQ(KcOglNode::GetCreateFunction(row.class_type()) != nullptr, row.creatable);
        } else {
            EXPECT_EQ(row.class_type(), 0);
            EXPECT_EQ(KcOglNode::FindType(row.name), 0);
        }
    }
}

} // namespace

TEST(KcPlDBTest, NestedStartAndEndActOnlyAtTheOutermostPair)
{
    const size_t live = KcUMemory::GetLiveBlocks();
    ExpectAllRegistered(false);
    EXPECT_FALSE(KcPlDB::IsInitialised());
    KcPlDB::Initialise();
    KcPlDB::Initialise();
    KcPlDB::Terminate();
    EXPECT_TRUE(KcPlDB::IsInitialised());
    ExpectAllRegistered(true);
    KcPlDB::Terminate();
    EXPECT_FALSE(KcPlDB::IsInitialised());
    ExpectAllRegistered(false);
    EXPECT_FALSE(KcOglNode::IsInitialised());
    // An unmatched end does nothing.
    KcPlDB::Terminate();
    EXPECT_FALSE(KcPlDB::IsInitialised());
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), live);
}

TEST(KcPlDBTest, RegistrationsAreCountedPerClass)
{
    KcPlDB::Initialise();
    // Both concrete brushes registered the abstract base once more each.
    EXPECT_GE(KcOglNode::GetRegistrationCount(KcPlBrush::GetClassType()), 2);
    KcPlSolidColorBrush::Initialise();
    const int brush_type = KcPlBrush::GetClassType();
    KcPlDB::Terminate();
    // The extra registration keeps both types valid after the library ended.
    EXPECT_TRUE(KcOglNode::IsTypeValid(KcPlSolidColorBrush::GetClassType()));
    EXPECT_EQ(KcPlBrush::GetClassType(), brush_type);
    KcPlSolidColorBrush::Terminate();
    EXPECT_EQ(KcPlSolidColorBrush::GetClassType(), 0);
    EXPECT_EQ(KcPlBrush::GetClassType(), 0);
}

TEST(KcPlDBTest, BrushBaseIsInitialisedByTheFirstBrushRegistration)
{
    EXPECT_FALSE(KcPlBrush::IsInitialised());
    KcPlVertexColorBrush::Initialise();
    EXPECT_TRUE(KcPlBrush::IsInitialised());
    EXPECT_TRUE(KcOglNode::IsSubType(KcPlVertexColorBrush::GetClassType(),
                                     KcPlBrush::GetClassType()));
    EXPECT_FALSE(KcOglNode::IsSubType(KcPlBrush::GetClassType(),
                                      KcPlVertexColorBrush::GetClassType()));
    EXPECT_EQ(KcOglNode::GetParentType(KcPlBrush::GetClassType()), KcOglNode::GetClassType());
    KcPlVertexColorBrush::Terminate();
    EXPECT_FALSE(KcPlBrush::IsInitialised());
}

using KcPlRefPtrTest = KcPlTest;

TEST_F(KcPlRefPtrTest, AutoRefPtrReleaseHandsOverAndClearGivesBack)
{
    KcPlSolidColorBrush* brush = new KcPlSolidColorBrush();
    KcUAutoRefPtr<KcPlBrush> holder(brush);
    EXPECT_EQ(brush->GetRefCount(), 1);
    {
        KcUAutoRefPtr<KcPlBrush> copy(holder);
        EXPECT_EQ(brush->GetRefCount(), 2);
        copy = copy.GetPtr(); // assigning the held pointer is harmless
        EXPECT_EQ(brush->GetRefCount(), 2);
    }
    KcPlBrush* released = holder.Release();
    EXPECT_TRUE(holder.IsNull());
    EXPECT_EQ(released->GetRefCount(), 1);
    holder = released;
    EXPECT_EQ(brush->GetRefCount(), 2);
    released->Unref();
    holder.Clear();
    EXPECT_TRUE(holder.IsNull());
}

TEST_F(KcPlRefPtrTest, VectorCopyReferencesEachNodeOnce)
{
    KcUAutoRefPtr<KcPlBrush> a(new KcPlSolidColorBrush()), b(new KcPlSolidColorBrush()),
        c(new KcPlVertexColorBrush());
    KcURefPtrVector<KcPlBrush> nodes;
    nodes.PushBack(a.GetPtr());
    nodes.PushBack(nullptr);
    nodes.PushBack(b.GetPtr());
    nodes.PushBack(c.GetPtr());
    EXPECT_EQ(a->GetRefCount(), 2);
    {
        KcURefPtrVector<KcPlBrush> copy(nodes);
        ASSERT_EQ(copy.Size(), 4);
        EXPECT_EQ(copy[1], nullptr);
        for (const KcUAutoRefPtr<KcPlBrush>* p : {&a, &b, &c})
            EXPECT_EQ((*p)->GetRefCount(), 3);
    }
    EXPECT_EQ(b->GetRefCount(), 2);

    nodes.Erase(2, 2);
    EXPECT_EQ(nodes.Size(), 4);
    nodes.Erase(1, 3); // the null and b
    EXPECT_EQ(nodes.Size(), 2);
    EXPECT_EQ(b->GetRefCount(), 1);
    EXPECT_EQ(nodes.Find(c.GetPtr()), 1);

    nodes.Replace(1, c.GetPtr()); // by itself: unchanged
    EXPECT_EQ(c->GetRefCount(), 2);
    nodes.Replace(1, b.GetPtr());
    EXPECT_EQ(c->GetRefCount(), 1);
    EXPECT_EQ(b->GetRefCount(), 2);

    nodes.Insert(0, c.GetPtr());
    EXPECT_EQ(nodes.Front(), c.GetPtr());
    nodes.PopBack();
    EXPECT_EQ(b->GetRefCount(), 1);

    KcURefPtrVector<KcPlBrush> other;
    other.PushBack(b.GetPtr());
    other = nodes;
    EXPECT_EQ(b->GetRefCount(), 1);
    EXPECT_EQ(c->GetRefCount(), 3);
    nodes.Clear();
    other.Clear();
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(c->GetRefCount(), 1);
}

TEST_F(KcPlRefPtrTest, LastReleaseDestroysTheNode)
{
    const size_t before = KcUMemory::GetLiveBlocks();
    KcPlSolidColorBrush* brush = new KcPlSolidColorBrush();
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), before + 1);
    EXPECT_EQ(brush->GetRefCount(), 0);
    brush->Ref();
    brush->Unref();
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), before);
    EXPECT_EQ(KcUMemory::GetSizeMismatchCount(), 0u);
}

using KcPlConventionsTest = KcPlTest;

TEST_F(KcPlConventionsTest, NodeVectorReadStopsAtTheFirstError)
{
    KcURefPtrVector<KcPlBrush> written;
    for (int i = 0; i < 5; ++i) {
        KcPlSolidColorBrush* brush = new KcPlSolidColorBrush();
        brush->SetColor(static_cast<unsigned char>(i), 0, 0, 255);
        written.PushBack(brush);
    }
    KcUWriteStream out;
    KcPlWriteNodeVector(&out, &written);
    // Where the third record starts: the same count and two records written alone.
    KcUWriteStream two;
    two.WriteInt32(5);
    KcOglNode::Write(&two, written[0]);
    KcOglNode::Write(&two, written[1]);
    KcUReadStream in(out.GetData(), two.GetSize() + 3);
    KcURefPtrVector<KcPlBrush> read;
    KcPlReadNodeVector(&in, read);
    EXPECT_TRUE(in.IsError());
    ASSERT_EQ(read.Size(), 2);
    ASSERT_NE(read[1], nullptr);
    EXPECT_TRUE(read[1]->Equals(written[1]));
}

TEST_F(KcPlConventionsTest, NodeVectorCountBeyondTheDataReadsNothing)
{
    KcUWriteStream out;
    out.WriteInt32(0x7FFFFFFF);
    KcUReadStream in(out.GetData(), out.GetSize());
    KcURefPtrVector<KcPlBrush> read;
    KcPlReadNodeVector(&in, read);
    EXPECT_TRUE(in.IsError());
    EXPECT_EQ(read.Size(), 0);
    EXPECT_EQ(read.Capacity(), 0);
}

TEST_F(KcPlConventionsTest, ChildEqualityByIdentityThenContent)
{
    KcUAutoRefPtr<KcPlSolidColorBrush> red(new KcPlSolidColorBrush()),
        red_too(new KcPlSolidColorBrush()), blue(new KcPlSolidColorBrush());
    red->SetColor(255, 0, 0, 255);
    red_too->SetColor(255, 0, 0, 255);
    blue->SetColor(0, 0, 255, 255);
    const KcPlSolidColorBrush* none = nullptr;
    EXPECT_TRUE(KcPlChildEquals(none, none));
    EXPECT_FALSE(KcPlChildEquals(red.GetPtr(), none));
    EXPECT_FALSE(KcPlChildEquals(none, red.GetPtr()));
    EXPECT_TRUE(KcPlChildEquals(red.GetPtr(), red_too.GetPtr()));
    EXPECT_FALSE(KcPlChildEquals(red.GetPtr(), blue.GetPtr()));

    KcURefPtrVector<KcPlSolidColorBrush> empty, one, one_too;
    one.PushBack(red.GetPtr());
    one_too.PushBack(red_too.GetPtr());
    EXPECT_TRUE(KcPlNodeVectorEquals<KcPlSolidColorBrush>(nullptr, &empty));
    EXPECT_FALSE(KcPlNodeVectorEquals<KcPlSolidColorBrush>(nullptr, &one));
    EXPECT_TRUE(KcPlNodeVectorEquals(&one, &one_too));
}

TEST_F(KcPlConventionsTest, SharedChildIsWrittenOnceAndDowncastOnRead)
{
    KcUAutoRefPtr<KcPlSolidColorBrush> brush(new KcPlSolidColorBrush());
    KcUAutoRefPtr<KcPlTransform> transform(new KcPlTransform());
    KcUWriteStream out;
    KcPlWriteSharedChild(&out, brush.GetPtr());
    const size_t after_first = out.GetSize();
    KcPlWriteSharedChild(&out, brush.GetPtr());
    EXPECT_LT(out.GetSize() - after_first, after_first - KCU_STREAM_HEADER_SIZE);
    KcPlWriteSharedChild(&out, transform.GetPtr());

    KcUReadStream in(out.GetData(), out.GetSize());
    KcUAutoRefPtr<KcPlBrush> first, second, wrong_class;
    KcPlReadSharedChild(&in, first);
    KcPlReadSharedChild(&in, second);
    KcPlReadSharedChild(&in, wrong_class);
    EXPECT_FALSE(in.IsError());
    ASSERT_TRUE(first.IsNonNull());
    EXPECT_EQ(first.GetPtr(), second.GetPtr());
    EXPECT_TRUE(first->Equals(brush.GetPtr()));
    EXPECT_TRUE(wrong_class.IsNull());
}

TEST_F(KcPlConventionsTest, ReaderExpectingAnotherClassGetsNullAndGoesOn)
{
    KcUAutoRefPtr<KcPlTransform> transform(new KcPlTransform());
    KcUAutoRefPtr<KcPlSolidColorBrush> brush(new KcPlSolidColorBrush());
    brush->SetColor(1, 2, 3, 4);
    KcUWriteStream out;
    KcPlWriteChild(&out, transform.GetPtr());
    KcPlWriteChild(&out, brush.GetPtr());
    KcUReadStream in(out.GetData(), out.GetSize());
    KcUAutoRefPtr<KcPlBrush> field(new KcPlVertexColorBrush());
    KcPlReadChild(&in, field);
    EXPECT_TRUE(field.IsNull());
    KcPlReadChild(&in, field);
    ASSERT_TRUE(field.IsNonNull());
    EXPECT_TRUE(field->Equals(brush.GetPtr()));
}

// The allocation family (KcPlNode.h) of every kind of class that carries it: the stream
// entries and the plot stream, the geometry stream, the font registry, the renderer and its
// statistic, and node classes of each root.
namespace {

// A renderer of the host's, larger than its base: the base's family serves it.
class AllocRender : public KcPlRender {
public:
    bool BeginFrame(KcOglOGSContext*) override { return true; }
    void RenderGeometry(KcOglGeometry*) override {}
    void EndFrame() override {}
    KcPlRenderCanvas* GetCanvas() override { return nullptr; }
    double m_payload[4] = {};
};

// The size a new-expression passes, and the plain delete that goes with it.
template <class T>
struct AllocClass {
    static constexpr size_t kSize = sizeof(T);
    static void Free(void* block) { T::operator delete(block); }
};
template <>
struct AllocClass<KcPlRender> {
    static constexpr size_t kSize = sizeof(AllocRender);
    static void Free(void* block) { KcPlRender::operator delete(block, kSize); }
};

// Arenas of 8-byte blocks hold none of these classes.
constexpr size_t kSmallBlock = 8;

template <class T>
class KcPlAllocationFamilyTest : public KcPlTest {
protected:
    // Plain, then the three arenas.
    template <class Arena>
    void ExpectArenaServesOnlyBlocksThatHoldTheClass()
    {
        const size_t size = AllocClass<T>::kSize;
        static_assert(AllocClass<T>::kSize > kSmallBlock, "the small arena must be too small");
        const size_t blocks = KcUMemory::GetLiveBlocks();
        {
            Arena small(kSmallBlock);
            Arena one_short(size - 1);
            for (Arena* arena : {&small, &one_short}) {
                SCOPED_TRACE(arena->GetBlockSize());
                void* refused = T::operator new(size, arena);
                EXPECT_EQ(refused, nullptr) << "an object of " << size
                                            << " bytes was given a smaller block";
                if (refused)
                    T::operator delete(refused, arena);
                EXPECT_EQ(arena->GetBlocksOut(), 0u);
            }

            Arena fitting(size);
            void* block = T::operator new(size, &fitting);
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(fitting.GetBlocksOut(), 1u);
            // The arena's blocks are KcUMemory's.
            EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks + 1);
            T::operator delete(block, &fitting);
            EXPECT_EQ(fitting.GetBlocksOut(), 0u);
            // A freed block serves the next object.
            void* again = T::operator new(size, &fitting);
            EXPECT_EQ(again, block);
            T::operator delete(again, &fitting);
            EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks + 1);
        }
        // The arena gives its free blocks back when it goes.
        EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks);
    }
};

#define KCPL_ALLOC_CLASSES(X)                                                               \
    X(KcPlStreamEntry) X(KcPlStreamEntryContainer) X(KcPlViewport) X(KcPlCanvas) X(KcPlPath)  \
    X(KcPlText) X(KcPlStream) X(KcPlGeometryStream) X(KcPlEmbeddedFontImp)                  \
    X(KcPlotGeomStatistic) X(KcPlRender) X(KcPlSolidColorBrush) X(KcPlPathFigure)           \
    X(KcPlCoreShapeText)
#define KCPL_ALLOC_TYPE(Class) , Class
#define KCPL_ALLOC_NAME(Class)                                                              \
    if (std::is_same<T, Class>::value)                                                      \
        return #Class;
// ::testing::Types<KcPlStreamEntry, ...> without a leading comma.
template <class First, class... Rest>
using AllocTypesOf = ::testing::Types<Rest...>;
using AllocatingClasses = AllocTypesOf<void KCPL_ALLOC_CLASSES(KCPL_ALLOC_TYPE)>;
struct AllocClassName {
    template <class T>
    static std::string GetName(int)
    {
        KCPL_ALLOC_CLASSES(KCPL_ALLOC_NAME)
        return "?";
    }
};
#undef KCPL_ALLOC_NAME
#undef KCPL_ALLOC_TYPE
#undef KCPL_ALLOC_CLASSES

} // namespace

TYPED_TEST_SUITE(KcPlAllocationFamilyTest, AllocatingClasses, AllocClassName);

TYPED_TEST(KcPlAllocationFamilyTest, PlainBlocksComeFromMemoryAndGoBackWithTheirSize)
{
    const size_t size = AllocClass<TypeParam>::kSize;
    const size_t blocks = KcUMemory::GetLiveBlocks();
    const size_t bytes = KcUMemory::GetLiveBytes();
    const size_t mismatches = KcUMemory::GetSizeMismatchCount();
    void* block = TypeParam::operator new(size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks + 1);
    EXPECT_EQ(KcUMemory::GetLiveBytes(), bytes + size);
    AllocClass<TypeParam>::Free(block);
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks);
    EXPECT_EQ(KcUMemory::GetLiveBytes(), bytes);
    EXPECT_EQ(KcUMemory::GetSizeMismatchCount(), mismatches);

    KcUMemory::FailNthAllocation(1);
    EXPECT_EQ(TypeParam::operator new(size), nullptr);
    KcUMemory::FailNthAllocation(0);
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks);
}

TYPED_TEST(KcPlAllocationFamilyTest, FastArenaServesOnlyBlocksThatHoldTheClass)
{
    this->template ExpectArenaServesOnlyBlocksThatHoldTheClass<KcUFastArena>();
}

TYPED_TEST(KcPlAllocationFamilyTest, ArenaServesOnlyBlocksThatHoldTheClass)
{
    this->template ExpectArenaServesOnlyBlocksThatHoldTheClass<KcUArena>();
}

TYPED_TEST(KcPlAllocationFamilyTest, RawArenaServesOnlyBlocksThatHoldTheClass)
{
    this->template ExpectArenaServesOnlyBlocksThatHoldTheClass<KcURawArena>();
}

TYPED_TEST(KcPlAllocationFamilyTest, PlacementUsesThePlaceGivenAndFreesNothing)
{
    const size_t size = AllocClass<TypeParam>::kSize;
    void* place = KcUMemory::Alloc(size, 1);
    ASSERT_NE(place, nullptr);
    const size_t blocks = KcUMemory::GetLiveBlocks();
    const uint64_t allocations = KcUMemory::GetAllocationCount();
    EXPECT_EQ(TypeParam::operator new(size, place), place);
    // Through a volatile copy, so that the compiler does not take the call for a release of
    // the block that is used afterwards.
    void* volatile same_place = place;
    TypeParam::operator delete(same_place, same_place);
    EXPECT_EQ(KcUMemory::GetAllocationCount(), allocations);
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks);
    KcUMemory::Dealloc(place, size, 1);
}

// The operators as new-expressions use them: an object is built in a block that holds it, a
// refused block builds nothing, and every block goes back to KcUMemory.
TEST_F(KcPlRefPtrTest, NewExpressionsBuildOnlyInBlocksThatHoldTheObject)
{
    const size_t blocks = KcUMemory::GetLiveBlocks();
    {
        KcURawArena small(kSmallBlock);
        EXPECT_EQ(new (&small) KcPlGeometryStream(true), nullptr);
        EXPECT_EQ(new (&small) KcPlEmbeddedFontImp(), nullptr);
        EXPECT_EQ(new (&small) KcPlSolidColorBrush(), nullptr);
        EXPECT_EQ(small.GetBlocksOut(), 0u);

        KcUArena fitting(sizeof(KcPlGeometryStream));
        KcPlGeometryStream* stream = new (&fitting) KcPlGeometryStream(true);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(fitting.GetBlocksOut(), 1u);
        stream->~KcPlGeometryStream();
        KcPlGeometryStream::operator delete(stream, &fitting);
        EXPECT_EQ(fitting.GetBlocksOut(), 0u);

        void* place = KcUMemory::Alloc(sizeof(KcPlEmbeddedFontImp), 1);
        ASSERT_NE(place, nullptr);
        KcPlEmbeddedFontImp* registry = new (place) KcPlEmbeddedFontImp();
        EXPECT_EQ(static_cast<void*>(registry), place);
        EXPECT_EQ(registry->GetMemoryFontCount(), 0);
        registry->~KcPlEmbeddedFontImp();
        KcUMemory::Dealloc(place, sizeof(KcPlEmbeddedFontImp), 1);
    }
    delete new KcPlGeometryStream();
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks);
}
