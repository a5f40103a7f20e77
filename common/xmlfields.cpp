/*
 * Returns the text of one element of an XML configuration file. It parses the file and takes the
 * first node at the path. With both an attribute name and a wanted value, it walks from that node
 * through its following siblings and returns the first element whose attribute matches. When
 * nothing matches, the miss mode decides between the first node's text and nothing.
 */
#include "common/xmlfields.h"

#include "common/qoe_center_log.h"
#include "mervo/xmlstream.h"

std::string GetXMLFields(const char* unit, const std::string& file, const std::string& path,
                         const std::pair<std::string, std::string>& prop, XmlFieldMiss miss)
{
    CXmlStream xml;
    if (!xml.parseFile(file)) {
        g_loger(unit, __LINE__, 2, "parse xml file %s failed", file.c_str());
        return "";
    }
    CXmlNode first = xml.getNode(path);
    if (!first) {
        g_loger(unit, __LINE__, -1, "getNode:%s failed", path.c_str());
        return "";
    }
    if (prop.first.empty() || prop.second.empty())
        return first.getContent();
    // Siblings that are not elements, such as comments, are skipped. Element names are never
    // compared, so any following sibling that carries the attribute can match.
    for (CXmlNode node = first; node; node = node.next()) {
        if (!node.isElement())
            continue;
        std::string value;
        node.getProp(prop.first.c_str(), value);
        g_loger(unit, __LINE__, -1, "curprop is <%s> wanted prop is <%s>", value.c_str(),
                prop.second.c_str());
        if (value == prop.second)
            return node.getContent();
    }
    // The fallback is reached only after the walk found no match, so FirstNode mode gives the
    // first node's text even if that node itself lacked the attribute.
    return miss == XmlFieldMiss::FirstNode ? first.getContent() : "";
}
