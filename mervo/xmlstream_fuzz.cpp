// Parses arbitrary bytes as a document; whatever parses must survive
// queries, a walk over every node, and serialisation, and what is
// serialised must parse again. Then the first bytes of the input drive a
// few edits (moving, removing, rewriting nodes), after which the document
// must still serialise.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "mervo/xmlstream.h"

namespace {

const char* const kQueries[] = {"/*",      "//*",        "//@*", "//text()",
                                "/*/*[2]", "count(//*)", "//*[", "//table[@name='kpi']/column"};

void walk(CXmlNode node, int depth)
{
    std::string text;
    for (; node && depth < 64; node = node.next()) {
        node.getName(text);
        node.getContent(text);
        node.getProp("name", text);
        walk(node.child(), depth + 1);
    }
}

// Every node reachable by navigation from the document node: declarations
// and what entity references lead to included.
void collect(CXmlNode node, int depth, std::vector<CXmlNode>& nodes)
{
    for (; node && depth < 64; node = node.next()) {
        nodes.push_back(node);
        collect(node.child(), depth + 1, nodes);
    }
}

// One edit chosen by three bytes, on nodes picked afresh (handles of a
// removed subtree must not be kept).
void edit(CXmlStream& xml, const uint8_t* op)
{
    std::vector<CXmlNode> nodes;
    CXmlNode root = xml.getRootNode();
    if (!root)
        return;
    collect(root.parent(), 0, nodes);
    size_t n = nodes.size();
    CXmlNode a = nodes[op[1] % n];
    CXmlNode b = nodes[op[2] % n];
    switch (op[0] % 9) {
        case 0:
            a.addChild(b);
            break;
        case 1:
            a.addPrev(b);
            break;
        case 2:
            a.addNext(b);
            break;
        case 3:
            b.remove();
            break;
        case 4:
            a.setContent("t<&>");
            break;
        case 5:
            a.setProp("p", "v&\"");
            break;
        case 6:
            xml.setRootNode(b);
            break;
        case 7:
            a.addChild("n", "c");
            break;
        default:
            a.addNext("m", nullptr);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CXmlStream xml;
    if (!xml.parseString(reinterpret_cast<const char*>(data), size))
        return 0;
    std::vector<CXmlNode> nodes;
    for (const char* query : kQueries) {
        xml.getNodes(query, nodes);
        for (const CXmlNode& node : nodes)
            node.getContent();
    }
    walk(xml.getRootNode(), 0);

    std::string saved;
    if (!xml.saveString(saved, "UTF-8"))
        abort();
    CXmlStream again;
    if (!again.parseString(saved.data(), saved.size()))
        abort();

    for (size_t i = 0; i + 3 <= size && i < 24; i += 3)
        edit(xml, data + i);
    xml.saveString(saved, "UTF-8");
    walk(xml.getRootNode(), 0);
    return 0;
}
