#include "kcogl/KcOglNode.h"

#include <climits>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <typeinfo>

#include "KcOglRecord.h"
#include "kcutil/KcUError.h"
#include "kcutil/KcUStream.h"

// The registry is process-wide and not locked: types are registered and nodes are read and
// written from one thread.

namespace {

struct TypeEntry {
    std::string name;
    int parent;
    KcOglCreateFn create;
    int count; // registrations not yet undone; 0 = invalid
};

// A deque, so that the names GetTypeName hands out stay put while the table grows.
std::deque<TypeEntry>& Types()
{
    static std::deque<TypeEntry> types;
    return types;
}

TypeEntry* EntryOf(int type)
{
    std::deque<TypeEntry>& types = Types();
    if (type < 1 || static_cast<size_t>(type) > types.size())
        return nullptr;
    return &types[static_cast<size_t>(type) - 1];
}

const TypeEntry* ValidEntryOf(int type)
{
    const TypeEntry* entry = EntryOf(type);
    return entry && entry->count > 0 ? entry : nullptr;
}

// The id of the entry under the name, valid or not, or 0. The length is explicit because names
// read from a stream may hold zero bytes.
int FindEntry(const char* name, size_t length)
{
    std::deque<TypeEntry>& types = Types();
    for (size_t i = 0; i < types.size(); ++i) {
        const std::string& entry_name = types[i].name;
        if (entry_name.size() == length && std::memcmp(entry_name.data(), name, length) == 0)
            return static_cast<int>(i + 1);
    }
    return 0;
}

// Follows the parents from type. A parent may have been unregistered and registered again
// under another parent, so the walk is bounded by the table size instead of trusting the
// chain to end.
bool DerivesFrom(int type, int base)
{
    size_t steps = Types().size();
    for (int t = type; t != 0 && steps > 0; --steps) {
        if (t == base)
            return true;
        const TypeEntry* entry = EntryOf(t);
        if (!entry)
            return false;
        t = entry->parent;
    }
    return false;
}

int RegisterType(int* type_slot, const char* name, int parent_type, KcOglCreateFn create,
                 bool is_root)
{
    if (!type_slot || !name)
        return 0;
    size_t length = std::strlen(name);
    // A name must fit a record's class-name field.
    if (length == 0 || length > KCOGL_MAX_CLASS_NAME)
        return 0;
    if (is_root)
        parent_type = 0;
    else if (!KcOglNode::IsTypeValid(parent_type))
        return 0;

    int id = FindEntry(name, length);
    if (id != 0) {
        TypeEntry* entry = EntryOf(id);
        if (entry->count > 0) {
            if (entry->count == INT_MAX)
                return 0;
            // The first registration defines the type; a later one may only supply a create
            // function that the first lacked.
            if (!entry->create)
                entry->create = create;
            ++entry->count;
        } else {
            // Reusing the id of a type that was unregistered: refuse a parent that derives
            // from it, which would close a loop of parents.
            if (parent_type != 0 && DerivesFrom(parent_type, id))
                return 0;
            entry->parent = parent_type;
            entry->create = create;
            entry->count = 1;
        }
    } else {
        std::deque<TypeEntry>& types = Types();
        if (types.size() >= static_cast<size_t>(INT_MAX))
            return 0;
        try {
            types.push_back(TypeEntry{std::string(name, length), parent_type, create, 1});
        } catch (const std::bad_alloc&) {
            return 0;
        }
        id = static_cast<int>(types.size());
    }
    *type_slot = id;
    return id;
}

int g_init_count = 0;

} // namespace

int KcOglNode::m_class_type = 0;

// ---------------------------------------------------------------------------------------------
// Start and end

void KcOglNode::Initialise()
{
    if (g_init_count++ == 0) {
        KcUError::Initialise();
        KcUStream::Initialise();
    }
    // Every start counts one registration of the root, undone by its Terminate.
    RegisterType(&m_class_type, "KcOglNode", 0, nullptr, true);
}

void KcOglNode::Terminate()
{
    if (g_init_count <= 0)
        return;
    UnregisterSubClass(&m_class_type);
    if (--g_init_count == 0) {
        KcUStream::Terminate();
        KcUError::Terminate();
    }
}

int KcOglNode::IsInitialised()
{
    return g_init_count > 0;
}

// ---------------------------------------------------------------------------------------------
// Registry

int KcOglNode::RegisterSubClass(int* type_slot, const char* name, int parent_type,
                                KcOglCreateFn create)
{
    return RegisterType(type_slot, name, parent_type, create, false);
}

void KcOglNode::UnregisterSubClass(int* type_slot)
{
    if (!type_slot)
        return;
    TypeEntry* entry = EntryOf(*type_slot);
    if (!entry || entry->count <= 0)
        return;
    if (--entry->count == 0)
        *type_slot = 0;
}

int KcOglNode::IsTypeValid(int type)
{
    return ValidEntryOf(type) != nullptr;
}

int KcOglNode::IsSubType(int type, int base)
{
    if (!IsTypeValid(type) || !IsTypeValid(base))
        return 0;
    return DerivesFrom(type, base);
}

int KcOglNode::GetParentType(int type)
{
    const TypeEntry* entry = ValidEntryOf(type);
    return entry ? entry->parent : 0;
}

const char* KcOglNode::GetTypeName(int type)
{
    const TypeEntry* entry = ValidEntryOf(type);
    return entry ? entry->name.c_str() : nullptr;
}

int KcOglNode::FindType(const char* name)
{
    if (!name)
        return 0;
    int id = FindEntry(name, std::strlen(name));
    return IsTypeValid(id) ? id : 0;
}

int KcOglNode::GetRegistrationCount(int type)
{
    const TypeEntry* entry = EntryOf(type);
    return entry ? entry->count : 0;
}

KcOglCreateFn KcOglNode::GetCreateFunction(int type)
{
    const TypeEntry* entry = ValidEntryOf(type);
    return entry ? entry->create : nullptr;
}

int KcOglNode::GetValidTypeCount()
{
    int valid = 0;
    for (const TypeEntry& entry : Types())
        valid += entry.count > 0 ? 1 : 0;
    return valid;
}

// ---------------------------------------------------------------------------------------------
// The node

void KcOglNode::Unref() const
{
    if (m_ref_count.fetch_sub(1, std::memory_order_acq_rel) <= 1)
        delete this;
}

int KcOglNode::GetType() const
{
    return m_class_type;
}

KcOglNode::~KcOglNode() {}

int KcOglNode::Equals(const KcOglNode* other) const
{
    if (other == this)
        return 1;
    if (!other || other->GetType() != GetType())
        return 0;
    return EqualsImpl(other);
}

int KcOglNode::EqualsImpl(const KcOglNode*) const
{
    return 1;
}

unsigned int KcOglNode::InternalSizeOf() const
{
    return sizeof(KcOglNode);
}

uint64_t KcOglNode::ExternalSizeOf(KcUVoidPtrDict*, int, Location) const
{
    return InternalSizeOf();
}

// The base holds no persistent state: its contents are empty.
void KcOglNode::WriteContents(KcUWriteStream*) const {}

void KcOglNode::ReadContents(KcUReadStream*) {}

void KcOglNode::WriteContentsRZ3(KcUWriteStream* stream) const
{
    WriteContents(stream);
}

void KcOglNode::ReadContentsRZ3(KcUReadStream* stream)
{
    ReadContents(stream);
}

// ---------------------------------------------------------------------------------------------
// Stream tables

KcOglStreamContext::~KcOglStreamContext()
{
    for (auto& shared : m_read_shared) {
        if (shared.second)
            shared.second->Unref();
    }
}

KcOglStreamContext* KcOglStreamContext::Get(KcUStream* stream)
{
    KcUStreamContext* context = stream->GetContext();
    if (context) {
        // Asked for once a record: an exact type test instead of a dynamic_cast's walk.
        if (typeid(*context) == typeid(KcOglStreamContext))
            return static_cast<KcOglStreamContext*>(context);
        stream->SetError(KCU_STREAM_ERROR_BAD_RECORD);
        return nullptr;
    }
    KcOglStreamContext* tables = new (std::nothrow) KcOglStreamContext;
    if (!tables) {
        stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
        return nullptr;
    }
    stream->SetContext(tables);
    return tables;
}

// ---------------------------------------------------------------------------------------------
// Records

void KcOglNode::Write(KcUWriteStream* stream, const KcOglNode* node)
{
    if (!stream || stream->IsError())
        return;
    if (!node) {
        stream->WriteNat8(KCOGL_TAG_NULL);
        return;
    }
    // A node of an unregistered class cannot be named, so it cannot be read back either.
    const char* name = GetTypeName(node->GetType());
    if (!name) {
        // Most often made before its class was initialised (KcPlDB::Initialise for the
        // library's classes), which gives it no type.
        if (KcUDiagnostics::IsOn())
            KcUDiagnostics::Report(
                ("KcOglNode::Write: a node of no registered class (type " +
                 std::to_string(node->GetType()) +
                 "), made before its class was initialised or after it ended; the stream "
                 "fails with a malformed record")
                    .c_str());
        stream->SetError(KCU_STREAM_ERROR_BAD_RECORD);
        return;
    }
    KcOglStreamContext* tables = KcOglStreamContext::Get(stream);
    if (!tables)
        return;

    // GetTypeName found the type valid, so it is at least 1.
    const size_t type = static_cast<size_t>(node->GetType());
    std::vector<uint32_t>& classes = tables->m_written_classes;
    if (type < classes.size() && classes[type] != 0) {
        stream->WriteNat8(KCOGL_TAG_KNOWN_CLASS);
        stream->WriteNat32(classes[type] - 1);
    } else {
        if (tables->m_written_class_count == UINT32_MAX) {
            stream->SetError(KCU_STREAM_ERROR_TOO_LARGE);
            return;
        }
        try {
            if (type >= classes.size())
                classes.resize(type + 1, 0);
        } catch (const std::bad_alloc&) {
            stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
            return;
        }
        classes[type] = ++tables->m_written_class_count;
        stream->WriteNat8(KCOGL_TAG_NEW_CLASS);
        stream->WriteString(name);
    }

    size_t length_position = stream->Tell();
    stream->WriteNat32(0);
    size_t start = stream->Tell();
    node->WriteContents(stream);
    size_t length = stream->Tell() - start;
    if (length > UINT32_MAX) {
        stream->SetError(KCU_STREAM_ERROR_TOO_LARGE);
        return;
    }
    stream->PatchNat32(length_position, static_cast<uint32_t>(length));
}

KcOglNode* KcOglNode::ReadChecked(KcUReadStream* stream, int expected_type)
{
    if (!stream || stream->IsError())
        return nullptr;

    uint8_t tag = stream->ReadNat8();
    if (stream->IsError() || tag == KCOGL_TAG_NULL)
        return nullptr;
    if (tag != KCOGL_TAG_NEW_CLASS && tag != KCOGL_TAG_KNOWN_CLASS) {
        stream->SetError(KCU_STREAM_ERROR_BAD_RECORD);
        return nullptr;
    }
    KcOglStreamContext* tables = KcOglStreamContext::Get(stream);
    if (!tables)
        return nullptr;

    // The class is resolved to a type id at once: nested records add names to the table and
    // may move its strings.
    int type = 0;
    if (tag == KCOGL_TAG_NEW_CLASS) {
        // The name is a String (Nat32 length, bytes), read here into a bounded buffer.
        uint32_t name_length = stream->ReadNat32();
        if (stream->IsError())
            return nullptr;
        if (name_length > KCOGL_MAX_CLASS_NAME) {
            stream->SetError(KCU_STREAM_ERROR_BAD_RECORD);
            return nullptr;
        }
        char name[KCOGL_MAX_CLASS_NAME];
        stream->ReadBytes(name, name_length);
        if (stream->IsError())
            return nullptr;
        type = FindEntry(name, name_length);
        try {
            tables->m_read_classes.push_back({std::string(name, name_length), type});
        } catch (const std::bad_alloc&) {
            stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
            return nullptr;
        }
    } else {
        uint32_t index = stream->ReadNat32();
        if (stream->IsError())
            return nullptr;
        if (index >= tables->m_read_classes.size()) {
            stream->SetError(KCU_STREAM_ERROR_BAD_RECORD);
            return nullptr;
        }
        // Entries are never removed from the registry, so a type found once stays the name's.
        KcOglStreamContext::ReadClass& known = tables->m_read_classes[index];
        if (known.type == 0)
            known.type = FindEntry(known.name.data(), known.name.size());
        type = known.type;
    }

    uint32_t length = stream->ReadNat32();
    if (stream->IsError())
        return nullptr;
    size_t previous_limit = 0;
    if (!stream->PushLimit(length, &previous_limit))
        return nullptr;

    if (stream->GetDepth() > KCOGL_MAX_RECORD_DEPTH) {
        stream->SetError(KCU_STREAM_ERROR_TOO_DEEP);
        stream->PopLimit(previous_limit);
        return nullptr;
    }
    // Records this reader cannot or may not make are passed over whole.
    // One look at the entry, once a record (GetCreateFunction and IsSubType each look twice).
    const TypeEntry* entry = ValidEntryOf(type);
    KcOglCreateFn create = entry ? entry->create : nullptr;
    if (!create || !ValidEntryOf(expected_type) || !DerivesFrom(type, expected_type)) {
        stream->PopLimit(previous_limit);
        return nullptr;
    }
    KcOglNode* node = static_cast<KcOglNode*>(create(stream, 0));
    if (!node) {
        // Out of memory: the record is lost, so the read must not pass for complete.
        stream->PopLimit(previous_limit);
        stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
        return nullptr;
    }
    node->ReadContents(stream);
    bool overran = stream->PopLimit(previous_limit);
    if (overran || stream->IsError()) {
        // A node read from damaged contents is not handed out.
        node->Ref();
        node->Unref();
        return nullptr;
    }
    return node;
}

// ---------------------------------------------------------------------------------------------
// Shared nodes

void KcOglDB::WriteSharedNode(KcUWriteStream* stream, const KcOglNode* node)
{
    if (!stream || stream->IsError())
        return;
    if (!node) {
        stream->WriteNat8(KCOGL_TAG_NULL);
        return;
    }
    KcOglStreamContext* tables = KcOglStreamContext::Get(stream);
    if (!tables)
        return;
    auto written = tables->m_written_shared.find(node);
    if (written != tables->m_written_shared.end()) {
        stream->WriteNat8(KCOGL_TAG_SHARED_REF);
        stream->WriteNat32(written->second);
        return;
    }
    uint32_t id = tables->m_next_shared_id;
    if (id == 0) {
        // The ids have run out (they wrapped around).
        stream->SetError(KCU_STREAM_ERROR_TOO_LARGE);
        return;
    }
    try {
        tables->m_written_shared.emplace(node, id);
    } catch (const std::bad_alloc&) {
        stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
        return;
    }
    ++tables->m_next_shared_id;
    stream->WriteNat8(KCOGL_TAG_SHARED_DEF);
    stream->WriteNat32(id);
    KcOglNode::Write(stream, node);
}

KcOglNode* KcOglDB::ReadSharedNode(KcUReadStream* stream)
{
    if (!stream || stream->IsError())
        return nullptr;
    uint8_t tag = stream->ReadNat8();
    if (stream->IsError() || tag == KCOGL_TAG_NULL)
        return nullptr;
    if (tag != KCOGL_TAG_SHARED_REF && tag != KCOGL_TAG_SHARED_DEF) {
        stream->SetError(KCU_STREAM_ERROR_BAD_RECORD);
        return nullptr;
    }
    KcOglStreamContext* tables = KcOglStreamContext::Get(stream);
    if (!tables)
        return nullptr;
    uint32_t id = stream->ReadNat32();
    if (stream->IsError())
        return nullptr;

    if (tag == KCOGL_TAG_SHARED_REF) {
        // An id never defined (its definition was lost) reads as null.
        auto found = tables->m_read_shared.find(id);
        return found != tables->m_read_shared.end() ? found->second : nullptr;
    }

    KcOglNode* node = KcOglNode::ReadChecked(stream, KcOglNode::m_class_type);
    if (node)
        node->Ref();
    bool defined_before = tables->m_read_shared.count(id) != 0;
    bool stored = false;
    if (defined_before) {
        stream->SetError(KCU_STREAM_ERROR_BAD_RECORD);
    } else {
        // Null is stored as well, so that the id counts as defined.
        try {
            tables->m_read_shared.emplace(id, node);
            stored = true;
        } catch (const std::bad_alloc&) {
            stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
        }
    }
    if (!stored) {
        if (node)
            node->Unref();
        return nullptr;
    }
    return node;
}
