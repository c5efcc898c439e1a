/*
 * Checks the counted start and end of components and services, the checksum, the option registry,
 * the log sink and a pointer list that can use room beside it. Service counts, options and the log
 * sink outlive a single test, so the tests compare with a base read at the start or put back what
 * they changed. The option tests share a fixture whose teardown resets the registry. The log tests
 * swap sinks in and out in nested order, and the list test reads the memory counters before and
 * after its owners live.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "kcutil/KcUChecksum.h"
#include "kcutil/KcUComponent.h"
#include "kcutil/KcUError.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcUOption.h"
#include "kcutil/KcUStream.h"
#include "kcutil/KcUVector.h"
#include "kcutil_test_util.h"

namespace {

// ---------------------------------------------------------------- components and services

KcUComponent g_component; // static, so zero at load like the library's own

// The count runs 0, 1, 2, 1, 0, and a non-zero result marks the steps 0 to 1 and 1 to 0. An
// unmatched end must leave the count at 0: at -1 the next start would no longer be the outermost.
TEST(KcUComponent, OnlyOutermostCallsReport)
{
    EXPECT_FALSE(g_component.IsInitialised());
    EXPECT_EQ(0, g_component.Terminate()) << "unmatched end";
    EXPECT_EQ(0, g_component.GetCount());

    EXPECT_NE(0, g_component.Initialise("first", "id1"));
    EXPECT_EQ(0, g_component.Initialise("second", "id2"));
    // The nested start is counted, but its name and ident are dropped in favour of the outermost
    // ones.
    EXPECT_STREQ("first", g_component.GetName());
    EXPECT_STREQ("id1", g_component.GetIdent());
    EXPECT_EQ(2, g_component.GetCount());
    EXPECT_EQ(0, g_component.Terminate());
    EXPECT_TRUE(g_component.IsInitialised());
    EXPECT_NE(0, g_component.Terminate());
    EXPECT_FALSE(g_component.IsInitialised());
    EXPECT_EQ(0, g_component.Terminate());
    EXPECT_EQ(0, g_component.GetCount());
}

TEST(KcUServices, StartsAndEndsAreCounted)
{
    struct Service {
        const char* name;
        void (*initialise)();
        void (*terminate)();
        int (*is_initialised)();
        int (*count)();
    };
    const Service services[] = {
        {"KcUError", KcUError::Initialise, KcUError::Terminate, KcUError::IsInitialised,
         KcUError::GetInitCount},
        {"KcUStream", KcUStream::Initialise, KcUStream::Terminate, KcUStream::IsInitialised,
         KcUStream::GetInitCount},
        {"KcUSysRegistry", KcUSysRegistry::Initialise, KcUSysRegistry::Terminate,
         KcUSysRegistry::IsInitialised, KcUSysRegistry::GetInitCount},
        {"KcUMemory", KcUMemory::Initialise, KcUMemory::Terminate, KcUMemory::IsInitialised,
         KcUMemory::GetInitCount},
    };
    for (const Service& s : services) {
        // A service may already be running in this process, so the counts are measured from this
        // base.
        const int base = s.count();
        s.initialise();
        s.initialise();
        EXPECT_EQ(base + 2, s.count()) << s.name;
        EXPECT_TRUE(s.is_initialised()) << s.name;
        s.terminate();
        s.terminate();
        EXPECT_EQ(base, s.count()) << s.name;
        // With a base above 0 an extra end would take away a start that belongs to someone else.
        if (base == 0) {
            s.terminate(); // unmatched
            EXPECT_EQ(0, s.count()) << s.name;
            EXPECT_FALSE(s.is_initialised()) << s.name;
        }
    }
}

// ---------------------------------------------------------------- checksum

uint32_t Checksum(const void* bytes, size_t count)
{
    // Raw bytes in one call give the reference value for the typed Add methods.
    KcUChecksum sum;
    sum.AddBytes(bytes, count);
    return sum.End();
}

TEST(KcUChecksum, IsFnv1aOverLittleEndianBytes)
{
    // With nothing added the sum is the 32-bit FNV-1a offset basis.
    EXPECT_EQ(2166136261u, KcUChecksum().End());
    EXPECT_EQ(0xE40C292Cu, Checksum("a", 1)); // published FNV-1a test vector
    EXPECT_EQ(0xBF9CF968u, Checksum("foobar", 6));

    KcUChecksum nat;
    // Lowest byte first, 0x64636261 is 61 62 63 64, which is "abcd".
    nat.AddNat32(0x64636261);
    EXPECT_EQ(Checksum("abcd", 4), nat.End());
    KcUChecksum integer;
    integer.AddInt32(-2);
    EXPECT_EQ(Checksum("\xFE\xFF\xFF\xFF", 4), integer.End());
    KcUChecksum one;
    // AddFloat takes eight bytes: 1.0 is 0x3FF0000000000000, so F0 3F come last. The single below
    // takes four, with no count in front.
    one.AddFloat(1.0);
    EXPECT_EQ(Checksum("\0\0\0\0\0\0\xF0\x3F", 8), one.End());
    const float single = 1.0f;
    KcUChecksum singles;
    singles.AddSingleArray(&single, 1);
    EXPECT_EQ(Checksum("\0\0\x80\x3F", 4), singles.End());
}

TEST(KcUChecksum, NegativeZeroFoldsAndOtherValuesDiffer)
{
    auto of_float = [](double value) {
        KcUChecksum sum;
        sum.AddFloat(value);
        return sum.End();
    };
    // The two zeros compare equal but differ in the sign bit, so summing the raw bits would give
    // equal values different sums.
    EXPECT_EQ(of_float(0.0), of_float(-0.0));
    const float zeros[] = {0.0f, -0.0f};
    KcUChecksum a, b;
    a.AddSingleArray(zeros, 1);
    b.AddSingleArray(zeros + 1, 1);
    EXPECT_EQ(a.End(), b.End());

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN is unequal to itself, yet its sum has to be repeatable.
    EXPECT_EQ(of_float(nan), of_float(nan));
    const double distinct[] = {0.0, 1.0, -1.0, 0.5, 1e-300, nan,
                               std::numeric_limits<double>::infinity()};
    for (size_t i = 0; i < std::size(distinct); ++i) {
        for (size_t j = i + 1; j < std::size(distinct); ++j)
            EXPECT_NE(of_float(distinct[i]), of_float(distinct[j])) << i << " vs " << j;
    }

    KcUChecksum order1, order2;
    order1.AddInt32(1);
    order1.AddInt32(2);
    order2.AddInt32(2);
    order2.AddInt32(1);
    EXPECT_NE(order1.End(), order2.End());
}

// ---------------------------------------------------------------- options

class KcUOptionTest : public ::testing::Test {
protected:
    void TearDown() override { KcUOption::Reset(); }
};

TEST_F(KcUOptionTest, UnknownNameIsUnsetZeroAndKept)
{
    // Looking up an unknown key registers an unset entry, so the count is 2: the registry's
    // reference and this one. The second lookup below finds that same object.
    KcUAutoRefPtr<KcUName> name = KcUOption::GetName("kcutil.test.unknown");
    ASSERT_TRUE(name.IsNonNull());
    EXPECT_FALSE(name->IsSet());
    EXPECT_EQ(0, name->GetInt());
    EXPECT_STREQ("kcutil.test.unknown", name->GetKey());
    EXPECT_EQ(2, name->GetRefCount()) << "the registry keeps one reference";
    EXPECT_EQ(name.GetPtr(), KcUOption::GetName("kcutil.test.unknown").GetPtr());
    // Even a null key yields an object, so the result can be dereferenced without a check.
    EXPECT_TRUE(KcUOption::GetName(nullptr).IsNonNull());
}

TEST_F(KcUOptionTest, SetAndUnsetInstallNewValues)
{
    KcUAutoRefPtr<KcUName> before = KcUOption::GetName("kcutil.test.size");
    // SetInt puts a new object in the registry and leaves the one in before unchanged. The
    // registry drops its reference to the old one, whose count falls from 2 to 1.
    KcUOption::SetInt("kcutil.test.size", 12);
    KcUAutoRefPtr<KcUName> set = KcUOption::GetName("kcutil.test.size");
    EXPECT_TRUE(set->IsSet());
    EXPECT_EQ(12, set->GetInt());
    EXPECT_FALSE(before->IsSet()) << "a holder keeps the value it read";
    EXPECT_EQ(1, before->GetRefCount());

    KcUOption::Unset("kcutil.test.size");
    EXPECT_FALSE(KcUOption::GetName("kcutil.test.size")->IsSet());
    EXPECT_EQ(12, set->GetInt());
}

TEST_F(KcUOptionTest, ResetReleasesTheRegistryReferences)
{
    KcUOption::SetInt("kcutil.test.reset", 3);
    KcUAutoRefPtr<KcUName> held = KcUOption::GetName("kcutil.test.reset");
    EXPECT_EQ(2, held->GetRefCount());
    // The held object outlives the reset with its value 3, while the next lookup of the key gets a
    // fresh unset entry.
    KcUOption::Reset();
    EXPECT_EQ(1, held->GetRefCount());
    EXPECT_EQ(3, held->GetInt());
    EXPECT_FALSE(KcUOption::GetName("kcutil.test.reset")->IsSet());
}

// ---------------------------------------------------------------- log

TEST(KcUErrorLog, SinkReceivesEveryTextAsUtf8)
{
    kcutil_test::LogCapture log;
    KcUError::Log("plain \xC3\xA9");
    KcUError::Log(L"wide \u00e9\u20ac\U0001F600");
    KcUError::Log(u"utf16 \u20ac\U0001F600");
    KcUSysError::LogUTF8String("sys");
    // A null text sends no message, so five calls give four messages.
    KcUError::Log(static_cast<const char*>(nullptr));
    ASSERT_EQ(4u, log.messages.size());
    EXPECT_EQ("plain \xC3\xA9", log.messages[0]);
    // U+1F600 is one wchar_t or a surrogate pair, depending on the platform. Both must come out as
    // the same four UTF-8 bytes.
    EXPECT_EQ("wide \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", log.messages[1]);
    EXPECT_EQ("utf16 \xE2\x82\xAC\xF0\x9F\x98\x80", log.messages[2]);
    EXPECT_EQ("sys", log.messages[3]);
}

void CountingSink(const char*, void* context)
{
    ++*static_cast<int*>(context);
}

TEST(KcUErrorLog, SinksNestAndNullRestoresStandardError)
{
    int outer_count = 0;
    KcULogSink saved = nullptr;
    void* saved_context = nullptr;
    // The previous sink and its context are saved together, because the restore at the end needs
    // both.
    KcUError::SetLogSink(CountingSink, &outer_count, &saved, &saved_context);
    {
        kcutil_test::LogCapture inner;
        KcUError::Log("inner");
        EXPECT_EQ(1u, inner.messages.size());
    }
    KcUError::Log("outer");
    // The capture took "inner" and put this sink back when its block ended, so the count is 1 and
    // not 2.
    EXPECT_EQ(1, outer_count);

    KcUError::SetLogSink(nullptr, nullptr);
    testing::internal::CaptureStderr();
    KcUError::Log("to stderr");
    EXPECT_EQ("to stderr\n", testing::internal::GetCapturedStderr());
    KcUError::SetLogSink(saved, saved_context);
}

} // namespace

namespace {

// ---------------------------------------------------------------- trailing storage

// An owner's room right after a list: used in place, never freed, left behind on growth and
// on a swap (the room belongs to the place, not to the elements).
TEST(KcUVoidPtrVectorTrailing, RoomIsUsedInPlaceAndNeverFreed)
{
    // Member order matters: the list is told a slot count but no address, so the room has to
    // follow it directly.
    struct Owner {
        KcUVoidPtrVector list;
        void* room[2];
    };
    const size_t blocks = KcUMemory::GetLiveBlocks();
    const size_t mismatches = KcUMemory::GetSizeMismatchCount();
    int a = 0, b = 0, c = 0;
    {
        Owner o;
        ASSERT_TRUE(o.list.UseTrailingStorage(2));
        EXPECT_FALSE(o.list.UseTrailingStorage(2));
        ASSERT_TRUE(o.list.PushBack(&a));
        ASSERT_TRUE(o.list.PushBack(&b));
        EXPECT_EQ(o.list.Data(), o.room);
        EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks);
        // Two pushes fill the room without a heap block. The third does not fit, so the elements
        // move to a block and the live count rises by one.
        ASSERT_TRUE(o.list.PushBack(&c));
        EXPECT_NE(o.list.Data(), o.room);
        EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks + 1);

        Owner p;
        ASSERT_TRUE(p.list.UseTrailingStorage(2));
        ASSERT_TRUE(p.list.PushBack(&c));
        // Here o has three elements on the heap and p has one in its room. The heap elements can
        // change hands, but the element in p.room has to move out of it, because that room ends
        // with p.
        o.list.Swap(p.list);
        ASSERT_EQ(o.list.Size(), 1);
        EXPECT_EQ(o.list[0], &c);
        EXPECT_NE(o.list.Data(), p.room);
        ASSERT_EQ(p.list.Size(), 3);
        EXPECT_EQ(p.list[0], &a);
        EXPECT_EQ(p.list[2], &c);

        Owner q; // a list with storage of its own refuses the room
        ASSERT_TRUE(q.list.PushBack(&a));
        EXPECT_FALSE(q.list.UseTrailingStorage(2));
    }
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks);
    EXPECT_EQ(KcUMemory::GetSizeMismatchCount(), mismatches);
}

} // namespace
