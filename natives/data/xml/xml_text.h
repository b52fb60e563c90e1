// XML text: the parser that builds a document of xml_document.h from a text,
// and the printer that writes a document back as text.
#pragma once

#include <cstdint>
#include <string_view>

#include "natives/data/xml/xml_document.h"

namespace mrvm {

// Elements nest at most this deep, counting the document as one level: a
// text with this many levels of elements fails with kXmlElementDepthExceeded.
inline constexpr int32_t kXmlMaxDepth = 100;

// Parses `text` (up to its first zero byte) into the document, replacing
// whatever it held. Answers the error id, kXmlSuccess when the text parsed;
// on an error the document keeps its id, line and text and no children.
// Only the five predefined entities and character references are expanded.
int32_t xmlParse(XmlDocument* document, std::string_view text);

// Decodes a parsed value in place of `out`: CR LF, LF CR, CR and LF become
// LF; with `entities` the five predefined entities and character references
// are replaced; other references stay as written. False for a character
// reference XML forbids (one without digits, or to a code point that is no
// XML character: zero, most C0 controls, surrogates, U+FFFE, U+FFFF, beyond
// U+10FFFF).
bool xmlDecode(std::string_view raw, bool entities, XmlString& out);

// The document (or any node with its subtree) as XML text. Formatted output
// puts each element on a line of its own, indented by four blanks a level;
// compact output adds no white space.
XmlString xmlPrint(const XmlNode* node, bool compact, int32_t depth = 0);

}  // namespace mrvm
