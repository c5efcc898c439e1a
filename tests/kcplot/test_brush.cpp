#include "KcPlTestUtil.h"

using KcPlBrushTest = KcPlTest;

TEST_F(KcPlBrushTest, SolidColourTransparencyByAlpha)
{
    struct Row {
        unsigned char r, g, b, a;
        bool transparent;
    };
    const Row rows[] = {{0, 0, 0, 255, false}, {255, 255, 255, 255, false},
                        {12, 34, 56, 254, true}, {0, 0, 0, 0, true}};
    for (const Row& row : rows) {
        KcUAutoRefPtr<KcPlSolidColorBrush> brush(new KcPlSolidColorBrush());
        brush->SetColor(row.r, row.g, row.b, row.a);
        EXPECT_EQ(brush->IsTransparent(), row.transparent) << int(row.a);
    }
    KcUAutoRefPtr<KcPlSolidColorBrush> fresh(new KcPlSolidColorBrush());
    EXPECT_EQ(fresh->GetColor(), KcPlColor(0, 0, 0, 255));
    EXPECT_FALSE(fresh->IsTransparent());
    KcUAutoRefPtr<KcPlVertexColorBrush> vertex(new KcPlVertexColorBrush());
    EXPECT_FALSE(vertex->IsTransparent());
}

TEST_F(KcPlBrushTest, BrushTypesHaveTheirStoredValues)
{
    KcUAutoRefPtr<KcPlSolidColorBrush> solid(new KcPlSolidColorBrush());
    KcUAutoRefPtr<KcPlVertexColorBrush> vertex(new KcPlVertexColorBrush());
    EXPECT_EQ(solid->GetBrushType(), 2);
    EXPECT_EQ(vertex->GetBrushType(), 6);
    EXPECT_EQ(KcPlBrush::GEOMETRY_BRUSH, 0);
    EXPECT_EQ(KcPlBrush::HATCH_BRUSH, 5);
}

TEST_F(KcPlBrushTest, ClassComparisonAgainstContentEquality)
{
    KcUAutoRefPtr<KcPlSolidColorBrush> red(new KcPlSolidColorBrush()),
        blue(new KcPlSolidColorBrush());
    KcUAutoRefPtr<KcPlVertexColorBrush> v1(new KcPlVertexColorBrush()),
        v2(new KcPlVertexColorBrush());
    red->SetColor(255, 0, 0, 255);
    blue->SetColor(0, 0, 255, 255);
    const KcPlBrush& red_base = *red;
    const KcPlBrush& blue_base = *blue;
    EXPECT_TRUE(red_base == blue_base);
    EXPECT_FALSE(red->Equals(blue.GetPtr()));
    EXPECT_FALSE(*red == *blue);
    EXPECT_FALSE(static_cast<KcPlBrush&>(*red) == static_cast<KcPlBrush&>(*v1));
    EXPECT_TRUE(static_cast<KcPlBrush&>(*red) != static_cast<KcPlBrush&>(*v1));
    EXPECT_FALSE(red->Equals(v1.GetPtr()));
    EXPECT_TRUE(v1->Equals(v2.GetPtr()));
    EXPECT_TRUE(*v1 == *v2);
}

TEST_F(KcPlBrushTest, RoundTripsThroughMemoryAndFile)
{
    KcUAutoRefPtr<KcPlSolidColorBrush> solid(new KcPlSolidColorBrush());
    solid->SetColor(11, 22, 33, 44);
    KcUAutoRefPtr<KcPlVertexColorBrush> vertex(new KcPlVertexColorBrush());
    KcUAutoRefPtr<KcPlSolidColorBrush> solid_read = KcPlRoundTrip(solid.GetPtr());
    KcUAutoRefPtr<KcPlSolidColorBrush> solid_file =
        KcPlRoundTripFile(solid.GetPtr(), "solid.kcn");
    KcUAutoRefPtr<KcPlVertexColorBrush> vertex_read = KcPlRoundTrip(vertex.GetPtr());
    KcUAutoRefPtr<KcPlVertexColorBrush> vertex_file =
        KcPlRoundTripFile(vertex.GetPtr(), "vertex.kcn");
    for (const KcPlSolidColorBrush* read : {solid_read.GetPtr(), solid_file.GetPtr()}) {
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->GetColor(), KcPlColor(11, 22, 33, 44));
        EXPECT_TRUE(read->Equals(solid.GetPtr()));
    }
    ASSERT_TRUE(vertex_read.IsNonNull());
    ASSERT_TRUE(vertex_file.IsNonNull());
    // Read against the base class, a brush record still yields its own class.
    KcUWriteStream out;
    KcOglNode::Write(&out, solid.GetPtr());
    KcUReadStream in(out.GetData(), out.GetSize());
    KcUAutoRefPtr<KcOglNode> as_brush(KcOglNode::ReadChecked(&in, KcPlBrush::GetClassType()));
    EXPECT_TRUE(dynamic_cast<KcPlSolidColorBrush*>(as_brush.GetPtr()));
}

TEST_F(KcPlBrushTest, PersistedContentsAreTheColourBytesAlone)
{
    // A solid brush's record holds its four colour bytes and nothing else; a vertex-colour
    // brush's record holds nothing of its own.
    auto content_size = [](const KcOglNode* node) {
        KcUWriteStream out;
        KcOglNode::Write(&out, node);
        return out.GetSize();
    };
    KcUAutoRefPtr<KcPlSolidColorBrush> solid(new KcPlSolidColorBrush());
    solid->SetColor(0xA1, 0xB2, 0xC3, 0xD4);
    KcUWriteStream out;
    KcOglNode::Write(&out, solid.GetPtr());
    const uint8_t* end = out.GetData() + out.GetSize();
    EXPECT_EQ(std::vector<uint8_t>(end - 4, end), (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
    KcUAutoRefPtr<KcPlVertexColorBrush> vertex(new KcPlVertexColorBrush());
    // Both records name their class in full; only the names and the four bytes differ.
    const long solid_name = long(std::string("KcPlSolidColorBrush").size());
    const long vertex_name = long(std::string("KcPlVertexColorBrush").size());
    EXPECT_EQ(long(content_size(solid.GetPtr())) - solid_name,
              long(content_size(vertex.GetPtr())) - vertex_name + 4);
}

TEST_F(KcPlBrushTest, CreationStubFailsCleanlyWithoutMemory)
{
    KcUMemory::FailNthAllocation(1);
    void* node = KcOglNode::GetCreateFunction(KcPlSolidColorBrush::GetClassType())(nullptr, 0);
    KcUMemory::FailNthAllocation(0);
    EXPECT_EQ(node, nullptr);
}
