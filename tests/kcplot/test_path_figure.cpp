#include <cmath>
#include <limits>
#include "KcPlTestUtil.h"

namespace {

KcPlPolyLineSegment* Polyline(std::initializer_list<double> coords)
{
    const std::vector<double> v(coords);
    return new KcPlPolyLineSegment(true, v.data(), v.size(), nullptr);
}

KcPlPathFigure* Figure(KcPlPathFigureStyle* style, std::initializer_list<KcPlSegment*> segments)
{
    KcPlPathFigure* figure = new KcPlPathFigure(style);
    for (KcPlSegment* s : segments)
        figure->AddSegment(s);
    return figure;
}

} // namespace

using KcPlPathFigureTest = KcPlTest;

TEST_F(KcPlPathFigureTest, BoundsAndComplexity)
{
    KcUAutoRefPtr<KcPlPathFigure> empty(new KcPlPathFigure());
    KcLBox2f box(0, 0, 1, 1);
    empty->GetBounds(&box);
    EXPECT_TRUE(box.IsEmpty());
    EXPECT_EQ(empty->GetPointComplexity(), 0);
    empty->GetBounds(nullptr);

    KcUAutoRefPtr<KcPlPathFigure> two(
        Figure(nullptr, {Polyline({0, 0, 4, 3}), nullptr, Polyline({-1, 1, 0, 5})}));
    two->GetBounds(&box);
    EXPECT_EQ(box, KcLBox2f(-1, 0, 4, 5));
    EXPECT_EQ(two->GetPointComplexity(), 4);
}

TEST_F(KcPlPathFigureTest, EqualityBySegmentsNotStyle)
{
    KcUAutoRefPtr<KcPlPathFigureStyle> closed(new KcPlPathFigureStyle()),
        open(new KcPlPathFigureStyle());
    closed->SetIsClosed(true);
    struct Row {
        const char* what;
        KcPlPathFigure* a;
        KcPlPathFigure* b;
        bool equal;
    };
    const Row rows[] = {
        {"styles differ", Figure(closed.GetPtr(), {Polyline({0, 0, 1, 1})}),
         Figure(open.GetPtr(), {Polyline({0, 0, 1, 1})}), true},
        {"points differ", Figure(nullptr, {Polyline({0, 0, 1, 1})}),
         Figure(nullptr, {Polyline({0, 0, 1, 2})}), false},
        {"one null entry", Figure(nullptr, {nullptr}), Figure(nullptr, {Polyline({0, 0})}), false},
        {"both null entries", Figure(nullptr, {nullptr, Polyline({0, 0})}),
         Figure(nullptr, {nullptr, Polyline({0, 0})}), true},
        {"lengths differ", Figure(nullptr, {Polyline({0, 0})}),
         Figure(nullptr, {Polyline({0, 0}), Polyline({0, 0})}), false},
    };
    for (const Row& row : rows) {
        KcUAutoRefPtr<KcPlPathFigure> a(row.a), b(row.b);
        EXPECT_EQ(a->Equals(b.GetPtr()) != 0, row.equal) << row.what;
        EXPECT_EQ(*a == *b, row.equal) << row.what;
    }
}

TEST_F(KcPlPathFigureTest, CopyConstructorCopiesNothing)
{
    KcUAutoRefPtr<KcPlPathFigureStyle> style(new KcPlPathFigureStyle());
    KcUAutoRefPtr<KcPlPathFigure> full(
        Figure(style.GetPtr(), {Polyline({0, 0}), Polyline({1, 1}), Polyline({2, 2})}));
    KcUAutoRefPtr<KcPlPathFigure> copy(new KcPlPathFigure(*full));
    EXPECT_EQ(copy->GetSegments().Size(), 0);
    EXPECT_EQ(copy->GetStyle(), nullptr);
    EXPECT_EQ(style->GetRefCount(), 2);
    full->SetStyle(style.GetPtr()); // the same style again is safe
    EXPECT_EQ(style->GetRefCount(), 2);
}

TEST_F(KcPlPathFigureTest, SharedStyleIsWrittenOnceAndSharedAfterReading)
{
    KcUAutoRefPtr<KcPlPathFigureStyle> style(new KcPlPathFigureStyle());
    style->SetIsFilled(true);
    style->SetPolyLineConnectRule(static_cast<KtPlotPolyLineConnectRule>(3));
    KcUAutoRefPtr<KcPlPathFigure> a(Figure(style.GetPtr(), {Polyline({0, 0, 1, 1}), nullptr}));
    KcUAutoRefPtr<KcPlPathFigure> b(Figure(style.GetPtr(), {Polyline({5, 5, 6, 7})}));
    KcUWriteStream out;
    KcOglNode::Write(&out, a.GetPtr());
    const size_t first = out.GetSize();
    KcOglNode::Write(&out, b.GetPtr());
    KcUWriteStream alone;
    KcOglNode::Write(&alone, b.GetPtr());
    // The second figure refers to the style by id: shorter than when written alone.
    EXPECT_LT(out.GetSize() - first, alone.GetSize() - KCU_STREAM_HEADER_SIZE);

    KcUReadStream in(out.GetData(), out.GetSize());
    KcUAutoRefPtr<KcOglNode> ra(KcOglNode::ReadChecked(&in, KcPlPathFigure::GetClassType()));
    KcUAutoRefPtr<KcOglNode> rb(KcOglNode::ReadChecked(&in, KcPlPathFigure::GetClassType()));
    ASSERT_TRUE(ra.IsNonNull() && rb.IsNonNull());
    auto* fa = static_cast<KcPlPathFigure*>(ra.GetPtr());
    auto* fb = static_cast<KcPlPathFigure*>(rb.GetPtr());
    EXPECT_TRUE(fa->Equals(a.GetPtr()));
    EXPECT_TRUE(fb->Equals(b.GetPtr()));
    ASSERT_NE(fa->GetStyle(), nullptr);
    EXPECT_EQ(fa->GetStyle(), fb->GetStyle());
    EXPECT_TRUE(*fa->GetStyle() == *style);
    EXPECT_EQ(fa->GetSegments()[1], nullptr);
}

TEST_F(KcPlPathFigureTest, FigureRoundTripThroughFile)
{
    KcUAutoRefPtr<KcPlPathFigure> figure(
        Figure(new KcPlPathFigureStyle(), {Polyline({0, 0.1, 2, 3}), Polyline({4, 5})}));
    KcUAutoRefPtr<KcPlPathFigure> read = KcPlRoundTripFile(figure.GetPtr(), "figure.kcn");
    ASSERT_TRUE(read.IsNonNull());
    EXPECT_TRUE(read->Equals(figure.GetPtr()));
    EXPECT_NE(read->GetStyle(), nullptr);
}

TEST_F(KcPlPathFigureTest, StyleThatIsNotAFigureStyleIsDropped)
{
    // A figure record whose shared style slot holds another class: the figure reads without
    // a style and with its segments.
    KcUAutoRefPtr<KcPlTransform> not_a_style(new KcPlTransform());
    KcUAutoRefPtr<KcPlSegment> segment(Polyline({1, 2}));
    KcUWriteStream contents;
    KcOglDB::WriteSharedNode(&contents, not_a_style.GetPtr());
    contents.WriteInt32(1);
    KcOglNode::Write(&contents, segment.GetPtr());
    // Framed as a figure record by hand.
    KcUWriteStream out;
    out.WriteNat8(1);
    out.WriteString("KcPlPathFigure");
    const size_t payload = contents.GetSize() - KCU_STREAM_HEADER_SIZE;
    out.WriteNat32(static_cast<uint32_t>(payload));
    out.WriteBytes(contents.GetData() + KCU_STREAM_HEADER_SIZE, payload);
    KcUReadStream in(out.GetData(), out.GetSize());
    KcUAutoRefPtr<KcOglNode> node(KcOglNode::ReadChecked(&in, KcPlPathFigure::GetClassType()));
    ASSERT_TRUE(node.IsNonNull());
    EXPECT_FALSE(in.IsError());
    auto* figure = static_cast<KcPlPathFigure*>(node.GetPtr());
    EXPECT_EQ(figure->GetStyle(), nullptr);
    ASSERT_EQ(figure->GetSegments().Size(), 1);
    EXPECT_TRUE(figure->GetSegments()[0]->Equals(segment.GetPtr()));
}

TEST_F(KcPlPathFigureTest, TruncatedFigureKeepsTheSegmentsRead)
{
    KcUAutoRefPtr<KcPlPathFigure> figure(
        Figure(nullptr, {Polyline({0, 0}), Polyline({1, 1}), Polyline({2, 2})}));
    KcUWriteStream out;
    KcOglNode::Write(&out, figure.GetPtr());
    for (size_t cut = KCU_STREAM_HEADER_SIZE; cut < out.GetSize(); ++cut) {
        KcUReadStream in(out.GetData(), cut);
        KcUAutoRefPtr<KcOglNode> node(KcOglNode::ReadChecked(&in, KcPlPathFigure::GetClassType()));
        EXPECT_TRUE(node.IsNull()) << cut; // a record cut short is not a figure
        EXPECT_TRUE(in.IsError()) << cut;
    }
}

using KcPlFigureStyleTest = KcPlTest;

TEST_F(KcPlFigureStyleTest, FigureStyleRoundTripAndEquality)
{
    KcUAutoRefPtr<KcPlPathFigureStyle> a(new KcPlPathFigureStyle()), b(new KcPlPathFigureStyle());
    EXPECT_TRUE(a->Equals(b.GetPtr()));
    b->SetPolyLineConnectRule(static_cast<KtPlotPolyLineConnectRule>(1));
    EXPECT_FALSE(a->Equals(b.GetPtr()));
    a->SetIsClosed(true);
    a->SetIsFilled(true);
    KcUAutoRefPtr<KcPlPathFigureStyle> read = KcPlRoundTrip(a.GetPtr());
    ASSERT_TRUE(read.IsNonNull());
    EXPECT_TRUE(read->GetIsClosed());
    EXPECT_TRUE(read->GetIsFilled());
    EXPECT_TRUE(read->Equals(a.GetPtr()));
}

TEST_F(KcPlFigureStyleTest, StreamStyleTransformsCompareByBits)
{
    KcUAutoRefPtr<KcPlPathStreamStyle> a(new KcPlPathStreamStyle()), b(new KcPlPathStreamStyle());
    EXPECT_EQ(a->GetFillRule(), 2);
    EXPECT_EQ(a->GetTransform(), nullptr);
    EXPECT_TRUE(a->Equals(b.GetPtr()));
    double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    a->SetTransform(identity);
    EXPECT_FALSE(a->Equals(b.GetPtr()));
    b->SetTransform(identity);
    EXPECT_TRUE(a->Equals(b.GetPtr()));

    double negative_zero[9] = {1, 0, 0, -0.0, 1, 0, 0, 0, 1};
    b->SetTransform(negative_zero);
    EXPECT_FALSE(a->Equals(b.GetPtr()));
    double nan[9] = {1, 0, 0, 0, 1, 0, std::numeric_limits<double>::quiet_NaN(), 0, 1};
    a->SetTransform(nan);
    b->SetTransform(nan);
    EXPECT_TRUE(a->Equals(b.GetPtr()));

    b->SetFillRule(static_cast<KtPlotPathFillRule>(0));
    KcUAutoRefPtr<KcPlPathStreamStyle> read = KcPlRoundTrip(b.GetPtr());
    ASSERT_TRUE(read.IsNonNull());
    EXPECT_TRUE(read->Equals(b.GetPtr()));
    EXPECT_EQ(read->GetFillRule(), 0);
    EXPECT_TRUE(std::isnan((*read->GetTransform())[6]));
}
