// The one XML lookup that the loader and the mid-table builder share: the text
// of a configuration element, optionally chosen among its siblings by the value
// of an attribute.
#ifndef QELVOR_COMMON_XMLFIELDS_H
#define QELVOR_COMMON_XMLFIELDS_H

#include <string>
#include <utility>

// What the lookup gives when no sibling carries the wanted attribute value: the
// loader falls back to the first element's text, the builder to nothing.
enum class XmlFieldMiss { FirstNode, Empty };

// Parses `file` and takes the first element at `path`. With both parts of `prop`
// (attribute name, wanted value) non-empty, walks from that element through its
// following sibling elements and returns the text of the first one whose
// attribute equals the wanted value; otherwise returns the first element's text.
// Failures give the empty text and one log line under the source unit `unit`.
std::string GetXMLFields(const char* unit, const std::string& file, const std::string& path,
                         const std::pair<std::string, std::string>& prop, XmlFieldMiss miss);

#endif
