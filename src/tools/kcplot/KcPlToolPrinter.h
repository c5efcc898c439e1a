#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

class KcOglNode;

// Prints node trees: one line per node with its registered class name and a few values,
// children indented under it. A node reached more than once (a shared node) is numbered where
// it is first printed and only named, by its number, where it is met again.
class KcPlToolPrinter {
public:
    // json: each tree as one JSON value (see PrintJsonAt), for the caller to place in an array.
    explicit KcPlToolPrinter(FILE* out, bool json = false) : m_out(out), m_json(json) {}

    // Counts how often the tree reaches each node; every tree to be printed is prepared
    // before the first is printed, so that nodes shared between trees are numbered too.
    void Prepare(const KcOglNode* node);
    // Prints the node (null as "(null)") and everything under it.
    void Print(const KcOglNode* node);

    // Used by the per-class table: a child's line, labelled (an empty label prints none). A
    // missing child is left out; a list's entry is printed even when it is null.
    void Child(const char* label, const KcOglNode* node);
    void Entry(const char* label, const KcOglNode* node);

    // Deeper levels are left out, so that no file can make printing recurse without end.
    static constexpr int kMaxDepth = 100;

private:
    void Count(const KcOglNode* node, int depth);
    void PrintAt(const char* label, const KcOglNode* node, int depth);
    void PrintJsonAt(const char* label, const KcOglNode* node, int depth);

    FILE* m_out;
    bool m_json;
    // Within a JSON tree: the next child opens its parent's "children" list, or follows a
    // sibling.
    bool m_json_open_children = false;
    bool m_json_need_comma = false;
    int m_depth = 0;
    bool m_counting = false;
    // Per node: how often it is reached, then the number it is printed under (0: unnumbered)
    // and whether it was printed.
    struct Seen {
        int reached = 0;
        int number = 0;
        bool printed = false;
    };
    std::unordered_map<const KcOglNode*, Seen> m_seen;
    int m_next_number = 1;
    // The node's record, numbered on its first print when it is reached more than once.
    Seen& Numbered(const KcOglNode* node);
};

// Reads a node stream held in memory and prints its tree to out, one top-level record after
// the other. What is wrong with the data goes to err with the byte where it was found: a file
// that is no node stream, a record head that cannot be read, a record passed over, and, for
// data of the current format version, the first byte from which the nodes read do not write
// back what the file holds (a nested record passed over, for instance). Returns the exit
// status: 0 when everything read clean, 1 otherwise.
int KcPlToolPrintStream(const uint8_t* data, size_t size, const char* name, FILE* out,
                        FILE* err);

// The same as one JSON document on out: {"file", "format_version", "bytes", "records" (the
// trees, null for a record passed over), "records_read", "ends_at_record_boundary", "clean"},
// and what more (",\"name\":value" members) is given to add; nothing on out for data that is no
// node stream of a version this build reads. Messages and the exit status as above.
int KcPlToolPrintStreamJson(const uint8_t* data, size_t size, const char* name, FILE* out,
                            FILE* err, void (*more)(const uint8_t*, size_t, FILE*) = nullptr);

// A JSON string of text from a file: escaped as KcPlToolPrintable does, then quoted for JSON.
std::string KcPlToolJsonString(const std::string& text);

// A paper's units by name: "pixels", "inches", "millimetres".
const char* KcPlToolUnitName(int units);

// The most bytes the command reads from one file (node streams are read whole into memory).
constexpr size_t kKcPlToolMaxFileBytes = size_t(1) << 30;

// Whether the file can be read by a command: it opens, and a regular file (regular set) holds
// at most max_bytes. False, with one line naming the file and the cause on err, otherwise.
bool KcPlToolCheckFile(const char* path, FILE* err, size_t max_bytes, bool* regular);

// Reads a whole file of at most max_bytes, for every command that reads one. False, with one
// line naming the file and the cause on err, when it cannot be opened or read, is larger, or
// memory runs out. Data that does not begin as a node stream ("KCNS") is read no further than
// its first block, which is enough to tell so.
bool KcPlToolReadFile(const char* path, std::vector<uint8_t>* data, FILE* err,
                      size_t max_bytes = kKcPlToolMaxFileBytes);

// Text from a file made safe for a terminal: bytes that are not well-formed UTF-8, control
// characters (C0, DEL, C1), line and paragraph separators and bidirectional controls are
// written as \xNN (bytes and characters below 0x100) or \uNNNN; everything else is kept.
std::string KcPlToolPrintable(const std::string& text);
// The same in double quotes, with quotes and backslashes escaped by a backslash too.
std::string KcPlToolQuoted(const std::string& text);
