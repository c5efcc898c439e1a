#include "kcogl/KcOglNode.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kcutil/KcUMemory.h"
#include "kcutil/KcUStream.h"

namespace {

// ---------------------------------------------------------------- test node classes

int g_live_nodes = 0; // test nodes constructed and not yet destroyed

// Allocated over KcUMemory so that a node nobody releases shows up as a live block.
class TstBase : public KcOglNode {
public:
    TstBase() { ++g_live_nodes; }
    ~TstBase() override { --g_live_nodes; }
    static void* operator new(size_t size) noexcept
    {
        return KcUMemory::Alloc(size, alignof(std::max_align_t));
    }
    static void operator delete(void* block, size_t size) noexcept
    {
        KcUMemory::Dealloc(block, size, alignof(std::max_align_t));
    }
};

// A value and one owned child of its own class or a subclass.
class TstNode : public TstBase {
public:
    static int m_class_type;
    static void* Create(KcUReadStream*, int) { return static_cast<KcOglNode*>(new TstNode); }

    TstNode(int value = 0, KcOglNode* child = nullptr) : m_value(value), m_child(nullptr)
    {
        SetChild(child);
    }
    ~TstNode() override
    {
        if (m_destroyed)
            *m_destroyed = true;
        SetChild(nullptr);
    }
    void SetChild(KcOglNode* child)
    {
        if (child)
            child->Ref();
        if (m_child)
            m_child->Unref();
        m_child = child;
    }
    int GetType() const override { return m_class_type; }

    int m_value;
    KcOglNode* m_child;
    bool* m_destroyed = nullptr;

protected:
    int EqualsImpl(const KcOglNode* other) const override
    {
        const TstNode* node = static_cast<const TstNode*>(other);
        if (node->m_value != m_value)
            return 0;
        if (!m_child || !node->m_child)
            return m_child == node->m_child;
        return m_child->Equals(node->m_child);
    }
    void WriteContents(KcUWriteStream* stream) const override
    {
        stream->WriteInt32(m_value);
        Write(stream, m_child);
    }
    void ReadContents(KcUReadStream* stream) override
    {
        m_value = stream->ReadInt32();
        SetChild(ReadChecked(stream, TstNode::m_class_type));
    }
};
int TstNode::m_class_type = 0;

class TstSubNode : public TstNode {
public:
    static int m_class_type;
    static void* Create(KcUReadStream*, int) { return static_cast<KcOglNode*>(new TstSubNode); }
    TstSubNode(int value = 0, KcOglNode* child = nullptr) : TstNode(value, child) {}
    int GetType() const override { return m_class_type; }
};
int TstSubNode::m_class_type = 0;

// Derives from the root, not from TstNode.
class TstOther : public TstBase {
public:
    static int m_class_type;
    static void* Create(KcUReadStream*, int) { return static_cast<KcOglNode*>(new TstOther); }
    int GetType() const override { return m_class_type; }
    int m_value = 0;

protected:
    void WriteContents(KcUWriteStream* stream) const override { stream->WriteInt32(m_value); }
    void ReadContents(KcUReadStream* stream) override { m_value = stream->ReadInt32(); }
};
int TstOther::m_class_type = 0;

// Writes two Int32s and reads as many as the test asks: a reader of another version of the
// class that expects less or more than is there.
class TstMisreader : public TstBase {
public:
    static int m_class_type;
    static int m_reads;
    static void* Create(KcUReadStream*, int) { return static_cast<KcOglNode*>(new TstMisreader); }
    int GetType() const override { return m_class_type; }

protected:
    void WriteContents(KcUWriteStream* stream) const override
    {
        stream->WriteInt32(1);
        stream->WriteInt32(2);
    }
    void ReadContents(KcUReadStream* stream) override
    {
        for (int i = 0; i < m_reads; ++i)
            stream->ReadInt32();
    }
};
int TstMisreader::m_class_type = 0;
int TstMisreader::m_reads = 2;

// Holds a shared node; when asked, its reader runs past the record after reading it.
class TstSharedHolder : public TstBase {
public:
    static int m_class_type;
    static bool m_overrun;
    static void* Create(KcUReadStream*, int)
    {
        return static_cast<KcOglNode*>(new TstSharedHolder);
    }
    ~TstSharedHolder() override { SetShared(nullptr); }
    void SetShared(KcOglNode* shared)
    {
        if (shared)
            shared->Ref();
        if (m_shared)
            m_shared->Unref();
        m_shared = shared;
    }
    int GetType() const override { return m_class_type; }
    KcOglNode* m_shared = nullptr;

protected:
    void WriteContents(KcUWriteStream* stream) const override
    {
        KcOglDB::WriteSharedNode(stream, m_shared);
    }
    void ReadContents(KcUReadStream* stream) override
    {
        SetShared(KcOglDB::ReadSharedNode(stream));
        if (m_overrun)
            stream->ReadInt32();
    }
};
int TstSharedHolder::m_class_type = 0;
bool TstSharedHolder::m_overrun = false;

// ---------------------------------------------------------------- helpers

uint32_t Nat32At(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The bytes after the header.
std::vector<uint8_t> Body(const KcUWriteStream& stream)
{
    return std::vector<uint8_t>(stream.GetData() + KCU_STREAM_HEADER_SIZE,
                                stream.GetData() + stream.GetSize());
}

void Release(KcOglNode* node)
{
    if (node) {
        node->Ref();
        node->Unref();
    }
}

// The head of a record written by hand: a new class name and the length of the contents.
void PutRecordHead(KcUWriteStream& stream, const char* name, uint32_t length)
{
    stream.WriteNat8(1);
    stream.WriteString(name);
    stream.WriteNat32(length);
}

// A chain of depth nodes, each the child of the one before.
KcOglNode* MakeChain(int depth)
{
    KcOglNode* chain = nullptr;
    for (int i = depth; i > 0; --i)
        chain = new TstNode(i, chain);
    return chain;
}

class OglNodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_live_blocks = KcUMemory::GetLiveBlocks();
        KcOglNode::Initialise();
        const int root = KcOglNode::m_class_type;
        ASSERT_NE(0, KcOglNode::RegisterSubClass(&TstNode::m_class_type, "TstNode", root,
                                                 &TstNode::Create));
        ASSERT_NE(0, KcOglNode::RegisterSubClass(&TstSubNode::m_class_type, "TstSubNode",
                                                 TstNode::m_class_type, &TstSubNode::Create));
        ASSERT_NE(0, KcOglNode::RegisterSubClass(&TstOther::m_class_type, "TstOther", root,
                                                 &TstOther::Create));
        ASSERT_NE(0, KcOglNode::RegisterSubClass(&TstMisreader::m_class_type, "TstMisreader",
                                                 root, &TstMisreader::Create));
        ASSERT_NE(0, KcOglNode::RegisterSubClass(&TstSharedHolder::m_class_type,
                                                 "TstSharedHolder", root,
                                                 &TstSharedHolder::Create));
        TstMisreader::m_reads = 2;
        TstSharedHolder::m_overrun = false;
    }
    void TearDown() override
    {
        KcOglNode::UnregisterSubClass(&TstSharedHolder::m_class_type);
        KcOglNode::UnregisterSubClass(&TstMisreader::m_class_type);
        KcOglNode::UnregisterSubClass(&TstOther::m_class_type);
        KcOglNode::UnregisterSubClass(&TstSubNode::m_class_type);
        KcOglNode::UnregisterSubClass(&TstNode::m_class_type);
        KcOglNode::Terminate();
        EXPECT_EQ(0, g_live_nodes);
        EXPECT_EQ(m_live_blocks, KcUMemory::GetLiveBlocks());
    }
    size_t m_live_blocks = 0;
};

// ---------------------------------------------------------------- start and end

TEST(KcOglNodeStart, NestedStartsCountOneRootRegistrationEach)
{
    ASSERT_FALSE(KcOglNode::IsInitialised());
    const int stream_count = KcUStream::GetInitCount();

    KcOglNode::Initialise();
    const int root = KcOglNode::m_class_type;
    ASSERT_TRUE(KcOglNode::IsTypeValid(root));
    EXPECT_STREQ("KcOglNode", KcOglNode::GetTypeName(root));
    EXPECT_EQ(0, KcOglNode::GetParentType(root));
    EXPECT_EQ(stream_count + 1, KcUStream::GetInitCount());

    KcOglNode::Initialise();
    EXPECT_EQ(root, KcOglNode::m_class_type);
    EXPECT_EQ(2, KcOglNode::GetRegistrationCount(root));
    EXPECT_EQ(stream_count + 1, KcUStream::GetInitCount());

    KcOglNode::Terminate();
    EXPECT_TRUE(KcOglNode::IsInitialised());
    EXPECT_TRUE(KcOglNode::IsTypeValid(root));
    EXPECT_EQ(stream_count + 1, KcUStream::GetInitCount());

    KcOglNode::Terminate();
    EXPECT_FALSE(KcOglNode::IsInitialised());
    EXPECT_EQ(0, KcOglNode::m_class_type);
    EXPECT_FALSE(KcOglNode::IsTypeValid(root));
    EXPECT_EQ(stream_count, KcUStream::GetInitCount());

    // An unmatched end is ignored; a new start gets the root its old id back.
    KcOglNode::Terminate();
    EXPECT_EQ(stream_count, KcUStream::GetInitCount());
    KcOglNode::Initialise();
    EXPECT_EQ(root, KcOglNode::m_class_type);
    KcOglNode::Terminate();
}

// ---------------------------------------------------------------- registry

TEST_F(OglNodeTest, RegistrationsNestAndIdsAreReused)
{
    const int root = KcOglNode::m_class_type;
    const int valid_before = KcOglNode::GetValidTypeCount();
    int slot = 0;
    const int id = KcOglNode::RegisterSubClass(&slot, "TstTemp", root, &TstOther::Create);
    ASSERT_NE(0, id);
    EXPECT_EQ(id, slot);
    EXPECT_EQ(valid_before + 1, KcOglNode::GetValidTypeCount());

    int second_slot = 0;
    EXPECT_EQ(id, KcOglNode::RegisterSubClass(&second_slot, "TstTemp", root, nullptr));
    EXPECT_EQ(id, second_slot);
    EXPECT_EQ(2, KcOglNode::GetRegistrationCount(id));
    EXPECT_EQ(valid_before + 1, KcOglNode::GetValidTypeCount());

    KcOglNode::UnregisterSubClass(&slot);
    EXPECT_TRUE(KcOglNode::IsTypeValid(id));
    EXPECT_EQ(id, slot);
    EXPECT_EQ(id, KcOglNode::FindType("TstTemp"));

    KcOglNode::UnregisterSubClass(&second_slot);
    EXPECT_FALSE(KcOglNode::IsTypeValid(id));
    EXPECT_EQ(0, second_slot);
    EXPECT_EQ(0, KcOglNode::GetRegistrationCount(id));
    EXPECT_EQ(0, KcOglNode::FindType("TstTemp"));
    EXPECT_EQ(nullptr, KcOglNode::GetTypeName(id));
    EXPECT_EQ(nullptr, KcOglNode::GetCreateFunction(id));
    EXPECT_EQ(valid_before, KcOglNode::GetValidTypeCount());

    // Undoing more registrations than were made changes nothing.
    slot = id;
    KcOglNode::UnregisterSubClass(&slot);
    EXPECT_EQ(0, KcOglNode::GetRegistrationCount(id));
    KcOglNode::UnregisterSubClass(nullptr);

    // The name gets its old id back, with the parent and create function of the new
    // registration.
    EXPECT_EQ(id, KcOglNode::RegisterSubClass(&slot, "TstTemp", TstNode::m_class_type,
                                              &TstNode::Create));
    EXPECT_EQ(TstNode::m_class_type, KcOglNode::GetParentType(id));
    EXPECT_EQ(&TstNode::Create, KcOglNode::GetCreateFunction(id));
    KcOglNode::UnregisterSubClass(&slot);
}

TEST_F(OglNodeTest, LaterRegistrationOnlyFillsAMissingCreateFunction)
{
    const int root = KcOglNode::m_class_type;
    int first = 0, second = 0, third = 0;
    const int id = KcOglNode::RegisterSubClass(&first, "TstLate", root, nullptr);
    ASSERT_NE(0, id);
    EXPECT_EQ(nullptr, KcOglNode::GetCreateFunction(id));

    EXPECT_EQ(id, KcOglNode::RegisterSubClass(&second, "TstLate", TstNode::m_class_type,
                                              &TstOther::Create));
    EXPECT_EQ(&TstOther::Create, KcOglNode::GetCreateFunction(id));
    EXPECT_EQ(root, KcOglNode::GetParentType(id));

    EXPECT_EQ(id, KcOglNode::RegisterSubClass(&third, "TstLate", root, &TstNode::Create));
    EXPECT_EQ(&TstOther::Create, KcOglNode::GetCreateFunction(id));

    KcOglNode::UnregisterSubClass(&first);
    KcOglNode::UnregisterSubClass(&second);
    KcOglNode::UnregisterSubClass(&third);
    EXPECT_FALSE(KcOglNode::IsTypeValid(id));
}

TEST_F(OglNodeTest, RegistrationRefusesBadArguments)
{
    int unregistered = 0;
    ASSERT_NE(0, KcOglNode::RegisterSubClass(&unregistered, "TstGone", KcOglNode::m_class_type,
                                             nullptr));
    const int gone = unregistered;
    KcOglNode::UnregisterSubClass(&unregistered);

    const std::string longest(255, 'n');
    const std::string too_long(256, 'n');
    struct Case {
        const char* what;
        bool null_slot;
        const char* name;
        int parent;
        bool accepted;
    };
    const Case cases[] = {
        {"null slot", true, "TstArg", KcOglNode::m_class_type, false},
        {"null name", false, nullptr, KcOglNode::m_class_type, false},
        {"empty name", false, "", KcOglNode::m_class_type, false},
        {"name too long for a record", false, too_long.c_str(), KcOglNode::m_class_type, false},
        {"longest name", false, longest.c_str(), KcOglNode::m_class_type, true},
        {"parent 0", false, "TstArg", 0, false},
        {"parent out of range", false, "TstArg", 100000, false},
        {"negative parent", false, "TstArg", -1, false},
        {"unregistered parent", false, "TstArg", gone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int slot = -7;
        const int id =
            KcOglNode::RegisterSubClass(c.null_slot ? nullptr : &slot, c.name, c.parent, nullptr);
        if (c.accepted) {
            EXPECT_NE(0, id);
            EXPECT_EQ(id, slot);
            KcOglNode::UnregisterSubClass(&slot);
        } else {
            EXPECT_EQ(0, id);
            EXPECT_EQ(-7, slot);
        }
    }
    // The root can only be registered by Initialise.
    int root_slot = 0;
    EXPECT_EQ(0, KcOglNode::RegisterSubClass(&root_slot, "KcOglNode", 0, nullptr));
    EXPECT_EQ(1, KcOglNode::GetRegistrationCount(KcOglNode::m_class_type));
}

TEST_F(OglNodeTest, SubTypesFollowTheParents)
{
    const int root = KcOglNode::m_class_type;
    const int node = TstNode::m_class_type;
    const int sub = TstSubNode::m_class_type;
    const int other = TstOther::m_class_type;
    struct Case {
        int type;
        int base;
        int expected;
    };
    const Case cases[] = {
        {sub, node, 1},  {sub, root, 1},   {node, node, 1}, {root, root, 1},
        {node, sub, 0},  {other, node, 0}, {sub, other, 0}, {root, node, 0},
        {node, 0, 0},    {0, root, 0},     {100000, root, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " under " << c.base);
        EXPECT_EQ(c.expected, KcOglNode::IsSubType(c.type, c.base));
    }
    EXPECT_EQ(node, KcOglNode::GetParentType(sub));
    EXPECT_EQ(sub, KcOglNode::FindType("TstSubNode"));
    EXPECT_EQ(0, KcOglNode::FindType("TstSub"));
    EXPECT_EQ(0, KcOglNode::FindType(nullptr));
}

TEST_F(OglNodeTest, ReusedIdCannotCloseALoopOfParents)
{
    int a = 0, b = 0;
    const int a_id = KcOglNode::RegisterSubClass(&a, "TstLoopA", KcOglNode::m_class_type, nullptr);
    ASSERT_NE(0, KcOglNode::RegisterSubClass(&b, "TstLoopB", a_id, nullptr));
    KcOglNode::UnregisterSubClass(&a);
    EXPECT_EQ(0, KcOglNode::RegisterSubClass(&a, "TstLoopA", b, nullptr));
    EXPECT_FALSE(KcOglNode::IsTypeValid(a_id));
    // The walk still follows the parent the old registration stored.
    EXPECT_TRUE(KcOglNode::IsSubType(b, KcOglNode::m_class_type));
    KcOglNode::UnregisterSubClass(&b);
}

// ---------------------------------------------------------------- references and equality

TEST_F(OglNodeTest, LastUnrefDestroysAndReleasesChildren)
{
    bool parent_gone = false, child_gone = false;
    TstNode* child = new TstNode(2);
    child->m_destroyed = &child_gone;
    TstNode* parent = new TstNode(1, child);
    parent->m_destroyed = &parent_gone;
    EXPECT_EQ(1, child->GetRefCount());

    parent->Ref();
    parent->Ref();
    parent->Unref();
    EXPECT_FALSE(parent_gone);
    EXPECT_EQ(1, parent->GetRefCount());
    parent->Unref();
    EXPECT_TRUE(parent_gone);
    EXPECT_TRUE(child_gone);
}

TEST_F(OglNodeTest, EqualsNeedsOneTypeAndEqualContents)
{
    KcOglNode* a = new TstNode(1, new TstNode(2));
    KcOglNode* same = new TstNode(1, new TstNode(2));
    KcOglNode* other_child = new TstNode(1, new TstNode(3));
    KcOglNode* sub = new TstSubNode(1, new TstNode(2));
    KcOglNode* plain = new TstOther;
    KcOglNode* nodes[] = {a, same, other_child, sub, plain};
    for (KcOglNode* node : nodes)
        node->Ref();

    EXPECT_TRUE(a->Equals(a));
    EXPECT_TRUE(a->Equals(same));
    EXPECT_FALSE(a->Equals(nullptr));
    EXPECT_FALSE(a->Equals(other_child));
    EXPECT_FALSE(a->Equals(sub)); // equal contents, another type
    EXPECT_FALSE(sub->Equals(a));
    EXPECT_FALSE(plain->Equals(a));

    for (KcOglNode* node : nodes)
        node->Unref();
}

// ---------------------------------------------------------------- records

TEST_F(OglNodeTest, TreeRoundTrips)
{
    KcOglNode* tree = new TstNode(1, new TstSubNode(-2, new TstNode(3)));
    tree->Ref();
    KcUWriteStream out;
    KcOglNode::Write(&out, tree);
    KcOglNode::Write(&out, nullptr);
    ASSERT_FALSE(out.IsError());

    {
        KcUReadStream in(out.GetData(), out.GetSize());
        KcOglNode* copy = KcOglNode::ReadChecked(&in, KcOglNode::m_class_type);
        ASSERT_NE(nullptr, copy);
        EXPECT_EQ(0, copy->GetRefCount());
        EXPECT_TRUE(tree->Equals(copy));
        const KcOglNode* middle = static_cast<TstNode*>(copy)->m_child;
        ASSERT_NE(nullptr, middle);
        EXPECT_EQ(TstSubNode::m_class_type, middle->GetType());
        EXPECT_EQ(nullptr, KcOglNode::ReadChecked(&in, KcOglNode::m_class_type));
        EXPECT_FALSE(in.IsError());
        EXPECT_EQ(0u, in.GetRemaining());
        Release(copy);
    }
    tree->Unref();
}

TEST_F(OglNodeTest, EachClassNameIsWrittenOnce)
{
    KcOglNode* first = new TstNode(5);
    KcOglNode* second = new TstNode(6);
    first->Ref();
    second->Ref();
    KcUWriteStream out;
    KcOglNode::Write(&out, first);
    KcOglNode::Write(&out, second);
    KcOglNode::Write(&out, nullptr);
    first->Unref();
    second->Unref();

    ASSERT_GE(out.GetSize(), KCU_STREAM_HEADER_SIZE);
    EXPECT_EQ(0, std::memcmp(out.GetData(), KCU_STREAM_MAGIC, 4));
    EXPECT_EQ(static_cast<uint32_t>(KCU_FORMAT_VERSION_CURRENT), Nat32At(out.GetData() + 4));
    const std::vector<uint8_t> expected = {
        1, 7, 0, 0, 0, 'T', 's', 't', 'N', 'o', 'd', 'e', // new class "TstNode", index 0
        5, 0, 0, 0,                                       // content length
        5, 0, 0, 0, 0,                                    // value 5, null child
        2, 0, 0, 0, 0,                                    // class of index 0
        5, 0, 0, 0,                                       // content length
        6, 0, 0, 0, 0,                                    // value 6, null child
        0,                                                // null record
    };
    EXPECT_EQ(expected, Body(out));
}

TEST_F(OglNodeTest, RecordsOfUnknownClassesAreSkipped)
{
    TstOther* unknown = new TstOther;
    KcOglNode* known = new TstNode(42);
    unknown->Ref();
    known->Ref();
    KcUWriteStream out;
    KcOglNode::Write(&out, unknown); // new class name
    KcOglNode::Write(&out, unknown); // the same name by index
    KcOglNode::Write(&out, known);
    // Another program's class, not registered here.
    PutRecordHead(out, "TstElsewhere", 3);
    out.WriteBytes("abc", 3);
    KcOglNode::Write(&out, known);
    ASSERT_FALSE(out.IsError());
    unknown->Unref();
    known->Unref();

    KcOglNode::UnregisterSubClass(&TstOther::m_class_type);
    KcUReadStream in(out.GetData(), out.GetSize());
    const int root = KcOglNode::m_class_type;
    EXPECT_EQ(nullptr, KcOglNode::ReadChecked(&in, root));
    EXPECT_EQ(nullptr, KcOglNode::ReadChecked(&in, root));
    KcOglNode* read = KcOglNode::ReadChecked(&in, root);
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(42, static_cast<TstNode*>(read)->m_value);
    Release(read);
    EXPECT_EQ(nullptr, KcOglNode::ReadChecked(&in, root));
    read = KcOglNode::ReadChecked(&in, root);
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(42, static_cast<TstNode*>(read)->m_value);
    Release(read);
    EXPECT_FALSE(in.IsError());
    EXPECT_EQ(0u, in.GetRemaining());
}

TEST_F(OglNodeTest, UnexpectedTypesAreSkipped)
{
    int uncreatable = 0;
    ASSERT_NE(0, KcOglNode::RegisterSubClass(&uncreatable, "TstUncreatable",
                                             KcOglNode::m_class_type, nullptr));
    struct UncreatableNode : public TstOther {
        explicit UncreatableNode(int type) : m_type(type) {}
        int GetType() const override { return m_type; }
        int m_type;
    };
    struct Case {
        const char* what;
        KcOglNode* node;
        int expected_type;
        bool read;
    };
    const Case cases[] = {
        {"the expected class", new TstNode(1), TstNode::m_class_type, true},
        {"a subclass", new TstSubNode(1), TstNode::m_class_type, true},
        {"any node", new TstOther, KcOglNode::m_class_type, true},
        {"a base class", new TstNode(1), TstSubNode::m_class_type, false},
        {"an unrelated class", new TstOther, TstNode::m_class_type, false},
        {"no expected type", new TstNode(1), 0, false},
        {"an invalid expected type", new TstNode(1), 100000, false},
        {"no create function", new UncreatableNode(uncreatable), KcOglNode::m_class_type, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.node->Ref();
        KcOglNode* next = new TstNode(99);
        next->Ref();
        KcUWriteStream out;
        KcOglNode::Write(&out, c.node);
        KcOglNode::Write(&out, next);
        c.node->Unref();
        next->Unref();

        KcUReadStream in(out.GetData(), out.GetSize());
        KcOglNode* read = KcOglNode::ReadChecked(&in, c.expected_type);
        EXPECT_EQ(c.read, read != nullptr);
        Release(read);
        read = KcOglNode::ReadChecked(&in, TstNode::m_class_type);
        ASSERT_NE(nullptr, read);
        EXPECT_EQ(99, static_cast<TstNode*>(read)->m_value);
        Release(read);
        EXPECT_FALSE(in.IsError());
    }
    KcOglNode::UnregisterSubClass(&uncreatable);
}

TEST_F(OglNodeTest, ReadersOfAnotherLayoutResumeAfterTheRecord)
{
    // The record holds two Int32s. Reading fewer passes over the rest; reading more overruns
    // the record, and the node is dropped while the stream goes on.
    struct Case {
        int reads;
        bool kept;
    };
    const Case cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.reads << " reads");
        KcOglNode* misread = new TstMisreader;
        KcOglNode* next = new TstNode(7, new TstNode(8));
        KcOglNode* holder = new TstNode(6, misread);
        holder->Ref();
        misread->Ref();
        next->Ref();
        KcUWriteStream out;
        KcOglNode::Write(&out, holder); // the misread record nested
        KcOglNode::Write(&out, misread);                 // and at the top
        KcOglNode::Write(&out, next);

        TstMisreader::m_reads = c.reads;
        KcUReadStream in(out.GetData(), out.GetSize());
        // A TstNode holds a TstNode child only, so the nested record is skipped as unexpected
        // in every case; the outer node survives.
        KcOglNode* outer = KcOglNode::ReadChecked(&in, KcOglNode::m_class_type);
        ASSERT_NE(nullptr, outer);
        EXPECT_EQ(nullptr, static_cast<TstNode*>(outer)->m_child);
        Release(outer);
        KcOglNode* read = KcOglNode::ReadChecked(&in, KcOglNode::m_class_type);
        EXPECT_EQ(c.kept, read != nullptr);
        Release(read);
        read = KcOglNode::ReadChecked(&in, KcOglNode::m_class_type);
        ASSERT_NE(nullptr, read);
        EXPECT_TRUE(next->Equals(read));
        Release(read);
        EXPECT_FALSE(in.IsError());
        holder->Unref();
        misread->Unref();
        next->Unref();
    }
}

TEST_F(OglNodeTest, OverrunNestedRecordDropsOnlyTheChild)
{
    // A child that reads past its record leaves its parent intact.
    KcOglNode* parent = new TstNode(1, new TstNode(2));
    parent->Ref();
    KcUWriteStream out;
    KcOglNode::Write(&out, parent);
    parent->Unref();
    std::vector<uint8_t> bytes(out.GetData(), out.GetData() + out.GetSize());
    // The child record: tag 2, index, length, then its 5 bytes. Shrinking its length by one
    // makes its reader overrun; the byte left over belongs to the parent, which passes over it.
    const size_t child_length_at = bytes.size() - 5 - 4;
    ASSERT_EQ(5u, Nat32At(&bytes[child_length_at]));
    bytes[child_length_at] = 4;

    KcUReadStream in(bytes.data(), bytes.size());
    KcOglNode* read = KcOglNode::ReadChecked(&in, TstNode::m_class_type);
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(1, static_cast<TstNode*>(read)->m_value);
    EXPECT_EQ(nullptr, static_cast<TstNode*>(read)->m_child);
    EXPECT_FALSE(in.IsError());
    EXPECT_EQ(0u, in.GetRemaining());
    Release(read);
}

TEST_F(OglNodeTest, MalformedRecordsFailTheStream)
{
    const std::string long_name(256, 'x');
    struct Case {
        const char* what;
        void (*put)(KcUWriteStream&, const std::string&);
        int error;
    };
    const Case cases[] = {
        {"unknown tag",
         [](KcUWriteStream& s, const std::string&) { s.WriteNat8(9); },
         KCU_STREAM_ERROR_BAD_RECORD},
        {"shared-node tag",
         [](KcUWriteStream& s, const std::string&) {
             s.WriteNat8(4);
             s.WriteNat32(1);
         },
         KCU_STREAM_ERROR_BAD_RECORD},
        {"name index never given",
         [](KcUWriteStream& s, const std::string&) {
             s.WriteNat8(2);
             s.WriteNat32(0);
             s.WriteNat32(0);
         },
         KCU_STREAM_ERROR_BAD_RECORD},
        {"name index past the table",
         [](KcUWriteStream& s, const std::string&) {
             PutRecordHead(s, "TstNode", 0); // dropped: its reader overruns it
             s.WriteNat8(2);
             s.WriteNat32(1);
             s.WriteNat32(0);
         },
         KCU_STREAM_ERROR_BAD_RECORD},
        {"class name of 256 bytes",
         [](KcUWriteStream& s, const std::string& name) { PutRecordHead(s, name.c_str(), 0); },
         KCU_STREAM_ERROR_BAD_RECORD},
        {"huge class name length",
         [](KcUWriteStream& s, const std::string&) {
             s.WriteNat8(1);
             s.WriteNat32(0xFFFFFFFFu);
         },
         KCU_STREAM_ERROR_BAD_RECORD},
        {"huge content length",
         [](KcUWriteStream& s, const std::string&) {
             PutRecordHead(s, "TstNode", 0xFFFFFFF0u);
             s.WriteInt32(1);
             s.WriteNat8(0);
         },
         KCU_STREAM_ERROR_TRUNCATED},
        {"name cut short",
         [](KcUWriteStream& s, const std::string&) {
             s.WriteNat8(1);
             s.WriteNat32(20);
             s.WriteBytes("TstNode", 7);
         },
         KCU_STREAM_ERROR_TRUNCATED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KcUWriteStream out;
        c.put(out, long_name);
        ASSERT_FALSE(out.IsError());
        KcUReadStream in(out.GetData(), out.GetSize());
        KcOglNode* first = KcOglNode::ReadChecked(&in, KcOglNode::m_class_type);
        KcOglNode* second = KcOglNode::ReadChecked(&in, KcOglNode::m_class_type);
        EXPECT_EQ(nullptr, first);
        EXPECT_EQ(nullptr, second);
        EXPECT_EQ(c.error, in.GetErrorCode());
    }
}

TEST_F(OglNodeTest, EveryTruncationFailsCleanly)
{
    KcOglNode* nodes[] = {new TstNode(1, new TstSubNode(2, new TstNode(3))), new TstOther,
                          new TstNode(4)};
    KcUWriteStream out;
    for (KcOglNode* node : nodes) {
        node->Ref();
        KcOglNode::Write(&out, node);
    }
    ASSERT_FALSE(out.IsError());
    const int written = g_live_nodes;

    for (size_t size = 0; size <= out.GetSize(); ++size) {
        SCOPED_TRACE(testing::Message() << size << " of " << out.GetSize() << " bytes");
        // A copy of exactly the prefix, so that the sanitizer sees any read past it.
        std::unique_ptr<uint8_t[]> prefix(new uint8_t[size + 1]);
        std::memcpy(prefix.get(), out.GetData(), size);
        {
            KcUReadStream in(prefix.get(), size);
            int read_count = 0;
            for (int i = 0; i < 3; ++i) {
                KcOglNode* read = KcOglNode::ReadChecked(&in, KcOglNode::m_class_type);
                if (read) {
                    EXPECT_TRUE(nodes[i]->Equals(read));
                    ++read_count;
                }
                Release(read);
            }
            if (size == out.GetSize()) {
                EXPECT_EQ(3, read_count);
                EXPECT_FALSE(in.IsError());
            } else {
                EXPECT_TRUE(in.IsError());
                EXPECT_LT(read_count, 3);
            }
        }
        EXPECT_EQ(written, g_live_nodes);
    }
    for (KcOglNode* node : nodes)
        node->Unref();
}

TEST_F(OglNodeTest, RecordsNestedTooDeeplyArePassedOver)
{
    // Records deeper than 64 levels are failed as too deep and passed over whole, so reading
    // recurses no further than the limit and goes on after them.
    const int depths[] = {63, 64, 65, 200};
    for (int depth : depths) {
        SCOPED_TRACE(testing::Message() << "depth " << depth);
        KcOglNode* chain = MakeChain(depth);
        KcOglNode* next = new TstNode(99);
        chain->Ref();
        next->Ref();
        KcUWriteStream out;
        KcOglNode::Write(&out, chain);
        KcOglNode::Write(&out, next);
        ASSERT_FALSE(out.IsError());
        {
            KcUReadStream in(out.GetData(), out.GetSize());
            KcOglNode* read = KcOglNode::ReadChecked(&in, KcOglNode::m_class_type);
            ASSERT_NE(nullptr, read);
            int read_depth = 0;
            for (const KcOglNode* n = read; n; n = static_cast<const TstNode*>(n)->m_child)
                ++read_depth;
            EXPECT_EQ(depth < 64 ? depth : 64, read_depth);
            if (depth <= 64) {
                EXPECT_TRUE(chain->Equals(read));
            }
            Release(read);
            read = KcOglNode::ReadChecked(&in, KcOglNode::m_class_type);
            ASSERT_NE(nullptr, read);
            EXPECT_TRUE(next->Equals(read));
            Release(read);
            EXPECT_FALSE(in.IsError());
        }
        EXPECT_EQ(depth + 1, g_live_nodes);
        chain->Unref();
        next->Unref();
    }
}

TEST_F(OglNodeTest, WritingNeedsANamedClassAndTheNodeTables)
{
    struct Foreign : public KcUStreamContext {};
    int gone = 0;
    ASSERT_NE(0, KcOglNode::RegisterSubClass(&gone, "TstGone", KcOglNode::m_class_type, nullptr));
    struct GoneNode : public TstOther {
        explicit GoneNode(int type) : m_type(type) {}
        int GetType() const override { return m_type; }
        int m_type;
    };
    KcOglNode* node = new GoneNode(gone);
    node->Ref();
    KcOglNode::UnregisterSubClass(&gone);
    {
        KcUWriteStream out;
        KcOglNode::Write(&out, node);
        EXPECT_EQ(KCU_STREAM_ERROR_BAD_RECORD, out.GetErrorCode());
    }
    {
        KcOglNode* known = new TstNode(1);
        known->Ref();
        KcUWriteStream out;
        out.SetContext(new Foreign);
        KcOglNode::Write(&out, known);
        EXPECT_EQ(KCU_STREAM_ERROR_BAD_RECORD, out.GetErrorCode());
        known->Unref();
    }
    node->Unref();
}

// ---------------------------------------------------------------- shared nodes

TEST_F(OglNodeTest, SharedNodeIsWrittenOnceAndReadAsOneNode)
{
    bool shared_gone = false;
    TstNode* shared = new TstNode(7);
    shared->Ref();
    KcOglNode* other = new TstNode(8);
    other->Ref();
    KcUWriteStream out;
    KcOglDB::WriteSharedNode(&out, shared);
    KcOglDB::WriteSharedNode(&out, other);
    KcOglDB::WriteSharedNode(&out, shared);
    KcOglDB::WriteSharedNode(&out, nullptr);
    ASSERT_FALSE(out.IsError());

    const std::vector<uint8_t> body = Body(out);
    ASSERT_GE(body.size(), 5u);
    EXPECT_EQ(4, body[0]);
    EXPECT_EQ(1u, Nat32At(&body[1]));
    EXPECT_EQ(1, body[5]); // the node record naming its class
    const std::vector<uint8_t> tail = {3, 1, 0, 0, 0, 0};
    ASSERT_GE(body.size(), tail.size());
    EXPECT_EQ(tail, std::vector<uint8_t>(body.end() - 6, body.end()));
    other->Unref();

    KcOglNode* first = nullptr;
    {
        KcUReadStream in(out.GetData(), out.GetSize());
        first = KcOglDB::ReadSharedNode(&in);
        ASSERT_NE(nullptr, first);
        EXPECT_TRUE(shared->Equals(first));
        KcOglNode* second_node = KcOglDB::ReadSharedNode(&in);
        ASSERT_NE(nullptr, second_node);
        EXPECT_EQ(8, static_cast<TstNode*>(second_node)->m_value);
        EXPECT_EQ(first, KcOglDB::ReadSharedNode(&in));
        EXPECT_EQ(nullptr, KcOglDB::ReadSharedNode(&in));
        EXPECT_FALSE(in.IsError());
        EXPECT_EQ(1, first->GetRefCount()); // the stream's reference
        first->Ref();
        static_cast<TstNode*>(first)->m_destroyed = &shared_gone;
    }
    // The stream gave its references back; the caller's keeps the node.
    EXPECT_FALSE(shared_gone);
    EXPECT_EQ(1, first->GetRefCount());
    first->Unref();
    EXPECT_TRUE(shared_gone);
    shared->Unref();
}

TEST_F(OglNodeTest, MalformedSharedNodes)
{
    KcOglNode* node = new TstNode(3);
    node->Ref();
    struct Case {
        const char* what;
        void (*put)(KcUWriteStream&, KcOglNode*);
        int reads;
        int error;
        int non_null;
    };
    const Case cases[] = {
        {"reference to an id never defined",
         [](KcUWriteStream& s, KcOglNode*) {
             s.WriteNat8(3);
             s.WriteNat32(5);
         },
         1, KCU_STREAM_OK, 0},
        {"null definition, then a reference to it",
         [](KcUWriteStream& s, KcOglNode*) {
             s.WriteNat8(4);
             s.WriteNat32(1);
             s.WriteNat8(0);
             s.WriteNat8(3);
             s.WriteNat32(1);
         },
         2, KCU_STREAM_OK, 0},
        {"an id defined twice",
         [](KcUWriteStream& s, KcOglNode* n) {
             s.WriteNat8(4);
             s.WriteNat32(1);
             KcOglNode::Write(&s, n);
             s.WriteNat8(4);
             s.WriteNat32(1);
             KcOglNode::Write(&s, n);
         },
         2, KCU_STREAM_ERROR_BAD_RECORD, 1},
        {"a node record where a shared node belongs",
         [](KcUWriteStream& s, KcOglNode* n) { KcOglNode::Write(&s, n); }, 1,
         KCU_STREAM_ERROR_BAD_RECORD, 0},
        {"unknown tag", [](KcUWriteStream& s, KcOglNode*) { s.WriteNat8(200); }, 1,
         KCU_STREAM_ERROR_BAD_RECORD, 0},
        {"definition cut short",
         [](KcUWriteStream& s, KcOglNode*) {
             s.WriteNat8(4);
             s.WriteNat8(1);
         },
         1, KCU_STREAM_ERROR_TRUNCATED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KcUWriteStream out;
        c.put(out, node);
        KcUReadStream in(out.GetData(), out.GetSize());
        int non_null = 0;
        for (int i = 0; i < c.reads; ++i)
            non_null += KcOglDB::ReadSharedNode(&in) ? 1 : 0;
        EXPECT_EQ(c.error, in.GetErrorCode());
        EXPECT_EQ(c.non_null, non_null);
    }
    node->Unref();
}

TEST_F(OglNodeTest, SharedNodeOutlivesTheDroppedRecordThatReadIt)
{
    // The stream's reference keeps a shared node alive after the node that read it is
    // dropped, so a later reference by id finds a live node.
    TstNode* shared = new TstNode(11);
    TstSharedHolder* holder = new TstSharedHolder;
    holder->SetShared(shared);
    holder->Ref();
    KcUWriteStream out;
    KcOglNode::Write(&out, holder);
    KcOglDB::WriteSharedNode(&out, shared);
    holder->Unref();
    ASSERT_FALSE(out.IsError());

    TstSharedHolder::m_overrun = true;
    KcUReadStream in(out.GetData(), out.GetSize());
    EXPECT_EQ(nullptr, KcOglNode::ReadChecked(&in, KcOglNode::m_class_type));
    KcOglNode* again = KcOglDB::ReadSharedNode(&in);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(11, static_cast<TstNode*>(again)->m_value);
    EXPECT_EQ(1, again->GetRefCount());
    EXPECT_FALSE(in.IsError());
}

} // namespace
