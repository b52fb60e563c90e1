// The XML parser: one pass over a copy of the text, building the tree as it
// goes. Elements are parsed by recursion, bounded by kXmlMaxDepth; the first
// error stops the parse and is recorded in the document.
#include <cctype>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "natives/data/xml/xml_text.h"

namespace mrvm {

namespace {

// The cut at 0x80 keeps the bytes of a multi-byte UTF-8 character from counting as white space in
// any locale. The zero that ends the text is not white either, so skipWhite stops there.
bool isWhite(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && std::isspace(byte);
}

// Every byte from 0x80 up passes, so names may hold non-ASCII characters without being decoded. A
// zero byte fails, which ends readName at the end of the text.
bool isNameStart(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || std::isalpha(byte) || c == '_' || c == ':';
}

bool isNameChar(char c) {
    return isNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-';
}

// Takes the shortest UTF-8 form for the range. U+20AC falls in the third branch and gives E2 82
// AC. From 0x200000 up nothing is appended; xmlDecode has already refused such codes through
// isXmlCharacter.
void appendUtf8(uint32_t code, XmlString& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x200000) {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The semicolon is part of each name, so "&amp" without one is no entity, and the length of the
// name is just what xmlDecode has to skip after the '&'.
constexpr struct {
    std::string_view name;
    char value;
} kEntities[] = {{"quot;", '"'}, {"amp;", '&'}, {"apos;", '\''}, {"lt;", '<'}, {"gt;", '>'}};

// Whether XML lets a character reference stand for `code`: a character of
// the document character set (no zero, no C0 control but tab, line feed and
// carriage return, no surrogate, no U+FFFE or U+FFFF, nothing past U+10FFFF).
bool isXmlCharacter(uint32_t code) {
    if (code < 0x20)
        return code == 0x9 || code == 0xA || code == 0xD;
    if (code >= 0xD800 && code <= 0xDFFF)
        return false;
    return code != 0xFFFE && code != 0xFFFF && code <= 0x10FFFF;
}

// A character reference at `rest` (just after "&#"). Answers the bytes read
// after "&#" (0 when it is no reference), and in `code` its value, or a
// value past U+10FFFF when it is larger; `empty` tells a reference without
// digits.
size_t readCharacterReference(std::string_view rest, uint32_t& code, bool& empty) {
    // Accumulation stops once the value reaches this bound, so a long run of digits cannot wrap
    // around to an acceptable code. The largest step is 0x10FFFF * 16 + 15, which fits in 32 bits.
    constexpr uint32_t kBeyondUnicode = 0x110000;
    size_t i = 0;
    bool hex = i < rest.size() && rest[i] == 'x';
    if (hex)
        i++;
    size_t digits = i;
    code = 0;
    for (; i < rest.size() && rest[i] != ';'; i++) {
        auto c = static_cast<unsigned char>(rest[i]);
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
            digit = (c | 0x20) - 'a' + 10;
        else
            return 0;
        if (code < kBeyondUnicode)
            code = code * (hex ? 16u : 10u) + digit;
    }
    if (i >= rest.size())
        return 0;  // no ';'
    // For "&#x41;" the rest is "x41;": digits is 1, i stops at 3, the code is 0x41 and the answer
    // is 4. For "&#;" i equals digits, so the answer is 1 with `empty` set.
    empty = i == digits;
    return i + 1;
}

// The parser's state over the document's private copy of the text.
class Parser {
public:
    Parser(XmlDocument* document, const char* text) : document(document), p(text) {}

    void run();

private:
    // Keeps parseLine in step with the cursor, so a stretch of text must go through here or
    // countLines just once, or later line numbers drift.
    const char* skipWhite(const char* at) {
        while (isWhite(*at)) {
            if (*at == '\n')
                document->parseLine++;
            at++;
        }
        return at;
    }

    // Counts the line feeds of a span the parser moves over.
    void countLines(const char* from, const char* to) {
        for (; from < to; from++)
            if (*from == '\n')
                document->parseLine++;
    }

    // Reads a name at `at`; empty when there is none.
    std::string_view readName(const char*& at) {
        // Moves the caller's cursor past the name. The view points into the parsed text and owns
        // nothing.
        if (!isNameStart(*at))
            return {};
        const char* start = at;
        while (isNameChar(*at))
            at++;
        return {start, static_cast<size_t>(at - start)};
    }

    // The span from `at` to `end` (exclusive); null when the end marker is missing.
    const char* spanTo(const char* at, const char* marker, std::string_view& span) {
        // The line count is raised only once the marker is found. The marker is stepped over
        // uncounted, which is right because no marker passed here holds a line feed.
        const char* end = std::strstr(at, marker);
        if (!end)
            return nullptr;
        span = {at, static_cast<size_t>(end - at)};
        countLines(at, end);
        return end + std::strlen(marker);
    }

    const char* doctypeSpan(const char* at, std::string_view& span);
    // These functions answer the position after what they read, or null to stop. Null does not
    // always come with a recorded error: parseContentLevel then adds the general one, and for the
    // document null is also the normal end.
    const char* parseContent(XmlNode* parent, XmlString* endTag);
    const char* parseContentLevel(XmlNode* parent, XmlString* endTag);
    const char* parseNode(XmlNode* node, const char* at, XmlString& endTag);
    const char* parseElement(XmlNode* element, const char* at, XmlString& endTag);
    // The element's attributes while its start tag is read: the end of the
    // list, and the names seen (a set, so that a tag with very many
    // attributes costs no more than linear time).
    struct AttributeList {
        // Points at the link to fill next: firstAttribute at first, then the `next` of the
        // attribute added last. Appending thus needs no case for the empty list and keeps the
        // order of the text.
        XmlAttribute** tail;
        std::unordered_set<std::string_view> names;
    };
    const char* parseAttribute(XmlNode* element, const char* at, AttributeList& list);
    bool acceptsDeclaration(XmlNode* parent);

    XmlDocument* document;
    // The shared cursor of the content levels. parseNode and what it calls work on their own `at`,
    // so parseElement has to store its position here before it opens a nested level.
    const char* p;
};

void Parser::run() {
    p = skipWhite(p);
    // The tests run left to right and stop at the first mismatch, so a text shorter than three
    // bytes is not read past its zero. White space is accepted on both sides of the mark.
    if (static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
        static_cast<unsigned char>(p[2]) == 0xBF) {
        document->hadBom = true;
        p = skipWhite(p + 3);
    }
    if (!*p) {
        document->setError(kXmlErrorEmptyDocument, 0);
        return;
    }
    // The result is not needed: failure shows in the document's errorId, which xmlParse checks.
    parseContent(document, nullptr);
}

// A document type declaration ends at the first '>' outside its quoted
// literals and its internal subset; inside the subset, the '>' and quotes of
// declarations, comments and processing instructions are passed over. The
// span from `at` to that '>' (exclusive); null when it is missing.
const char* Parser::doctypeSpan(const char* at, std::string_view& span) {
    bool inSubset = false;
    const char* q = at;
    while (*q) {
        const char* close = nullptr;
        // Literals are passed over first, so a '>' or ']' inside quotes has no effect. In DOCTYPE
        // a [<!ENTITY b "x>y">]> only the last '>' ends the declaration.
        if (*q == '"' || *q == '\'') {
            close = std::strchr(q + 1, *q);
            if (!close)
                return nullptr;
            q = close + 1;
            continue;
        }
        // Comments are skipped whole because an apostrophe inside one would otherwise open a
        // literal and swallow the text up to the next apostrophe.
        if (inSubset && std::strncmp(q, "<!--", 4) == 0) {
            close = std::strstr(q + 4, "-->");
            if (!close)
                return nullptr;
            q = close + 3;
            continue;
        }
        if (inSubset && std::strncmp(q, "<?", 2) == 0) {
            close = std::strstr(q + 2, "?>");
            if (!close)
                return nullptr;
            q = close + 2;
            continue;
        }
        // A '>' inside the subset matches no branch and is stepped over like any other character.
        if (*q == '[')
            inSubset = true;
        else if (*q == ']')
            inSubset = false;
        else if (*q == '>' && !inSubset)
            break;
        q++;
    }
    if (!*q)
        return nullptr;
    span = {at, static_cast<size_t>(q - at)};
    countLines(at, q);
    return q + 1;
}

// One level of content: nodes up to the end tag of `parent` (its name goes
// to `endTag`) or the end of the text (null, for the document the normal
// end). The depth counts every level open.
const char* Parser::parseContent(XmlNode* parent, XmlString* endTag) {
    // The document is level 1, and the level that would reach kXmlMaxDepth is refused before it
    // reads anything. The depth therefore never passes the limit, and testing for equality is
    // enough.
    if (++document->parseDepth == kXmlMaxDepth)
        document->setError(kXmlElementDepthExceeded, document->parseLine, "Element nesting is too deep.");
    const char* end = document->errorId ? nullptr : parseContentLevel(parent, endTag);
    document->parseDepth--;
    return end;
}

// A declaration may only follow other declarations directly under the document. Looking at the
// first and last child is enough: once another kind of node is inserted, no later declaration is
// accepted, so the last child can never be one again.
bool Parser::acceptsDeclaration(XmlNode* parent) {
    if (parent->kind != XmlKind::document)
        return false;
    return !parent->firstChild ||
           (parent->firstChild->kind == XmlKind::declaration && parent->lastChild->kind == XmlKind::declaration);
}

const char* Parser::parseContentLevel(XmlNode* parent, XmlString* endTag) {
    for (;;) {
        // Remembered because the white space skipped below may turn out to be the start of a text
        // node.
        const char* start = p;
        int32_t startLine = document->parseLine;
        p = skipWhite(p);
        if (!*p)
            return nullptr;
        XmlKind kind;
        bool cdata = false;
        // The longer openings must be tested before the shorter ones they begin with: "<!--" and
        // "<![CDATA[" before "<!", and a bare '<' last.
        if (std::strncmp(p, "<?", 2) == 0) {
            kind = XmlKind::declaration;
            p += 2;
        } else if (std::strncmp(p, "<!--", 4) == 0) {
            kind = XmlKind::comment;
            p += 4;
        } else if (std::strncmp(p, "<![CDATA[", 9) == 0) {
            kind = XmlKind::text;
            cdata = true;
            p += 9;
        } else if (std::strncmp(p, "<!", 2) == 0) {
            kind = XmlKind::unknown;
            p += 2;
        } else if (*p == '<') {
            kind = XmlKind::element;
            p += 1;
        } else {
            kind = XmlKind::text;
            // Goes back so that text keeps its leading white space: "<a>  hi</a>" gives "  hi".
            // The line goes back too, since parseNode counts the same line feeds again. White
            // space alone between two tags never gets here and is dropped.
            p = start;
            document->parseLine = startLine;
        }
        XmlNode* node = document->newNode(kind, {});
        node->cdata = cdata;
        XmlString childEnd;
        const char* after = parseNode(node, p, childEnd);
        // The node is not in the tree yet, so it has to be deleted here, along with what was
        // already hung below it. Its line is saved first, and an error already recorded is kept in
        // place of the general one.
        if (!after) {
            int32_t line = node->line;
            xmlDeleteNode(node);
            if (!document->errorId)
                document->setError(kXmlErrorParsing, line);
            return nullptr;
        }
        p = after;
        // Checked before the insertion, so that acceptsDeclaration sees only the nodes that came
        // earlier.
        if (kind == XmlKind::declaration && !acceptsDeclaration(parent)) {
            XmlString detail = "XMLDeclaration value=";
            detail += node->value;
            document->setError(kXmlErrorParsingDeclaration, node->line, detail);
            xmlDeleteNode(node);
            return nullptr;
        }
        if (kind == XmlKind::element) {
            // An end tag is read as a temporary element. Its name goes up to the level that opened
            // the element, and the node itself never enters the tree.
            if (node->closing == XmlClosing::closing) {
                if (endTag)
                    endTag->swap(node->value);
                xmlDeleteNode(node);
                return p;
            }
            bool open = node->closing == XmlClosing::open;
            // childEnd holds the name of the end tag that closed the node. "<a/>" has none and is
            // not open, so it passes; "<a></a>" passes on equal names; "<a></b>" fails, as does an
            // "<a>" with nothing after it, which is open with no end tag.
            bool mismatch = childEnd.empty() ? open : (!open || childEnd != node->value);
            if (mismatch) {
                XmlString detail = "XMLElement name=";
                detail += node->value;
                document->setError(kXmlErrorMismatchedElement, node->line, detail);
                xmlDeleteNode(node);
                return nullptr;
            }
        }
        // An element is inserted only after its whole content has been read, so subtrees are
        // complete when they join the parent, which takes the node over from here.
        xmlInsertEndChild(parent, node);
    }
}

const char* Parser::parseNode(XmlNode* node, const char* at, XmlString& endTag) {
    std::string_view span;
    const char* after;
    switch (node->kind) {
    case XmlKind::declaration:
        after = spanTo(at, "?>", span);
        if (!after)
            document->setError(kXmlErrorParsingDeclaration, node->line);
        else
            xmlDecode(span, false, node->value);
        return after;
    case XmlKind::comment:
        after = spanTo(at, "-->", span);
        if (!after)
            document->setError(kXmlErrorParsingComment, node->line);
        else
            node->value.assign(span.data(), span.size());
        return after;
    case XmlKind::unknown:
        // Other "<!" constructs end at the first '>', but a document type may hold '>' inside
        // literals and its subset. The span starts at `at`, so the value includes the word
        // DOCTYPE.
        after = std::strncmp(at, "DOCTYPE", 7) == 0 ? doctypeSpan(at, span) : spanTo(at, ">", span);
        if (!after)
            document->setError(kXmlErrorParsingUnknown, node->line);
        else
            node->value.assign(span.data(), span.size());
        return after;
    case XmlKind::text:
        if (node->cdata) {
            after = spanTo(at, "]]>", span);
            if (!after)
                document->setError(kXmlErrorParsingCdata, node->line);
            else
                xmlDecode(span, false, node->value);
            return after;
        }
        // Text has to be followed by a tag, so characters other than white space after the last
        // tag are an error. The '<' is not consumed: the answer points at it, and the next round
        // of parseContentLevel starts there.
        after = std::strchr(at, '<');
        if (!after) {
            document->setError(kXmlErrorParsingText, node->line);
            return nullptr;
        }
        if (!after[1])
            return nullptr;
        countLines(at, after);
        if (!xmlDecode({at, static_cast<size_t>(after - at)}, document->processEntities, node->value)) {
            document->setError(kXmlErrorParsingText, node->line);
            return nullptr;
        }
        return after;
    case XmlKind::element:
        return parseElement(node, at, endTag);
    default:
        return nullptr;
    }
}

const char* Parser::parseElement(XmlNode* element, const char* at, XmlString& endTag) {
    at = skipWhite(at);
    if (*at == '/') {
        element->closing = XmlClosing::closing;
        at++;
    }
    // A '<' without a name gives null with no error of its own, so parseContentLevel records the
    // general one.
    std::string_view name = readName(at);
    if (name.empty())
        return nullptr;
    element->value.assign(name.data(), name.size());
    AttributeList attributes{&element->firstAttribute, {}};
    for (;;) {
        at = skipWhite(at);
        if (!*at) {
            XmlString detail = "XMLElement name=";
            detail += element->value;
            document->setError(kXmlErrorParsingElement, document->parseLine, detail);
            return nullptr;
        }
        if (isNameStart(*at)) {
            at = parseAttribute(element, at, attributes);
            if (!at)
                return nullptr;
        } else if (*at == '>') {
            at++;
            // With more text after the start tag, the content is read by recursion, and the answer
            // lies past the end tag, whose name is in endTag. When the text stops here, endTag
            // stays empty and the caller reports a mismatch.
            if (element->closing == XmlClosing::open && *at) {
                p = at;
                return parseContent(element, &endTag);
            }
            return at;
        } else if (at[0] == '/' && at[1] == '>') {
            element->closing = XmlClosing::closed;
            return at + 2;
        } else {
            document->setError(kXmlErrorParsingElement, document->parseLine);
            return nullptr;
        }
    }
}

const char* Parser::parseAttribute(XmlNode* element, const char* at, AttributeList& list) {
    // Taken before the name, so that errors and the attribute carry the line where it starts, even
    // if its value runs over several lines.
    int32_t line = document->parseLine;
    auto fail = [&] {
        XmlString detail = "XMLElement name=";
        detail += element->value;
        document->setError(kXmlErrorParsingAttribute, line, detail);
        return nullptr;
    };
    std::string_view name = readName(at);
    at = skipWhite(at);
    if (*at != '=')
        return fail();
    at = skipWhite(at + 1);
    char quote = *at;
    if (quote != '"' && quote != '\'')
        return fail();
    at++;
    // Only the quote that opened the value closes it, so a="it's" is one value.
    const char* end = std::strchr(at, quote);
    // A repeated name is an error. It is tested before the attribute is allocated, so there is
    // nothing to free on this path.
    if (!end || list.names.count(name))
        return fail();
    auto* attribute = new XmlAttribute;
    attribute->line = line;
    attribute->name.assign(name.data(), name.size());
    countLines(at, end);
    if (!xmlDecode({at, static_cast<size_t>(end - at)}, document->processEntities, attribute->value)) {
        // Until it is linked to the tail, the attribute belongs to this function alone.
        delete attribute;
        return fail();
    }
    *list.tail = attribute;
    list.tail = &attribute->next;
    // The set holds a view of the attribute's own name, so that name must not change while the
    // start tag is being read.
    list.names.insert(std::string_view(attribute->name.data(), attribute->name.size()));
    return end + 1;
}

}  // namespace

// Replaces what `out` held. On false it is left with the part decoded so far, so callers must drop
// it.
bool xmlDecode(std::string_view raw, bool entities, XmlString& out) {
    out.clear();
    // The size of the raw text is enough, since each reference is longer than the UTF-8 bytes it
    // stands for.
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); i++) {
        char c = raw[i];
        if (c == '\r' || c == '\n') {
            out += '\n';
            // Either order of the pair counts as one line end: "a\r\nb" and "a\n\rb" both give
            // "a\nb", while "\n\n" stays two.
            char pair = c == '\r' ? '\n' : '\r';
            if (i + 1 < raw.size() && raw[i + 1] == pair)
                i++;
            continue;
        }
        if (c != '&' || !entities) {
            out += c;
            continue;
        }
        std::string_view rest = raw.substr(i + 1);
        if (rest.size() > 1 && rest[0] == '#') {
            uint32_t code = 0;
            bool empty = false;
            size_t used = readCharacterReference(rest.substr(1), code, empty);
            // A well-formed reference to nothing or to a forbidden character, such as "&#;" or
            // "&#0;", fails the whole text. A malformed one such as "&#zz;" answers 0 and is kept
            // as written.
            if (used && (empty || !isXmlCharacter(code)))
                return false;
            if (used) {
                appendUtf8(code, out);
                // For "&#65;" three bytes are used, so i moves by 4 from the '&' to the ';' and
                // the loop steps past it.
                i += 1 + used;
                continue;
            }
        } else {
            bool named = false;
            for (const auto& entity : kEntities)
                if (rest.substr(0, entity.name.size()) == entity.name) {
                    out += entity.value;
                    // Decoded text is not looked at again, so "&amp;lt;" gives "&lt;" and not '<'.
                    i += entity.name.size();
                    named = true;
                    break;
                }
            if (named)
                continue;
        }
        // An '&' that starts no known reference stands for itself, so "&foo;" comes through
        // unchanged.
        out += '&';
    }
    return true;
}

// Any earlier content of the document is dropped first, even if the new text then fails. Answers
// the error id, zero on success.
int32_t xmlParse(XmlDocument* document, std::string_view text) {
    document->clear();
    document->hadBom = false;
    // The scans stop at a zero byte, so whatever follows the first one is ignored.
    size_t zero = text.find('\0');
    if (zero != std::string_view::npos)
        text = text.substr(0, zero);
    if (text.empty()) {
        document->setError(kXmlErrorEmptyDocument, 0);
        return document->errorId;
    }
    // The private copy keeps a zero byte after the text, which ends every scan.
    std::string copy(text);
    document->parseLine = 1;
    document->line = 1;
    Parser(document, copy.c_str()).run();
    // A failed parse leaves no partial tree: nodes inserted before the error are removed, while
    // the error stays recorded.
    if (document->errorId)
        xmlDeleteChildren(document);
    document->parseDepth = 0;
    return document->errorId;
}

}  // namespace mrvm
