/*
 * Checks the core shape: its defaults, its bounds, the references it takes, what survives writing
 * and reading, and the registration of the node classes it depends on. Small builders make path
 * and text representations with styles attached; a shape receives one through a geometry reference
 * and may have a transform besides. The round trips compare the shape read back with the one
 * written, and one test reads while allocations fail. The component tests at the end do without
 * the fixture, because they have to begin and finish with nothing registered.
 */
#include <functional>
#include "KcPlNodeConventions.h"
#include "KcPlTestUtil.h"
#include "kcplot/KcPlCoreShape.h"
#include "kcplot/KcPlCoreShapeRepresentation.h"

namespace {

class KcPlCoreShapeTest : public KcPlTest {
protected:
    void SetUp() override
    {
        // The component is started on top of the base class and ended before it.
        KcPlTest::SetUp();
        KcPlCoreShape::Initialise();
    }
    void TearDown() override
    {
        KcPlCoreShape::Terminate();
        KcPlTest::TearDown();
    }
};

// The corners run around the rectangle from (x0, y0), and the 8 is the number of doubles for four
// points. The caller has to take the first reference.
KcPlPathFigure* Rectangle(double x0, double y0, double x1, double y1)
{
    const double coords[] = {x0, y0, x1, y0, x1, y1, x0, y1};
    KcPlPathFigure* figure = new KcPlPathFigure();
    figure->AddSegment(new KcPlPolyLineSegment(true, coords, 8, nullptr));
    return figure;
}

// Scales about the origin first and shifts afterwards: with scale 2 and shift (10, -1) the point
// (3,3) goes to (16,5).
KcPlTransform* Transform(double scale, double dx, double dy)
{
    KcPlTransform* transform = new KcPlTransform();
    transform->SetTransform(KcLAffine2f(KcLMatrix2f(scale, 0, 0, scale), KcLVec2f(dx, dy)));
    return transform;
}

// The geometry lands at index 0, which is where RepresentationOf looks for it.
KcOglGeomRef* RefTo(KcOglGeometry* geometry)
{
    KcOglGeomRef* geom_ref = new KcOglGeomRef();
    geom_ref->SetGeometry(geometry);
    return geom_ref;
}

// A path representation of one rectangle, painted with every kind of style an appearance holds.
KcPlCoreShapePathFigure* PathRepresentation()
{
    // There are two rectangles, (0,0) to (2,1) and (1,1) to (3,3). Their common bounds, (0,0) to
    // (3,3), are what the bounds test expects.
    KcPlPathFigureList figures;
    figures.PushBack(Rectangle(0, 0, 2, 1));
    figures.PushBack(Rectangle(1, 1, 3, 3));
    auto* rep = new KcPlCoreShapePathFigure(figures);

    KcPlViewportStyle* viewport = new KcPlViewportStyle();
    // Shifts by (7, 8). The bounds of a core shape must not contain this shift, so it would show
    // up at once if it were applied.
    double world[9] = {1, 0, 0, 0, 1, 0, 7, 8, 1};
    viewport->SetWorldTransform(world);
    KcPlCanvasStyle* canvas = new KcPlCanvasStyle();
    canvas->SetAntiAliasEdges(true);
    KcPlStroke* stroke = new KcPlStroke();
    stroke->SetBrush(new KcPlVertexColorBrush());
    stroke->SetConsistentThickness(0.25);
    KcPlSolidColorBrush* fill = new KcPlSolidColorBrush();
    fill->SetColor(10, 20, 30, 40);
    KcPlPathStyle* style = new KcPlPathStyle();
    style->SetFill(fill);
    style->SetStroke(stroke);
    KcPlPathFigureAppearance* appearance = new KcPlPathFigureAppearance();
    appearance->SetViewportStyle(viewport);
    appearance->SetCanvasStyle(canvas);
    appearance->SetPathStyle(style);
    appearance->SetFillRule(static_cast<KtPlotPathFillRule>(1));
    rep->SetAppearance(appearance);
    return rep;
}

// A text representation of two lines with a text and a font style.
KcPlCoreShapeText* TextRepresentation()
{
    // One line is placed by a single point and the other by four corners, so that a round trip
    // covers both ways of positioning.
    double point[2] = {1, 2};
    double corners[8] = {0, 0, 4, 0, 4, 1, 0, 1};
    KcPlTextLineList lines;
    lines.PushBack(new KcPlTextLine(KcUWideString(u"first"), point, false));
    lines.PushBack(new KcPlTextLine(KcUWideString(u"second"), corners, true));
    auto* rep = new KcPlCoreShapeText(&lines);

    KcPlTextStyle* text_style = new KcPlTextStyle();
    text_style->SetTextEmHeight(2.5);
    text_style->SetRotation(0.5);
    // Doubles y and shifts by (3, 4), so (1,1) goes to (4,6).
    double m[9] = {1, 0, 0, 0, 2, 0, 3, 4, 1};
    text_style->SetTransform(m);
    KcPlSolidColorBrush* fill = new KcPlSolidColorBrush();
    fill->SetColor(1, 2, 3, 4);
    text_style->SetFill(fill);
    KcPlFontStyle* font_style = new KcPlFontStyle();
    font_style->SetTypeface(KcUWideString(u"Serif"));
    font_style->SetPointSize(11);
    KcPlTextAppearance* appearance = new KcPlTextAppearance();
    appearance->SetViewportStyle(new KcPlViewportStyle());
    appearance->SetTextStyle(text_style);
    appearance->SetFontStyle(font_style);
    rep->SetAppearance(appearance);
    return rep;
}

const KcPlCoreShapeRepresentation* RepresentationOf(const KcPlCoreShape* shape)
{
    const KcOglGeomRef* geom_ref = shape->GetGeomRef();
    return geom_ref ? static_cast<const KcPlCoreShapeRepresentation*>(geom_ref->GetGeometry(0))
                    : nullptr;
}

// A host geometry that is not a representation.
class OtherGeometry : public KcOglGeometry {
public:
    OtherGeometry() {}
};

TEST_F(KcPlCoreShapeTest, NewShapeHasDefaultsAndLeavesTheBoxAlone)
{
    KcUAutoRefPtr<KcPlCoreShape> shape(new KcPlCoreShape());
    EXPECT_FALSE(shape->GetIsTransparency());
    EXPECT_EQ(shape->GetDrawOrderNum(), 1);
    EXPECT_EQ(shape->GetTransform(), nullptr);
    EXPECT_EQ(shape->GetGeomRef(), nullptr);
    // Not empty on purpose: a shape without geometry must leave these values as they are, neither
    // clearing nor extending the box.
    KcLBox2f box(1, 2, 3, 4);
    shape->CalcBoundingBox(&box);
    EXPECT_EQ(box, KcLBox2f(1, 2, 3, 4));
    // A null box has to be accepted without effect.
    shape->CalcBoundingBox(nullptr);

    // A geometry reference to something other than a representation gives no bounds either.
    KcOglGeomRef* empty_ref = new KcOglGeomRef();
    // The shape now holds the reference object, so the raw pointer stays usable for adding a
    // geometry further down.
    shape->SetGeomRef(empty_ref);
    shape->CalcBoundingBox(&box);
    EXPECT_EQ(box, KcLBox2f(1, 2, 3, 4));
    // This geometry has no bounds to offer as a representation would, so the shape has to tell the
    // two apart before asking for them.
    OtherGeometry* other = new OtherGeometry();
    empty_ref->SetGeometry(other);
    shape->CalcBoundingBox(&box);
    EXPECT_EQ(box, KcLBox2f(1, 2, 3, 4));
}

TEST_F(KcPlCoreShapeTest, BoundsAreTheRepresentationsMappedByTheTransform)
{
    KcUAutoRefPtr<KcPlCoreShape> shape(new KcPlCoreShape());
    shape->SetGeomRef(RefTo(PathRepresentation()));
    KcLBox2f box;
    shape->CalcBoundingBox(&box);
    // Neither the viewport's shift of (7, 8) nor the stroke thickness of 0.25 enters the bounds;
    // they are those of the bare figures.
    EXPECT_EQ(box, KcLBox2f(0, 0, 3, 3));

    shape->SetTransform(Transform(2, 10, -1));
    // Emptied so that the earlier result cannot hide a wrong one.
    box.MakeEmpty();
    shape->CalcBoundingBox(&box);
    // In x, 0 to 3 becomes 0 to 6 and then 10 to 16; in y it becomes -1 to 5.
    EXPECT_EQ(box, KcLBox2f(10, -1, 16, 5));
}

TEST_F(KcPlCoreShapeTest, SettersHandleReferences)
{
    KcUAutoRefPtr<KcPlTransform> first(Transform(1, 0, 0));
    KcUAutoRefPtr<KcPlTransform> second(Transform(2, 0, 0));
    KcUAutoRefPtr<KcOglGeomRef> geom_ref(new KcOglGeomRef());
    KcUAutoRefPtr<KcPlCoreShape> shape(new KcPlCoreShape());
    // Setting the same object twice must neither drop it nor count it twice: one reference is the
    // test's and one is the shape's.
    shape->SetTransform(first.GetPtr());
    shape->SetTransform(first.GetPtr());
    EXPECT_EQ(first->GetRefCount(), 2);
    shape->SetTransform(second.GetPtr());
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(second->GetRefCount(), 2);
    // Null is a valid value, which releases the transform held so far.
    shape->SetTransform(nullptr);
    EXPECT_EQ(second->GetRefCount(), 1);
    EXPECT_EQ(shape->GetTransform(), nullptr);

    shape->SetGeomRef(geom_ref.GetPtr());
    shape->SetGeomRef(geom_ref.GetPtr());
    EXPECT_EQ(geom_ref->GetRefCount(), 2);
    // This pointer was the shape's only holder, so the shape is destroyed here and must release
    // its geometry reference.
    shape.Clear();
    EXPECT_EQ(geom_ref->GetRefCount(), 1);
}

TEST_F(KcPlCoreShapeTest, RoundTripsKeepEverythingButTheDrawOrder)
{
    struct Case {
        const char* name;
        std::function<KcPlCoreShapeRepresentation*()> representation; // null: no geometry
        bool transparency;
        bool transform;
        int draw_order;
    };
    // The rows cover both kinds of representation, a text without a line list, and a shape with no
    // geometry at all. Draw order numbers such as 5 and 3 differ from the default, so that their
    // loss in reading can be seen.
    const Case cases[] = {
        {"path, transparent, with transform", &PathRepresentation, true, true, 5},
        {"path, opaque, without transform", &PathRepresentation, false, false, 1},
        {"text with transform", &TextRepresentation, false, true, 3},
        {"text line list absent", [] { return new KcPlCoreShapeText(); }, true, false, 1},
        {"no geometry reference", nullptr, true, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcUAutoRefPtr<KcPlCoreShape> shape(new KcPlCoreShape());
        shape->SetTransparency(c.transparency);
        shape->SetDrawOrderNum(c.draw_order);
        if (c.transform)
            shape->SetTransform(Transform(3, -2, 4.5));
        if (c.representation)
            shape->SetGeomRef(RefTo(c.representation()));

        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "memory" : "file");
            KcUAutoRefPtr<KcPlCoreShape> read =
                pass == 0 ? KcPlRoundTrip(shape.GetPtr())
                          : KcPlRoundTripFile(shape.GetPtr(), "core_shape.kcns");
            ASSERT_TRUE(read.IsNonNull());
            EXPECT_EQ(read->GetIsTransparency(), c.transparency);
            // The draw order number is not restored: a shape written with 5 comes back with the
            // default of 1.
            EXPECT_EQ(read->GetDrawOrderNum(), 1);
            ASSERT_EQ(read->GetTransform() != nullptr, c.transform);
            if (c.transform) {
                // The transform read is a new object with equal content, not the one that was
                // written.
                EXPECT_NE(read->GetTransform(), shape->GetTransform());
                EXPECT_TRUE(read->GetTransform()->Equals(shape->GetTransform()));
            }
            const KcPlCoreShapeRepresentation* written = RepresentationOf(shape.GetPtr());
            const KcPlCoreShapeRepresentation* back = RepresentationOf(read.GetPtr());
            // Both are missing or both are there; when both are missing, nothing is left to
            // compare in this pass.
            ASSERT_EQ(back != nullptr, written != nullptr);
            if (!written)
                continue;
            EXPECT_NE(read->GetGeomRef(), shape->GetGeomRef());
            // The new geometry reference is the only holder of the representation read.
            EXPECT_EQ(back->GetRefCount(), 1);
            EXPECT_EQ(back->GetType(), written->GetType());
            EXPECT_TRUE(back->Equals(written));
            EXPECT_EQ(KcPlChildEquals(back->GetAppearance(), written->GetAppearance()), 1);
            // The cached geometry is not part of what is stored, so a representation just read
            // starts without one.
            EXPECT_EQ(back->GetCachedGeometry(), nullptr);
            KcLBox2f a, b;
            // The bounds include the transform, so this also checks that geometry and placement
            // came back together.
            read->CalcBoundingBox(&a);
            shape->CalcBoundingBox(&b);
            EXPECT_EQ(a, b);
        }
    }
}

TEST_F(KcPlCoreShapeTest, CoreShapesNeverCompareEqual)
{
    KcUAutoRefPtr<KcPlTransform> transform(Transform(1, 0, 0));
    KcUAutoRefPtr<KcOglGeomRef> geom_ref(RefTo(PathRepresentation()));
    KcUAutoRefPtr<KcPlCoreShape> a(new KcPlCoreShape()), b(new KcPlCoreShape());
    // Both shapes get the very same transform and geometry reference, so no difference in content
    // could explain the result below.
    for (KcPlCoreShape* shape : {a.GetPtr(), b.GetPtr()}) {
        shape->SetTransform(transform.GetPtr());
        shape->SetGeomRef(geom_ref.GetPtr());
    }
    EXPECT_FALSE(a->Equals(b.GetPtr()));
    KcUAutoRefPtr<KcPlCoreShape> read = KcPlRoundTrip(a.GetPtr());
    EXPECT_FALSE(read->Equals(a.GetPtr()));
}

// Memory running out anywhere while a core shape is read drops what could not be made, and
// nothing leaks.
TEST_F(KcPlCoreShapeTest, ReadingWhenMemoryRunsOutLeaksNothing)
{
    // The shape is written once, with memory intact; only the reading in the loop is made to fail.
    KcUAutoRefPtr<KcPlCoreShape> shape(new KcPlCoreShape());
    shape->SetTransform(Transform(2, 0, 0));
    shape->SetGeomRef(RefTo(TextRepresentation()));
    KcUWriteStream out;
    KcOglNode::Write(&out, shape.GetPtr());
    bool completed = false;
    // Each pass lets a later allocation fail, until n lies past what the reading needs and the
    // shape comes back whole. The bound of 200 ends the loop if that does not happen.
    for (uint64_t n = 1; n < 200 && !completed; ++n) {
        SCOPED_TRACE(n);
        // A new stream for each pass, so that reading starts at the first byte again.
        KcUReadStream in(out.GetData(), out.GetSize());
        KcUMemory::FailNthAllocation(n);
        KcUAutoRefPtr<KcPlCoreShape> read(static_cast<KcPlCoreShape*>(
            KcOglNode::ReadChecked(&in, KcPlCoreShape::GetClassType())));
        KcUMemory::FailNthAllocation(0);
        // A pass counts as complete only if the stream reports no error and the representation
        // equals the one written; a shape lacking a part does not end the loop.
        completed = !in.IsError() && read.IsNonNull() && RepresentationOf(read.GetPtr()) &&
                    RepresentationOf(read.GetPtr())->Equals(RepresentationOf(shape.GetPtr()));
        // A shape may come back without a geometry reference, but not with one that has no
        // geometry in it.
        if (read.IsNonNull() && read->GetGeomRef()) {
            EXPECT_NE(read->GetGeomRef()->GetGeometry(0), nullptr);
        }
    }
    EXPECT_TRUE(completed);
}

TEST_F(KcPlCoreShapeTest, ShapeVectorHoldsReferences)
{
    KcUAutoRefPtr<KcPlCoreShape> shape(new KcPlCoreShape());
    {
        KcURefPtrVector<KcPlCoreShape> shapes;
        shapes.PushBack(shape.GetPtr());
        // A null entry is allowed, and copying the vector has to cope with it.
        shapes.PushBack(nullptr);
        KcURefPtrVector<KcPlCoreShape> copy(shapes);
        // One reference each for the test's pointer, the vector and its copy.
        EXPECT_EQ(shape->GetRefCount(), 3);
    }
    EXPECT_EQ(shape->GetRefCount(), 1);
}

// -- Registration ---------------------------------------------------------------------------

struct TypeRow {
    const char* name;
    // Functions rather than values, because a class has the type number 0 until it is registered;
    // calling them gives the number at the moment of the check.
    int (*class_type)();
    int (*is_initialised)();
    int (*parent_type)();
};

int NodeType() { return KcOglNode::GetClassType(); }
int GeometryType() { return KcOglGeometry::GetClassType(); }

// What the core shape's component reaches that it registers itself or through its
// representations' component, with the registered parent of each.
const TypeRow kComponentTypes[] = {
    {"KcPlCoreShape", &KcPlCoreShape::GetClassType, &KcPlCoreShape::IsInitialised, &NodeType},
    {"KcPlTransform", &KcPlTransform::GetClassType, &KcPlTransform::IsInitialised, &NodeType},
    {"KcPlCoreShapeRepresentation", &KcPlCoreShapeRepresentation::GetClassType,
     &KcPlCoreShapeRepresentation::IsInitialised, &GeometryType},
    {"KcPlCoreShapePathFigure", &KcPlCoreShapePathFigure::GetClassType,
     &KcPlCoreShapePathFigure::IsInitialised, &KcPlCoreShapeRepresentation::GetClassType},
    {"KcPlCoreShapeText", &KcPlCoreShapeText::GetClassType, &KcPlCoreShapeText::IsInitialised,
     &KcPlCoreShapeRepresentation::GetClassType},
    {"KcPlTextLine", &KcPlTextLine::GetClassType, &KcPlTextLine::IsInitialised, &NodeType},
    {"KcPlPathFigure", &KcPlPathFigure::GetClassType, &KcPlPathFigure::IsInitialised, &NodeType},
    {"KcPlPolyLineSegment", &KcPlPolyLineSegment::GetClassType,
     &KcPlPolyLineSegment::IsInitialised, &KcPlSegmentOfPoints::GetClassType},
    {"KcPlAppearance", &KcPlAppearance::GetClassType, &KcPlAppearance::IsInitialised, &NodeType},
    {"KcPlTextAppearance", &KcPlTextAppearance::GetClassType, &KcPlTextAppearance::IsInitialised,
     &KcPlAppearance::GetClassType},
    {"KcPlPathStyle", &KcPlPathStyle::GetClassType, &KcPlPathStyle::IsInitialised, &NodeType},
    {"KcPlTextStyle", &KcPlTextStyle::GetClassType, &KcPlTextStyle::IsInitialised, &NodeType},
};

// Checks all rows in one state. A registered class must be found by its name under its own number
// and have the expected parent; an unregistered one has the number 0, and looking up its name
// gives 0 as well.
void ExpectComponentTypes(bool registered)
{
    for (const TypeRow& row : kComponentTypes) {
        SCOPED_TRACE(row.name);
        if (registered) {
            EXPECT_TRUE(row.is_initialised());
            EXPECT_EQ(KcOglNode::FindType(row.name), row.class_type());
            EXPECT_EQ(KcOglNode::GetParentType(row.class_type()), row.parent_type());
        } else {
            EXPECT_FALSE(row.is_initialised());
            EXPECT_EQ(row.class_type(), 0);
            EXPECT_EQ(KcOglNode::FindType(row.name), 0);
        }
    }
}

// On its own, without the library's start: the component registers everything it reaches and
// its end undoes all of it, so the registrations must balance exactly.
TEST(KcPlCoreShapeComponentTest, StartsAndEndsEverythingItReaches)
{
    // Nothing may be registered beforehand, or the balance checked at the end would mean nothing.
    ExpectComponentTypes(false);
    KcPlCoreShape::Initialise();
    // A second start, so that the first of the two Terminate calls has to leave everything
    // registered.
    KcPlCoreShape::Initialise();
    ExpectComponentTypes(true);
    // The common base of the representations cannot be created by type, while its text kind can.
    EXPECT_EQ(KcOglNode::GetCreateFunction(KcPlCoreShapeRepresentation::GetClassType()), nullptr);
    EXPECT_NE(KcOglNode::GetCreateFunction(KcPlCoreShapeText::GetClassType()), nullptr);
    KcPlCoreShape::Terminate();
    ExpectComponentTypes(true);
    KcPlCoreShape::Terminate();
    ExpectComponentTypes(false);
    // The parent classes that the component started on the way must be gone too, down to the root
    // of the nodes.
    EXPECT_FALSE(KcOglGeometry::IsInitialised());
    EXPECT_FALSE(KcOglNode::IsInitialised());
}

// The representation kinds register themselves once per call, outside the shared component,
// and undo it before ending the component.
TEST(KcPlCoreShapeComponentTest, RepresentationKindsRegisterOutsideTheirComponent)
{
    // Brings up the shared component, which leaves the representation kinds themselves
    // unregistered.
    KcPlCoreShapeRepresentation::Initialise();
    KcPlCoreShapeText::Initialise();
    KcPlCoreShapeText::Initialise();
    // Kept in a variable, as the class gives 0 again once its last registration is undone.
    const int text = KcPlCoreShapeText::GetClassType();
    EXPECT_EQ(KcOglNode::GetRegistrationCount(text), 2);
    // Registering the text kind must not bring the path kind along.
    EXPECT_FALSE(KcPlCoreShapePathFigure::IsInitialised());
    KcPlCoreShapeText::Terminate();
    EXPECT_EQ(KcOglNode::GetRegistrationCount(text), 1);
    // One registration of the text kind is left, and the component stays up for it.
    EXPECT_TRUE(KcPlCoreShapeRepresentation::IsInitialised());
    KcPlCoreShapeText::Terminate();
    EXPECT_FALSE(KcPlCoreShapeText::IsInitialised());
    // The component's own start above still keeps it alive; it ends with the matching call below.
    EXPECT_TRUE(KcPlCoreShapeRepresentation::IsInitialised());
    KcPlCoreShapeRepresentation::Terminate();
    EXPECT_FALSE(KcPlCoreShapeRepresentation::IsInitialised());
    EXPECT_EQ(KcPlCoreShapeRepresentation::GetClassType(), 0);
    EXPECT_FALSE(KcOglNode::IsInitialised());
}

} // namespace
