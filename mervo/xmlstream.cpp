#include "mervo/xmlstream.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <limits.h>
#include <stdio.h>

#include <new>

namespace {

// Blank text between elements is dropped; parser errors and warnings are
// not reported (the callers see a false result); nothing is fetched from the
// network for DTDs or entities.
const int kParseOptions = XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET;

void ignoreGenericError(void*, const char*, ...) {}

// libxml2 prints some errors whatever the parse options say (I/O and
// encoding errors, invalid XPath expressions, unknown output encodings)
// through its per-thread generic handler. This silences that handler for one
// operation and puts the previous one back; failures reach the callers as
// return values.
class QuietErrors {
public:
    QuietErrors() : m_handler(xmlGenericError), m_context(xmlGenericErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
    }
    ~QuietErrors() { xmlSetGenericErrorFunc(m_context, m_handler); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    xmlGenericErrorFunc m_handler;
    void* m_context;
};

bool isDocument(xmlNodePtr node)
{
    return node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE;
}

// Content nodes, as opposed to the document node, the document type and the
// declarations (reached through the document or an entity reference), which
// are never moved, removed or given content.
bool isContent(xmlNodePtr node)
{
    switch (node->type) {
        case XML_ELEMENT_NODE:
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_ENTITY_REF_NODE:
        case XML_PI_NODE:
        case XML_COMMENT_NODE:
            return true;
        default:
            return false;
    }
}

// Content of the document or of a detached subtree; not what an entity
// declaration stands for (shared by every reference to it, and a reference
// placed in there would make it refer to itself).
bool isEditable(xmlNodePtr node)
{
    if (!isContent(node))
        return false;
    for (xmlNodePtr up = node->parent; up; up = up->parent) {
        if (isDocument(up))
            return true;
        if (up->type != XML_ELEMENT_NODE)
            return false;
    }
    return true;
}

// Nodes whose own text setContent replaces.
bool holdsText(xmlNodePtr node)
{
    return isEditable(node) && node->type != XML_ENTITY_REF_NODE;
}

// True when `node` is `at` or one of its ancestors: linking it there would
// make a cycle.
bool isSelfOrAncestor(xmlNodePtr node, xmlNodePtr at)
{
    for (xmlNodePtr up = at; up; up = up->parent) {
        if (up == node)
            return true;
    }
    return false;
}

// xmlAddChild does not unlink a node from where it stands (and frees a text
// node that it merges while the old parent still points at it); the sibling
// functions unlink first. Do the same here so a linked node moves.
xmlNodePtr appendChild(xmlNodePtr parent, xmlNodePtr node)
{
    xmlUnlinkNode(node);
    return xmlAddChild(parent, node);
}

// A moved element may still use namespace declarations of its former
// ancestors; after this it uses only declarations in scope where it stands
// (new ones are added to it where needed), so its former ancestors may be
// freed. True unless memory ran out.
bool ownNamespaces(xmlNodePtr node)
{
    return node->type != XML_ELEMENT_NODE || xmlReconciliateNs(node->doc, node) >= 0;
}

}  // namespace

// ---- CXmlStream ----

// Both converters stay without an encoding pair: documents are read and
// written in UTF-8, so texts pass through unchanged.
CXmlStream::CXmlStream() : m_doc(nullptr) {}

CXmlStream::~CXmlStream()
{
    freeDoc();
}

void CXmlStream::freeDoc()
{
    if (m_doc)
        xmlFreeDoc(m_doc);
    m_doc = nullptr;
}

bool CXmlStream::adopt(xmlDocPtr doc)
{
    m_doc = doc;
    return m_doc != nullptr;
}

bool CXmlStream::parseFile(const char* path)
{
    freeDoc();
    QuietErrors quiet;
    return path && adopt(xmlReadFile(path, nullptr, kParseOptions));
}

bool CXmlStream::parseFile(const std::string& path)
{
    return parseFile(path.c_str());
}

bool CXmlStream::parseString(const char* text)
{
    freeDoc();
    QuietErrors quiet;
    return text && adopt(xmlReadDoc(BAD_CAST text, nullptr, nullptr, kParseOptions));
}

bool CXmlStream::parseString(const char* data, unsigned long length)
{
    freeDoc();
    if (!data || length > static_cast<unsigned long>(INT_MAX))
        return false;
    QuietErrors quiet;
    return adopt(xmlReadMemory(data, static_cast<int>(length), nullptr, nullptr, kParseOptions));
}

bool CXmlStream::dump(const char* encoding, xmlChar** mem, int* size) const
{
    *mem = nullptr;
    *size = 0;
    if (!m_doc)
        return false;
    QuietErrors quiet;
    xmlDocDumpFormatMemoryEnc(m_doc, mem, size, encoding, 1);
    if (*mem && *size > 0)
        return true;
    xmlFree(*mem);
    *mem = nullptr;
    return false;
}

bool CXmlStream::saveFile(const char* path, const char* encoding)
{
    xmlChar* mem;
    int size;
    if (!path || !dump(encoding, &mem, &size))
        return false;
    bool ok = false;
    FILE* file = fopen(path, "wb");
    if (file) {
        ok = setvbuf(file, nullptr, _IONBF, 0) == 0 &&
             fwrite(mem, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size) &&
             fflush(file) == 0;
        ok = fclose(file) == 0 && ok;
    }
    xmlFree(mem);
    return ok;
}

bool CXmlStream::saveString(std::string& out, const char* encoding)
{
    xmlChar* mem;
    int size;
    if (!dump(encoding, &mem, &size))
        return false;
    out.assign(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
    xmlFree(mem);
    return true;
}

CXmlNode CXmlStream::getRootNode()
{
    return CXmlNode(this, m_doc ? xmlDocGetRootElement(m_doc) : nullptr);
}

CXmlNode CXmlStream::getNode(const char* xpath)
{
    std::vector<CXmlNode> nodes;
    return getNodes(xpath, nodes) > 0 ? nodes.front() : CXmlNode();
}

CXmlNode CXmlStream::getNode(const std::string& xpath)
{
    return getNode(xpath.c_str());
}

int CXmlStream::getNodes(const char* xpath, std::vector<CXmlNode>& nodes)
{
    nodes.clear();
    if (!m_doc || !xpath)
        return 0;
    xmlXPathContextPtr context = xmlXPathNewContext(m_doc);
    if (!context)
        return 0;
    std::string expression;
    QuietErrors quiet;
    xmlXPathObjectPtr result = xmlXPathEvalExpression(toDoc(xpath, expression), context);
    if (result && result->type == XPATH_NODESET && result->nodesetval) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i)
            nodes.push_back(CXmlNode(this, result->nodesetval->nodeTab[i]));
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return static_cast<int>(nodes.size());
}

bool CXmlStream::newDoc(const char* version)
{
    freeDoc();
    std::string buf;
    return adopt(xmlNewDoc(toDoc(version, buf)));
}

void CXmlStream::setRootNode(CXmlNode& node)
{
    if (!m_doc || !node.m_node || node.m_node->type != XML_ELEMENT_NODE || !isEditable(node.m_node))
        return;
    xmlNodePtr old = xmlDocSetRootElement(m_doc, node.m_node);
    // When that fails the old root is not freed: a leak rather than a
    // namespace declaration freed under the new root.
    if (old && ownNamespaces(node.m_node))
        xmlFreeNode(old);
}

CXmlNode CXmlStream::setRootNode(const char* name, const char* content)
{
    CXmlNode node = newNode(name, content);
    if (node)
        setRootNode(node);
    return node;
}

CXmlNode CXmlStream::newNode(const char* name, const char* content)
{
    if (!m_doc || !name)
        return CXmlNode();
    std::string buf;
    xmlNodePtr node = xmlNewDocNode(m_doc, nullptr, toDoc(name, buf), nullptr);
    if (!node)
        return CXmlNode();
    if (content) {
        xmlChar* escaped = escapeContent(m_doc, content);
        if (!escaped) {
            xmlFreeNode(node);
            return CXmlNode();
        }
        xmlNodeSetContent(node, escaped);
        xmlFree(escaped);
    }
    return CXmlNode(this, node);
}

const xmlChar* CXmlStream::toDoc(const char* text, std::string& buf) const
{
    if (!text)
        return nullptr;
    m_write.convert(text, buf);
    return BAD_CAST buf.c_str();
}

void CXmlStream::fromDoc(const xmlChar* text, std::string& out) const
{
    m_read.convert(reinterpret_cast<const char*>(text), out);
}

xmlChar* CXmlStream::escapeContent(xmlDocPtr doc, const char* text) const
{
    std::string buf;
    return xmlEncodeSpecialChars(doc, toDoc(text, buf));
}

// ---- CXmlNode ----

void CXmlNode::getName(std::string& out) const
{
    if (!m_node) {
        out.clear();
        return;
    }
    m_stream->fromDoc(m_node->name, out);
}

void CXmlNode::getContent(std::string& out) const
{
    out.clear();
    if (!m_node)
        return;
    xmlChar* content = xmlNodeGetContent(m_node);
    if (content) {
        m_stream->fromDoc(content, out);
        xmlFree(content);
    }
}

std::string CXmlNode::getContent() const
{
    std::string out;
    getContent(out);
    return out;
}

bool CXmlNode::getProp(const char* name, std::string& out) const
{
    if (!m_node || !name)
        return false;
    std::string buf;
    xmlChar* value = xmlGetProp(m_node, m_stream->toDoc(name, buf));
    if (!value)
        return false;
    m_stream->fromDoc(value, out);
    xmlFree(value);
    return true;
}

void CXmlNode::setName(const char* name)
{
    if (!m_node || !name)
        return;
    std::string buf;
    xmlNodeSetName(m_node, m_stream->toDoc(name, buf));
}

void CXmlNode::setContent(const char* text)
{
    if (!m_node || !holdsText(m_node))
        return;
    if (!text) {
        xmlNodeSetContent(m_node, nullptr);
        return;
    }
    xmlChar* escaped = m_stream->escapeContent(m_node->doc, text);
    if (!escaped)
        throw std::bad_alloc();
    xmlNodeSetContent(m_node, escaped);
    xmlFree(escaped);
}

bool CXmlNode::setProp(const char* name, const char* value)
{
    if (!m_node || !name)
        return false;
    std::string nameBuf, valueBuf;
    return xmlSetProp(m_node, m_stream->toDoc(name, nameBuf), m_stream->toDoc(value, valueBuf)) != nullptr;
}

bool CXmlNode::delProp(const char* name)
{
    if (!m_node || !name)
        return false;
    std::string buf;
    return xmlUnsetProp(m_node, m_stream->toDoc(name, buf)) != -1;
}

CXmlNode CXmlNode::prev() const
{
    return handle(m_node ? m_node->prev : nullptr);
}

bool CXmlNode::isElement() const
{
    return m_node && m_node->type == XML_ELEMENT_NODE;
}

CXmlNode CXmlNode::next() const
{
    return handle(m_node ? m_node->next : nullptr);
}

CXmlNode CXmlNode::child() const
{
    return handle(m_node ? m_node->children : nullptr);
}

CXmlNode CXmlNode::parent() const
{
    return handle(m_node ? m_node->parent : nullptr);
}

// Refuses what would corrupt the tree: linking anything but editable
// content, a node under itself or one of its descendants, children under
// anything but an element or the document, siblings beside anything but
// editable content.
bool CXmlNode::link(LinkFunction fn, CXmlNode& node)
{
    if (!m_node || !node.m_node || !isEditable(node.m_node) || isSelfOrAncestor(node.m_node, m_node))
        return false;
    bool anchorFits = fn == appendChild
                          ? isDocument(m_node) || (m_node->type == XML_ELEMENT_NODE && isEditable(m_node))
                          : isEditable(m_node);
    if (!anchorFits)
        return false;
    xmlNodePtr linked = fn(m_node, node.m_node);
    if (!linked)
        return false;
    node.m_node = linked;
    ownNamespaces(linked);
    return true;
}

CXmlNode CXmlNode::linkNew(LinkFunction fn, const char* name, const char* content)
{
    if (!m_node)
        return CXmlNode();
    CXmlNode node = m_stream->newNode(name, content);
    if (node && !link(fn, node)) {
        xmlFreeNode(node.m_node);
        return CXmlNode();
    }
    return node;
}

void CXmlNode::addChild(CXmlNode& node)
{
    link(appendChild, node);
}

void CXmlNode::addPrev(CXmlNode& node)
{
    link(xmlAddPrevSibling, node);
}

void CXmlNode::addNext(CXmlNode& node)
{
    link(xmlAddNextSibling, node);
}

CXmlNode CXmlNode::addChild(const char* name, const char* content)
{
    return linkNew(appendChild, name, content);
}

CXmlNode CXmlNode::addPrev(const char* name, const char* content)
{
    return linkNew(xmlAddPrevSibling, name, content);
}

CXmlNode CXmlNode::addNext(const char* name, const char* content)
{
    return linkNew(xmlAddNextSibling, name, content);
}

void CXmlNode::remove()
{
    if (!m_node || !isEditable(m_node))
        return;
    xmlUnlinkNode(m_node);
    xmlFreeNode(m_node);
    m_node = nullptr;
}
