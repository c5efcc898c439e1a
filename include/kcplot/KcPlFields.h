#pragma once
// The persisted fields of a node, as its class describes them: for tools that show or check a
// stream's layout (the info printer, the file-format document's test) without decoding each
// class by hand.
#include <cstdint>
#include "kcplot/KcPlExport.h"

class KcOglNode;

// How a field is laid out in a node stream.
enum KtPlotFieldKind {
    KT_PLOT_FIELD_BOOLEAN,
    KT_PLOT_FIELD_NAT8,
    KT_PLOT_FIELD_INT32,
    KT_PLOT_FIELD_NAT32,
    KT_PLOT_FIELD_ENUM,
    // An Enum of which the node keeps the low byte (old layouts).
    KT_PLOT_FIELD_ENUM_LOW_BYTE,
    KT_PLOT_FIELD_FLOAT,
    // A Nat32 count, then that many Floats.
    KT_PLOT_FIELD_FLOAT_ARRAY,
    KT_PLOT_FIELD_STRING,
    KT_PLOT_FIELD_WIDE_STRING,
    // Four Nat8: red, green, blue, alpha.
    KT_PLOT_FIELD_COLOR,
    // A Boolean presence flag, then nine Floats when it is set.
    KT_PLOT_FIELD_MATRIX,
    // A value with a layout of its own (point arrays: a count and the points).
    KT_PLOT_FIELD_BLOCK,
    // An owned node: a record naming its class, or a null record.
    KT_PLOT_FIELD_CHILD,
    // A node several owners share: in full once per stream, by id afterwards.
    KT_PLOT_FIELD_SHARED,
    // A count (Int32 or Nat32, see KCPL_FIELD_COUNT_NAT32), then that many node records.
    KT_PLOT_FIELD_NODES,
    // A part with a layout of its own, written and read by its class (count: the rows of the
    // file-format document that describe it).
    KT_PLOT_FIELD_CUSTOM,
};

enum {
    // Equality passes over the field.
    KCPL_FIELD_NOT_COMPARED = 1u << 0,
    // A writer at a version below the field's first one leaves it out (the others always
    // write the newest layout).
    KCPL_FIELD_WRITER_FOLLOWS_VERSION = 1u << 1,
    // The count of a node list is a Nat32 (else an Int32).
    KCPL_FIELD_COUNT_NAT32 = 1u << 2,
    // The info printer lists the field's value on its node's line.
    KCPL_FIELD_SHOWN = 1u << 5,
    // Equality tells an absent node list from an empty one.
    KCPL_FIELD_PRESENCE_COMPARED = 1u << 6,
    // Equality compares the field's bits (matrices).
    KCPL_FIELD_BITWISE = 1u << 4,
    // A field that only old layouts hold: read (into a newer field, or dropped), never written.
    KCPL_FIELD_OLD_LAYOUTS_ONLY = 1u << 3,
};

// One field as its class states it.
struct KcPlFieldInfo {
    // As the file-format document names it.
    const char* name;
    // What the info printer labels a child with.
    const char* label;
    KtPlotFieldKind kind;
    // The first format version that holds the field.
    uint32_t since;
    // The first format version that no longer holds it, or 0 while the newest does.
    uint32_t before;
    // Fixed number of values in one field (several Floats written one by one), else 1.
    int count;
    unsigned flags;
};

// What the node holds in a field. Numbers (Booleans, integers, Enums, Floats) are in number,
// or in numbers (count of them) when the field holds several; a child or shared node in node
// (possibly null); a node list's size in count and its elements through item. Nothing for
// old layouts' fields, strings and blocks, whose values printers take from the class's getters.
struct KcPlFieldValue {
    double number = 0.0;
    // Several Floats, or a matrix's nine values (null while it has none).
    const double* numbers = nullptr;
    // A colour's red, green, blue and alpha.
    unsigned char rgba[4] = {0, 0, 0, 0};
    const KcOglNode* node = nullptr;
    int count = 0;
    const void* list = nullptr;
    const KcOglNode* (*item)(const void* list, int index) = nullptr;
};

class KCPLOT_API KcPlFieldVisitor {
public:
    virtual ~KcPlFieldVisitor();
    virtual void Field(const KcPlFieldInfo& info, const KcPlFieldValue& value) = 0;
};

// Hands the visitor each persisted field of the node, base classes' first, in file order,
// old layouts' fields included. Returns false (and visits nothing) for null and for a class
// that does not describe its fields.
KCPLOT_API bool KcPlDescribeFields(const KcOglNode* node, KcPlFieldVisitor& visitor);

// The list is run inline, so that writing and reading cost what the hand-written calls did.
#if defined(_MSC_VER)
#define KCPL_FIELDS_INLINE __forceinline
#else
#define KCPL_FIELDS_INLINE inline __attribute__((always_inline))
#endif

// The last line of a class that states its fields: DescribeFields, and the one list of fields
// (defined beside the class's persistence in its source, see KcPlFieldArchives.h).
#define KCPL_FIELDS_DECLARE()                                                                 \
public:                                                                                       \
    void DescribeFields(KcPlFieldVisitor& visitor) const;                                     \
                                                                                              \
private:                                                                                      \
    template <class Archive, class... Self>                                                   \
    KCPL_FIELDS_INLINE static void Persist(Archive& archive, Self&... self)
