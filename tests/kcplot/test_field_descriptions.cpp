// The layout tables of docs/file-format.md against the field descriptions the classes persist by.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "KcPlTestUtil.h"
#include "kcplot/KcPlFields.h"

namespace {

struct Row {
    std::string name;   // the field's name, or empty where only the text is checked
    std::string text;   // the whole Field cell
    std::string versions;
};

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> Cells(const std::string& line)
{
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line.substr(1));
    while (std::getline(in, cell, '|'))
        cells.push_back(Trim(cell));
    return cells;
}

// The text before the first comma: how every row names its field. A count row may add the
// letter the following rows use ("core shape count c").
std::string NameOf(const std::string& text)
{
    std::string name = Trim(text.substr(0, text.find(',')));
    const size_t count = name.rfind(" count ");
    if (count != std::string::npos && count + 8 == name.size())
        name.resize(count + 6);
    return name;
}

// The first table after the class's heading (a paragraph that opens **`KcPlFoo`**, or one that
// opens with another class and names this one, as a base names the classes that add nothing
// to it), one row per line; false when the document has no such heading or no table before
// the next heading.
bool TableOf(const std::string& class_name, std::vector<Row>* rows)
{
    std::ifstream in(KCPLOT_TEST_DATA_DIR "/../../docs/file-format.md");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    const std::string quoted = "`" + class_name + "`";
    size_t at = 0;
    bool found = false;
    for (; !found && at < lines.size(); ++at) {
        if (lines[at].rfind("**`", 0) != 0)
            continue;
        for (size_t k = at; !found && k < lines.size() && !lines[k].empty() && lines[k][0] != '|';
             ++k)
            found = lines[k].find(quoted) != std::string::npos;
    }
    if (!found)
        return false;
    // The table: its head, the separator, then the rows up to the first line that is none.
    while (at < lines.size() && lines[at].rfind("|", 0) != 0) {
        if (lines[at].rfind("**`", 0) == 0 || lines[at].rfind("#", 0) == 0)
            return false;
        ++at;
    }
    if (at + 1 >= lines.size())
        return false;
    const size_t columns = Cells(lines[at]).size();
    for (at += 2; at < lines.size() && lines[at].rfind("|", 0) == 0; ++at) {
        const std::vector<std::string> cells = Cells(lines[at]);
        Row row;
        row.text = cells.size() > 1 ? cells[1] : std::string();
        row.name = NameOf(row.text);
        row.versions = columns > 2 && cells.size() > 2 ? cells[2] : "all";
        rows->push_back(row);
    }
    return true;
}

std::string VersionsOf(const KcPlFieldInfo& info)
{
    if (info.before != 0)
        return "below " + std::to_string(info.before);
    if (info.since != KCU_FORMAT_VERSION_OLDEST)
        return "from " + std::to_string(info.since);
    return "all";
}

// A word the row's text must hold for the field's kind.
const char* KindWord(KtPlotFieldKind kind)
{
    switch (kind) {
    case KT_PLOT_FIELD_BOOLEAN:
        return "Boolean";
    case KT_PLOT_FIELD_NAT8:
    case KT_PLOT_FIELD_COLOR:
        return "Nat8";
    case KT_PLOT_FIELD_INT32:
        return "Int32";
    case KT_PLOT_FIELD_NAT32:
        return "Nat32";
    case KT_PLOT_FIELD_ENUM:
    case KT_PLOT_FIELD_ENUM_LOW_BYTE:
        return "Enum";
    case KT_PLOT_FIELD_FLOAT:
        return "Float";
    case KT_PLOT_FIELD_FLOAT_ARRAY:
        return "FloatArray";
    case KT_PLOT_FIELD_STRING:
        return "String";
    case KT_PLOT_FIELD_WIDE_STRING:
        return "WideString";
    case KT_PLOT_FIELD_MATRIX:
        return "matrix";
    case KT_PLOT_FIELD_BLOCK:
        return "point array";
    case KT_PLOT_FIELD_CHILD:
        return "record";
    case KT_PLOT_FIELD_SHARED:
        return "shared";
    case KT_PLOT_FIELD_NODES:
        return "record";
    case KT_PLOT_FIELD_CUSTOM:
        return "";
    }
    return "?";
}

// The rows a description calls for: one per field, two for a node list (its count, then its
// records).
class ExpectedRows : public KcPlFieldVisitor {
public:
    void Field(const KcPlFieldInfo& info, const KcPlFieldValue&) override
    {
        const std::string versions = VersionsOf(info);
        if (info.kind == KT_PLOT_FIELD_NODES) {
            const char* count = (info.flags & KCPL_FIELD_COUNT_NAT32) ? "Nat32" : "Int32";
            rows.push_back({std::string(info.name) + " count", count, versions});
            rows.push_back({"", "record", versions});
            return;
        }
        if (info.kind == KT_PLOT_FIELD_CUSTOM) {
            // Its class writes it: the name opens it, the rows after are the class's own.
            rows.push_back({info.name, "", versions});
            for (int i = 1; i < info.count; ++i)
                rows.push_back({"", "", versions});
            return;
        }
        const char* word = KindWord(info.kind);
        rows.push_back({info.name, word, versions});
    }
    std::vector<Row> rows;
};

bool Holds(const std::string& text, const std::string& word)
{
    if (word == "matrix")
        return text.find("matrix") != std::string::npos ||
               text.find("transform block") != std::string::npos;
    return text.find(word) != std::string::npos;
}

class KcPlFieldDescriptionTest : public KcPlTest {};

// Every class that describes its fields has a table in the document, and the table lists those
// fields in order with their kinds and versions: a field added to a class and not to the
// document, or documented with another kind or version, fails here.
TEST_F(KcPlFieldDescriptionTest, TheFileFormatTablesMatchTheDescriptions)
{
    int described = 0;
    for (int type = 1; type < 10000 && described >= 0; ++type) {
        if (!KcOglNode::IsTypeValid(type) || !KcOglNode::GetCreateFunction(type))
            continue;
        KcOglNode* made = static_cast<KcOglNode*>(KcOglNode::GetCreateFunction(type)(nullptr, 0));
        ASSERT_NE(made, nullptr);
        KcUAutoRefPtr<KcOglNode> node(made);
        ExpectedRows expected;
        if (!KcPlDescribeFields(node.GetPtr(), expected))
            continue;
        ++described;
        const std::string name = KcOglNode::GetTypeName(type);
        SCOPED_TRACE(name);
        std::vector<Row> documented;
        ASSERT_TRUE(TableOf(name, &documented)) << "no layout table for " << name;
        ASSERT_EQ(documented.size(), expected.rows.size());
        for (size_t i = 0; i < documented.size(); ++i) {
            const Row& want = expected.rows[i];
            const Row& have = documented[i];
            SCOPED_TRACE(have.text);
            if (!want.name.empty()) {
                EXPECT_EQ(have.name, want.name) << "row " << i;
            }
            EXPECT_TRUE(Holds(have.text, want.text)) << "row " << i << " is no " << want.text;
            EXPECT_EQ(have.versions, want.versions) << "row " << i;
        }
    }
    EXPECT_GT(described, 0);
}

// What the describer hands out is what the node holds, and a class with nothing described is
// refused.
TEST_F(KcPlFieldDescriptionTest, DescriptionsCarryTheNodesValues)
{
    struct Collect : KcPlFieldVisitor {
        void Field(const KcPlFieldInfo& info, const KcPlFieldValue& value) override
        {
            names.push_back(info.name);
            values.push_back(value);
        }
        std::vector<std::string> names;
        std::vector<KcPlFieldValue> values;
    };
    KcUAutoRefPtr<KcPlPathFigureStyle> style(new KcPlPathFigureStyle());
    style->SetIsClosed(true);
    style->SetPolyLineConnectRule(static_cast<KtPlotPolyLineConnectRule>(3));
    Collect fields;
    ASSERT_TRUE(KcPlDescribeFields(style.GetPtr(), fields));
    ASSERT_EQ(fields.names, (std::vector<std::string>{"closed", "filled", "connect rule"}));
    EXPECT_EQ(fields.values[0].number, 1.0);
    EXPECT_EQ(fields.values[1].number, 0.0);
    EXPECT_EQ(fields.values[2].number, 3.0);

    Collect none;
    EXPECT_FALSE(KcPlDescribeFields(nullptr, none));
    KcUAutoRefPtr<KcPlVertexColorBrush> brush(new KcPlVertexColorBrush());
    EXPECT_FALSE(KcPlDescribeFields(brush.GetPtr(), none));
    EXPECT_TRUE(none.names.empty());
}

} // namespace
