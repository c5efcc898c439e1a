// KcOglNode::Read<T>: the typed reader over ReadChecked.
#include <gtest/gtest.h>
#include "KcPlTestUtil.h"
#include "kcplot/kcplot.h"

namespace {

class KcPlTypedReadTest : public KcPlTest {};

TEST_F(KcPlTypedReadTest, HoldsANodeOfTheClassAskedForAndPassesOverOthers)
{
    KcUAutoRefPtr<KcPlSolidColorBrush> solid(new KcPlSolidColorBrush());
    solid->SetColor(1, 2, 3, 4);
    KcUAutoRefPtr<KcPlLinearGradientBrush> gradient(new KcPlLinearGradientBrush());
    KcUAutoRefPtr<KcPlPathStyle> style(new KcPlPathStyle());
    KcUWriteStream out;
    for (const KcOglNode* node : {static_cast<const KcOglNode*>(solid.GetPtr()),
                                  static_cast<const KcOglNode*>(gradient.GetPtr()),
                                  static_cast<const KcOglNode*>(nullptr),
                                  static_cast<const KcOglNode*>(style.GetPtr()),
                                  static_cast<const KcOglNode*>(solid.GetPtr())})
        KcOglNode::Write(&out, node);

    KcUReadStream in(out.GetData(), out.GetSize());
    KcUAutoRefPtr<KcPlSolidColorBrush> own = KcOglNode::Read<KcPlSolidColorBrush>(&in);
    ASSERT_TRUE(own.IsNonNull());
    EXPECT_EQ(own->GetRefCount(), 1); // the holder's reference alone
    EXPECT_TRUE(own->Equals(solid.GetPtr()));
    // A sibling class, a null record and an unrelated class: null, the stream goes on.
    EXPECT_TRUE(KcOglNode::Read<KcPlSolidColorBrush>(&in).IsNull());
    EXPECT_TRUE(KcOglNode::Read<KcPlBrush>(&in).IsNull());
    EXPECT_TRUE(KcOglNode::Read<KcPlBrush>(&in).IsNull());
    // Read as its base class, a record yields its own class.
    KcUAutoRefPtr<KcPlBrush> base = KcOglNode::Read<KcPlBrush>(&in);
    EXPECT_NE(dynamic_cast<KcPlSolidColorBrush*>(base.GetPtr()), nullptr);
    EXPECT_FALSE(in.IsError());
    EXPECT_EQ(in.GetRemaining(), 0u);
}

TEST_F(KcPlTypedReadTest, DamagedRecordsYieldNull)
{
    KcUAutoRefPtr<KcPlSolidColorBrush> solid(new KcPlSolidColorBrush());
    KcUWriteStream out;
    KcOglNode::Write(&out, solid.GetPtr());
    // Cut inside the colour bytes.
    KcUReadStream in(out.GetData(), out.GetSize() - 1);
    EXPECT_TRUE(KcOglNode::Read<KcPlSolidColorBrush>(&in).IsNull());
    EXPECT_TRUE(KcOglNode::Read<KcPlSolidColorBrush>(nullptr).IsNull());
}

} // namespace
