#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>
#include "kcutil/KcUStream.h"

class KcOglNode;

// Per-stream tables of the node layer, attached to a stream the first time a record is written
// or read. A write stream uses the name-to-index and node-to-id maps, a read stream the
// index-to-name list and the id-to-node map.
class KcOglStreamContext : public KcUStreamContext {
public:
    KcOglStreamContext() {}
    // Gives back the reference the read table holds on every shared node.
    ~KcOglStreamContext() override;

    // The stream's context, attached on first use. Null when no context can be made, or when the
    // stream already carries a context of another kind; the stream is failed in both cases.
    static KcOglStreamContext* Get(KcUStream* stream);

    // By type id: 1 + the index the class's name was given in this stream, 0 while unnamed. A
    // type has one name, so the id stands for the name without hashing it per record.
    std::vector<uint32_t> m_written_classes;
    uint32_t m_written_class_count = 0;
    // By name index: the name as read and the type it resolved to (0 while no class has it,
    // looked up again at the next use).
    struct ReadClass {
        std::string name;
        int type;
    };
    std::vector<ReadClass> m_read_classes;
    std::unordered_map<const KcOglNode*, uint32_t> m_written_shared;
    uint32_t m_next_shared_id = 1;
    std::unordered_map<uint32_t, KcOglNode*> m_read_shared;

private:
    KcOglStreamContext(const KcOglStreamContext&) = delete;
    KcOglStreamContext& operator=(const KcOglStreamContext&) = delete;
};

// Record tags. The node tags and the shared-node tags share one numbering so that a misplaced
// record of one kind is recognised as malformed by the other reader.
enum KtOglRecordTag : uint8_t {
    KCOGL_TAG_NULL = 0,
    KCOGL_TAG_NEW_CLASS = 1,    // String class name follows; it takes the next name index
    KCOGL_TAG_KNOWN_CLASS = 2,  // Nat32 index of a name given earlier in the stream
    KCOGL_TAG_SHARED_REF = 3,   // Nat32 id of a shared node given earlier
    KCOGL_TAG_SHARED_DEF = 4,   // Nat32 new id, then the node record
};

// Longest class name a record can carry.
constexpr size_t KCOGL_MAX_CLASS_NAME = 255;
// Deepest nesting of records a reader follows.
constexpr int KCOGL_MAX_RECORD_DEPTH = 64;
