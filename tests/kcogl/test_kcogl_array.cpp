#include "kcogl/KcOglArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "kcutil/KcUMemory.h"
#include "kcutil/KcUStream.h"

namespace {

// Another element kind with no elements, to tell kinds apart from sizes.
class TstEmptyArray : public KcOglArray {
public:
    size_t GetNum() const override { return 0; }

protected:
    int GetElementKind() const override { return 99; }
    bool ElementsEqual(const KcOglArray&) const override { return true; }
};

KcOglArray2f Points(std::initializer_list<float> coordinates)
{
    KcOglArray2f points;
    const float* c = coordinates.begin();
    for (size_t i = 0; i + 1 < coordinates.size(); i += 2)
        EXPECT_TRUE(points.Append(c[i], c[i + 1]));
    return points;
}

class OglArrayTest : public ::testing::Test {
protected:
    void SetUp() override { m_live_blocks = KcUMemory::GetLiveBlocks(); }
    void TearDown() override
    {
        KcUMemory::FailNthAllocation(0);
        EXPECT_EQ(m_live_blocks, KcUMemory::GetLiveBlocks());
    }
    size_t m_live_blocks = 0;
};

TEST_F(OglArrayTest, GrowsCopiesAndZeroFills)
{
    KcOglArray2f points;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(points.Append(static_cast<float>(i), static_cast<float>(-i)));
    ASSERT_EQ(10u, points.GetNum());
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(static_cast<float>(i), points.GetX(i));
        EXPECT_EQ(-static_cast<float>(i), points.GetY(i));
    }

    ASSERT_TRUE(points.SetNum(3));
    ASSERT_TRUE(points.SetNum(12));
    EXPECT_EQ(2.0f, points.GetX(2));
    for (size_t i = 3; i < 12; ++i) {
        EXPECT_EQ(0.0f, points.GetX(i));
        EXPECT_EQ(0.0f, points.GetY(i));
    }

    KcOglArray2f copy(points);
    EXPECT_TRUE(copy.Equals(points));
    EXPECT_NE(copy.GetData(), points.GetData());
    KcOglArray2f assigned = Points({5, 6});
    assigned = points;
    EXPECT_TRUE(assigned.Equals(points));
    const KcOglArray2f& alias = assigned;
    assigned = alias;
    EXPECT_TRUE(assigned.Equals(points));
    assigned = KcOglArray2f();
    EXPECT_EQ(0u, assigned.GetNum());
}

TEST_F(OglArrayTest, FailedGrowthLeavesTheArrayAsItWas)
{
    KcOglArray2f points = Points({1, 2, 3, 4, 5, 6, 7, 8}); // four points: full
    const KcOglArray2f before(points);
    const float* data = points.GetData();

    KcUMemory::FailNthAllocation(1);
    EXPECT_FALSE(points.SetNum(100));
    EXPECT_TRUE(points.Equals(before));
    EXPECT_EQ(data, points.GetData());

    KcUMemory::FailNthAllocation(1);
    EXPECT_FALSE(points.Append(9, 10));
    EXPECT_TRUE(points.Equals(before));

    const KcOglArray2f one_point = Points({0, 0});
    KcOglArray2f assigned(one_point); // a copy has room for its one point only
    KcUMemory::FailNthAllocation(1);
    assigned = points;
    EXPECT_TRUE(assigned.Equals(one_point));

    EXPECT_FALSE(points.SetNum(std::numeric_limits<size_t>::max() / 4));
    EXPECT_TRUE(points.Equals(before));
}

TEST_F(OglArrayTest, RoundTripsAsCountAndFloats)
{
    const float tiny = std::numeric_limits<float>::denorm_min();
    const KcOglArray2f points = Points({1.5f, -0.0f, 1e30f, tiny, -3.25f, 7});
    KcUWriteStream out;
    points.WriteContents(&out);
    ASSERT_FALSE(out.IsError());
    ASSERT_EQ(KCU_STREAM_HEADER_SIZE + 4 + 6 * 4, out.GetSize());
    const uint8_t* body = out.GetData() + KCU_STREAM_HEADER_SIZE;
    EXPECT_EQ(3, body[0]);
    EXPECT_EQ(0, body[1] | body[2] | body[3]);
    const uint8_t one_and_half[4] = {0x00, 0x00, 0xC0, 0x3F}; // 1.5f, little-endian
    EXPECT_EQ(0, std::memcmp(body + 4, one_and_half, 4));

    KcOglArray2f read = Points({9, 9, 9, 9, 9, 9, 9, 9, 9, 9}); // replaced by the read
    KcUReadStream in(out.GetData(), out.GetSize());
    read.ReadContents(&in);
    EXPECT_FALSE(in.IsError());
    EXPECT_TRUE(read.Equals(points));
    EXPECT_TRUE(std::signbit(read.GetY(0)));
    EXPECT_EQ(tiny, read.GetY(1));
    EXPECT_EQ(0u, in.GetRemaining());

    KcOglArray2f empty;
    KcUWriteStream empty_out;
    empty.WriteContents(&empty_out);
    KcUReadStream empty_in(empty_out.GetData(), empty_out.GetSize());
    read.ReadContents(&empty_in);
    EXPECT_FALSE(empty_in.IsError());
    EXPECT_EQ(0u, read.GetNum());
}

TEST_F(OglArrayTest, CountsTheStreamCannotHoldEmptyTheArray)
{
    struct Case {
        const char* what;
        uint32_t count;
        int floats_present;
    };
    const Case cases[] = {
        {"huge count", 0xFFFFFFFFu, 2},
        {"count whose byte size wraps 32 bits", 0x20000001u, 2},
        {"one point missing", 3, 4},
        {"half a point missing", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KcUWriteStream out;
        out.WriteNat32(c.count);
        const float one = 1.0f;
        for (int i = 0; i < c.floats_present; ++i)
            out.WriteSingleValues(&one, 1);
        KcOglArray2f points = Points({1, 2});
        KcUReadStream in(out.GetData(), out.GetSize());
        const uint64_t allocations = KcUMemory::GetAllocationCount();
        points.ReadContents(&in);
        EXPECT_EQ(KCU_STREAM_ERROR_TOO_LARGE, in.GetErrorCode());
        EXPECT_EQ(0u, points.GetNum());
        EXPECT_EQ(allocations, KcUMemory::GetAllocationCount());
    }
}

TEST_F(OglArrayTest, ReadWithoutMemoryFailsTheStream)
{
    const KcOglArray2f points = Points({1, 2, 3, 4, 5, 6});
    KcUWriteStream out;
    points.WriteContents(&out);

    const KcOglArray2f one_point = Points({7, 8});
    KcOglArray2f read(one_point); // no room for three points
    KcUReadStream in(out.GetData(), out.GetSize());
    KcUMemory::FailNthAllocation(1);
    read.ReadContents(&in);
    EXPECT_EQ(KCU_STREAM_ERROR_NO_MEMORY, in.GetErrorCode());
    EXPECT_EQ(0u, read.GetNum());
}

TEST_F(OglArrayTest, ElementsCompareAsFloats)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        KcOglArray2f a;
        KcOglArray2f b;
        bool equal;
    };
    const Case cases[] = {
        {"same points", Points({1, 2, 3, 4}), Points({1, 2, 3, 4}), true},
        {"both empty", KcOglArray2f(), KcOglArray2f(), true},
        {"-0 and 0", Points({-0.0f, 1}), Points({0.0f, 1}), true},
        {"another y", Points({1, 2, 3, 4}), Points({1, 2, 3, 5}), false},
        {"a prefix", Points({1, 2}), Points({1, 2, 3, 4}), false},
        {"NaN against itself", Points({nan, 0}), Points({nan, 0}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.equal, c.a.Equals(c.b));
        EXPECT_EQ(c.equal, c.b.Equals(c.a));
    }
    const KcOglArray2f with_nan = Points({nan, 0});
    EXPECT_FALSE(with_nan.Equals(with_nan));

    const TstEmptyArray other_kind;
    const KcOglArray2f empty;
    EXPECT_FALSE(empty.Equals(other_kind));
    EXPECT_FALSE(other_kind.Equals(empty));
}

} // namespace

// Points placed by the array's owner are read where they are and never freed; growth moves
// them into storage of the array's own, and placing again frees that.
TEST_F(OglArrayTest, PlacedPointsStayTheOwnersStorage)
{
    const size_t mismatches = KcUMemory::GetSizeMismatchCount();
    float storage[6] = {1, 2, 3, 4, 5, 6};
    {
        KcOglArray2f points;
        points.Place(storage, 3);
        EXPECT_EQ(points.GetData(), storage);
        EXPECT_TRUE(points.Equals(Points({1, 2, 3, 4, 5, 6})));
        ASSERT_TRUE(points.SetNum(2)); // within the room: stays in place
        EXPECT_EQ(points.GetData(), storage);
    }
    KcOglArray2f grown;
    grown.Place(storage, 3);
    ASSERT_TRUE(grown.Append(7, 8));
    EXPECT_NE(grown.GetData(), storage);
    EXPECT_TRUE(grown.Equals(Points({1, 2, 3, 4, 5, 6, 7, 8})));
    EXPECT_EQ(storage[5], 6.0f);
    grown.Place(storage, 1);
    EXPECT_TRUE(grown.Equals(Points({1, 2})));
    grown.Place(nullptr, 4);
    EXPECT_EQ(grown.GetNum(), 0u);
    EXPECT_EQ(KcUMemory::GetSizeMismatchCount(), mismatches);
}
