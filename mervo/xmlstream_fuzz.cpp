// Parses arbitrary bytes as a document; whatever parses must survive
// queries, a walk over every node, and serialisation, and what is
// serialised must parse again.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "mervo/xmlstream.h"

namespace {

const char* const kQueries[] = {"/*", "//*", "//@*", "//text()", "/*/*[2]", "count(//*)", "//*[", "//table[@name='kpi']/column"};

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
    return 0;
}
