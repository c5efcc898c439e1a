#pragma once
#include <cstdio>

class KcOglNode;
class KcUReadStream;

// Prints the node tree of a node stream: one line per node, children indented.
class KcPlToolPrinter {
public:
    explicit KcPlToolPrinter(FILE* out) : m_out(out) {}
    // Reads and prints every top-level record; returns the number of records that could not
    // be read as nodes.
    int PrintStream(KcUReadStream* stream);
    void PrintNode(const KcOglNode* node, int depth);

private:
    void Indent(int depth);
    FILE* m_out;
};
