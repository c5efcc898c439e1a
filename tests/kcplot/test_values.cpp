#include <cmath>
#include <cstring>
#include "KcPlTestUtil.h"
#include "kclinear/KcLMatrix3f.h"

using KcPlValues = KcPlTest;

TEST(KcPlColorTest, DefaultIsOpaqueBlack)
{
    KcPlColor c;
    EXPECT_EQ(c.Color(), 0xFF000000u);
    EXPECT_FALSE(c.IsTransparent());
}

TEST(KcPlColorTest, PackedFormAndTransparency)
{
    KcPlColor c(255, 0, 0, 254);
    EXPECT_EQ(c.Color(), 0xFE0000FFu);
    EXPECT_TRUE(c.IsTransparent());
    c.Set(3, 255);
    EXPECT_FALSE(c.IsTransparent());
}

TEST(KcPlColorTest, IndexOutsideChannelsChangesNothing)
{
    KcPlColor c(1, 2, 3, 4);
    for (int index : {4, -1, 1000}) {
        c.Set(index, 99);
        EXPECT_EQ(c, KcPlColor(1, 2, 3, 4)) << index;
    }
    EXPECT_EQ(c[4], 0);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[3], 4);
}

TEST(KcPlColorTest, PersistsAsRedGreenBlueAlphaBytes)
{
    KcUWriteStream out;
    KcPlColor(10, 20, 30, 40).WriteContents(&out);
    ASSERT_EQ(out.GetSize(), KCU_STREAM_HEADER_SIZE + 4);
    const uint8_t* payload = out.GetData() + KCU_STREAM_HEADER_SIZE;
    EXPECT_EQ(std::vector<uint8_t>(payload, payload + 4), (std::vector<uint8_t>{10, 20, 30, 40}));
    KcUReadStream in(out.GetData(), out.GetSize());
    KcPlColor c;
    c.ReadContents(&in);
    EXPECT_EQ(c, KcPlColor(10, 20, 30, 40));
}

TEST(KcPlColorTest, ComponentNests)
{
    EXPECT_FALSE(KcPlColor::IsInitialised());
    KcPlColor::Initialise();
    KcPlColor::Initialise();
    KcPlColor::Terminate();
    EXPECT_TRUE(KcPlColor::IsInitialised());
    KcPlColor::Terminate();
    EXPECT_FALSE(KcPlColor::IsInitialised());
}

namespace {
KcLAffine2f RotationAndSkew()
{
    // 30 degrees with a skew: e1 != e3, so a transposed use would show.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    const double m[9] = {c, s, 0, -s + 0.25, c, 0, 7, -3, 1};
    return KcLMatrix3f(m).ToAffine();
}
} // namespace

TEST_F(KcPlValues, TransformRoundTripsThroughMemoryAndFile)
{
    KcUAutoRefPtr<KcPlTransform> t(new KcPlTransform());
    t->SetTransform(RotationAndSkew());
    KcUAutoRefPtr<KcPlTransform> from_memory = KcPlRoundTrip(t.GetPtr());
    KcUAutoRefPtr<KcPlTransform> from_file = KcPlRoundTripFile(t.GetPtr(), "transform.kcn");
    for (const KcPlTransform* read : {from_memory.GetPtr(), from_file.GetPtr()}) {
        ASSERT_NE(read, nullptr);
        EXPECT_TRUE(read->Equals(t.GetPtr()));
        EXPECT_EQ(read->GetTransform(), RotationAndSkew());
    }
}

TEST_F(KcPlValues, TransformPersistsLinearPartThenTranslation)
{
    const double m[9] = {1, 2, 0, 3, 4, 0, 5, 6, 1};
    KcUAutoRefPtr<KcPlTransform> t(new KcPlTransform());
    t->SetTransform(KcLMatrix3f(m).ToAffine());
    KcUWriteStream out;
    KcOglNode::Write(&out, t.GetPtr());
    // The payload ends with two float arrays: 4 values, then 2.
    const size_t payload = 4 + 4 * 8 + 4 + 2 * 8;
    ASSERT_GE(out.GetSize(), payload);
    const uint8_t* p = out.GetData() + out.GetSize() - payload;
    auto nat32 = [](const uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24; };
    auto float64 = [](const uint8_t* b) {
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i)
            bits = bits << 8 | b[i];
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    };
    EXPECT_EQ(nat32(p), 4u);
    const double expected_linear[4] = {1, 2, 3, 4};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(float64(p + 4 + 8 * i), expected_linear[i]);
    EXPECT_EQ(nat32(p + 36), 2u);
    EXPECT_EQ(float64(p + 40), 5);
    EXPECT_EQ(float64(p + 48), 6);
}

TEST_F(KcPlValues, TransformEqualityIsExact)
{
    KcUAutoRefPtr<KcPlTransform> a(new KcPlTransform()), b(new KcPlTransform());
    a->SetTransform(RotationAndSkew());
    b->SetTransform(RotationAndSkew());
    EXPECT_TRUE(a->Equals(b.GetPtr()));
    KcLAffine2f moved = RotationAndSkew();
    moved.SetTranslation(KcLVec2f(7, std::nextafter(-3.0, 0.0)));
    b->SetTransform(moved);
    EXPECT_FALSE(a->Equals(b.GetPtr()));
}

TEST_F(KcPlValues, OptionalMatrixPresenceAndEquality)
{
    KcPlOptionalMatrix absent, empty_too, set;
    EXPECT_EQ(absent, empty_too);
    const double m[9] = {1, 0, 0, 0, 1, 0, 5, 6, 1};
    ASSERT_TRUE(set.Set(m));
    EXPECT_NE(absent, set);
    KcPlOptionalMatrix copy(set);
    EXPECT_EQ(copy, set);
    EXPECT_EQ(set.ToAffine().Apply(KcLPos2f(1, 1)), KcLPos2f(6, 7));
    EXPECT_EQ(absent.ToAffine(), KcLAffine2f());

    for (const KcPlOptionalMatrix* original : {&absent, &set}) {
        KcUWriteStream out;
        original->Write(&out);
        KcUReadStream in(out.GetData(), out.GetSize());
        KcPlOptionalMatrix read;
        read.Read(&in);
        EXPECT_FALSE(in.IsError());
        EXPECT_EQ(read, *original);
    }
}

TEST_F(KcPlValues, OptionalMatrixReadStopsAtTruncation)
{
    KcPlOptionalMatrix set;
    const double m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    set.Set(m);
    KcUWriteStream out;
    set.Write(&out);
    // Cut inside the fifth value.
    KcUReadStream in(out.GetData(), KCU_STREAM_HEADER_SIZE + 1 + 8 * 4 + 3);
    KcPlOptionalMatrix read;
    read.Read(&in);
    EXPECT_TRUE(in.IsError());
    ASSERT_TRUE(read.IsPresent());
    EXPECT_EQ((*read.Get())[3], 4);
}
