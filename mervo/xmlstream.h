// XML documents over libxml2: CXmlStream owns one document, CXmlNode is a
// light handle on one node of it.
//
// Handles are plain values that own nothing; they stay valid while their
// stream holds the same document (every parse and newDoc frees the previous
// one). Parsing is silent: failures are reported only by return values, and
// white-space-only text between elements is dropped, so next() moves from
// element to element in indented files. A stream and its handles belong to
// one thread at a time.
#ifndef QELVOR_MERVO_XMLSTREAM_H
#define QELVOR_MERVO_XMLSTREAM_H

#include <libxml/tree.h>

#include <string>
#include <vector>

#include "mervo/stringconvertor.h"

class CXmlStream;

class CXmlNode {
public:
    CXmlNode() : m_stream(nullptr), m_node(nullptr) {}

    explicit operator bool() const { return m_node != nullptr; }
    // Whether the handle is an element (not a text, comment or other node).
    bool isElement() const;

    // Texts out of the document. On an empty handle they yield an empty
    // text, and getProp false.
    void getName(std::string& out) const;
    void getContent(std::string& out) const;
    std::string getContent() const;
    // False, with out untouched, when the attribute is missing.
    bool getProp(const char* name, std::string& out) const;

    void setName(const char* name);
    // Stores the text as it is (markup characters are escaped); a null text
    // removes the content. Only for elements and text-like nodes. Throws
    // std::bad_alloc when escaping fails.
    void setContent(const char* text);
    bool setProp(const char* name, const char* value);
    // False when the attribute is missing.
    bool delProp(const char* name);

    // Neighbours of any node type; empty handles where there is none.
    CXmlNode prev() const;
    CXmlNode next() const;
    CXmlNode child() const;
    CXmlNode parent() const;

    // Link `node` (moving it when it is linked elsewhere) as last child,
    // previous or next sibling. `node` then refers to the node libxml2 keeps
    // (a text node may be merged into a neighbour); it is left as it was
    // when it could not be linked. Only content nodes (elements, texts,
    // comments, processing instructions, entity references) of the document
    // or of a detached subtree are linked, children only under such an
    // element or the document node, and never a node under itself. What an
    // entity declaration stands for is never edited.
    void addChild(CXmlNode& node);
    void addPrev(CXmlNode& node);
    void addNext(CXmlNode& node);
    // New element linked as above; an empty handle when it could not be
    // made or linked.
    CXmlNode addChild(const char* name, const char* content);
    CXmlNode addPrev(const char* name, const char* content);
    CXmlNode addNext(const char* name, const char* content);

    // Unlinks and frees the node with its subtree; the handle becomes empty.
    // Only content nodes are removed, as for linking.
    void remove();

private:
    friend class CXmlStream;
    typedef xmlNodePtr (*LinkFunction)(xmlNodePtr at, xmlNodePtr node);

    CXmlNode(CXmlStream* stream, xmlNodePtr node) : m_stream(stream), m_node(node) {}
    // True when `node` was linked.
    bool link(LinkFunction fn, CXmlNode& node);
    CXmlNode linkNew(LinkFunction fn, const char* name, const char* content);
    CXmlNode handle(xmlNodePtr node) const { return CXmlNode(m_stream, node); }

    CXmlStream* m_stream;
    xmlNodePtr m_node;
};

class CXmlStream {
public:
    CXmlStream();
    ~CXmlStream();
    CXmlStream(const CXmlStream&) = delete;
    CXmlStream& operator=(const CXmlStream&) = delete;

    // Each replaces the current document; true when a document was parsed.
    bool parseFile(const char* path);
    bool parseFile(const std::string& path);
    bool parseString(const char* text);
    bool parseString(const char* data, unsigned long length);

    // Serialise the whole document, indented, in `encoding` (null: the
    // document's own, else UTF-8). False when there is no document, the
    // encoding is unknown, or the file could not be written completely.
    bool saveFile(const char* path, const char* encoding);
    // On failure `out` is left as it was.
    bool saveString(std::string& out, const char* encoding);

    CXmlNode getRootNode();
    // The first node the expression selects in document order, or an empty
    // handle (also for an invalid expression or a non-node result).
    CXmlNode getNode(const char* xpath);
    CXmlNode getNode(const std::string& xpath);
    // Every selected node in document order; returns their number.
    int getNodes(const char* xpath, std::vector<CXmlNode>& nodes);

    bool newDoc(const char* version);
    // Makes the element the root element; a former root element is freed.
    void setRootNode(CXmlNode& node);
    CXmlNode setRootNode(const char* name, const char* content);
    // A new element of the document, not yet linked (the caller links it or
    // removes it). Empty when there is no document or it cannot be made.
    CXmlNode newNode(const char* name, const char* content);

private:
    friend class CXmlNode;

    void freeDoc();
    bool adopt(xmlDocPtr doc);
    bool dump(const char* encoding, xmlChar** mem, int* size) const;
    // Text for libxml2 through the writing converter, held in `buf`; null
    // stays null.
    const xmlChar* toDoc(const char* text, std::string& buf) const;
    // Text from libxml2 through the reading converter.
    void fromDoc(const xmlChar* text, std::string& out) const;
    // Escaped copy of `text` for content, owned by the caller (xmlFree);
    // null when escaping fails.
    xmlChar* escapeContent(xmlDocPtr doc, const char* text) const;

    CStringConvertor m_read;
    CStringConvertor m_write;
    xmlDocPtr m_doc;
};

#endif
