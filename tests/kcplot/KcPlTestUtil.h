#pragma once
// Shared fixture and round-trip helpers of the library suite.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "kcplot/kcplot.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcUStream.h"

// Starts the library for each test and checks that ending it, with every node released, gives
// every block back.
class KcPlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_live_blocks_at_start = KcUMemory::GetLiveBlocks();
        KcPlDB::Initialise();
    }
    void TearDown() override
    {
        KcPlDB::Terminate();
        EXPECT_EQ(KcUMemory::GetLiveBlocks(), m_live_blocks_at_start) << "a block leaked";
    }
    size_t m_live_blocks_at_start = 0;
};

// The bytes of a finished write stream.
inline std::vector<uint8_t> KcPlBytesOf(const KcUWriteStream& stream)
{
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
}

// Writes a node as one record and reads it back against its class.
template <class T>
KcUAutoRefPtr<T> KcPlRoundTrip(const T* node, uint32_t version = KCU_FORMAT_VERSION_CURRENT)
{
    KcUWriteStream out(version);
    KcOglNode::Write(&out, node);
    KcUReadStream in(out.GetData(), out.GetSize());
    KcOglNode* read = KcOglNode::ReadChecked(&in, T::GetClassType());
    EXPECT_FALSE(in.IsError());
    EXPECT_EQ(in.GetRemaining(), 0u);
    return KcUAutoRefPtr<T>(static_cast<T*>(read));
}

// The same through a file.
template <class T>
KcUAutoRefPtr<T> KcPlRoundTripFile(const T* node, const std::string& name)
{
    const char* dir = std::getenv("KCPLOT_TEST_TMP");
    const std::string path = std::string(dir ? dir : "/tmp") + "/" + name;
    {
        KcUWriteStream out(path.c_str());
        KcOglNode::Write(&out, node);
        EXPECT_TRUE(out.Close());
    }
    KcUAutoRefPtr<T> result;
    {
        KcUReadStream in(path.c_str());
        EXPECT_FALSE(in.IsError());
        result = static_cast<T*>(KcOglNode::ReadChecked(&in, T::GetClassType()));
    }
    std::remove(path.c_str());
    return result;
}
