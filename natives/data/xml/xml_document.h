// The XML document model: a document owns a tree of elements, texts,
// comments, declarations and unknown constructs; elements own their
// attributes. Every node and attribute carries its own atomic reference
// count, so a holder (an /XmlObject) can keep one node of a tree alive
// independently of the tree. All XML memory is counted in xmlBytesInUse.
//
// Parsing and printing are xml_text.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mrvm {

// Bytes of all live XML nodes, attributes, documents and their texts.
extern std::atomic<int64_t> xmlBytesInUse;

// An allocator that counts what it hands out in xmlBytesInUse.
template <class T>
struct XmlAllocator {
    using value_type = T;
    XmlAllocator() = default;
    template <class U>
    XmlAllocator(const XmlAllocator<U>&) {}
    T* allocate(size_t n) {
        xmlBytesInUse.fetch_add(static_cast<int64_t>(n * sizeof(T)), std::memory_order_relaxed);
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) {
        xmlBytesInUse.fetch_sub(static_cast<int64_t>(n * sizeof(T)), std::memory_order_relaxed);
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const XmlAllocator<U>&) const { return true; }
};

using XmlString = std::basic_string<char, std::char_traits<char>, XmlAllocator<char>>;

// Node kinds, numbered as XmlObject.type reports them.
enum class XmlKind : uint8_t {
    unknown = 0,
    document = 1,
    element = 2,
    declaration = 3,
    comment = 4,
    text = 5,
};

// How an element's tag ended while parsing.
enum class XmlClosing : uint8_t {
    open = 0,     // <a> ... </a>
    closed = 1,   // <a/>
    closing = 2,  // </a>, an end tag (never left in a tree)
};

// Objects whose memory is counted: the class-specific new and delete add
// and take their size.
struct XmlCounted {
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);
};

struct XmlDocument;

// An element's attribute. Its first reference belongs to its element.
//   next  following attribute of the same element; the element owns it
struct XmlAttribute : XmlCounted {
    std::atomic<int32_t> refs{1};
    XmlAttribute* next = nullptr;
    XmlString name;
    XmlString value;
    int32_t line = 0;
};

// A node of any kind. A new node has count 1, which belongs to its
// document's unlinked list until the node is inserted, then to its parent.
//   document  owning document, not counted (holders count it themselves)
//   parent    null for a document, an unlinked or a detached node
//   value     an element's name; the text of a text, comment, declaration
//             or unknown construct; empty and unused for a document
//   firstAttribute  owned chain of an element's attributes
struct XmlNode : XmlCounted {
    std::atomic<int32_t> refs{1};
    XmlKind kind;
    XmlClosing closing = XmlClosing::open;
    bool cdata = false;
    XmlDocument* document = nullptr;
    XmlNode* parent = nullptr;
    XmlNode* firstChild = nullptr;
    XmlNode* lastChild = nullptr;
    XmlNode* previous = nullptr;
    XmlNode* next = nullptr;
    XmlAttribute* firstAttribute = nullptr;
    XmlString value;
    int32_t line = 0;

    explicit XmlNode(XmlKind kind) : kind(kind) {}
    bool isElement() const { return kind == XmlKind::element; }
};

// Parse error ids; xmlErrorName gives their names.
enum XmlError : int32_t {
    kXmlSuccess = 0,
    kXmlErrorParsingElement = 6,
    kXmlErrorParsingAttribute = 7,
    kXmlErrorParsingText = 8,
    kXmlErrorParsingCdata = 9,
    kXmlErrorParsingComment = 10,
    kXmlErrorParsingDeclaration = 11,
    kXmlErrorParsingUnknown = 12,
    kXmlErrorEmptyDocument = 13,
    kXmlErrorMismatchedElement = 14,
    kXmlErrorParsing = 15,
    kXmlElementDepthExceeded = 18,
};
// "XML_SUCCESS" ... "XML_ELEMENT_DEPTH_EXCEEDED"; "" for an id out of range.
const char* xmlErrorName(int32_t id);

// A document: the root of a tree. Documents are never in a tree themselves.
//   unlinked  nodes made by this document and not (yet) inserted; each
//             holds the node's first reference
//   errorId, errorLine, errorText  the last parse's error, 0 and empty on success
//   parseLine, parseDepth  the parser's position, valid while it runs
struct XmlDocument : XmlNode {
    bool hadBom = false;
    bool processEntities = true;
    int32_t errorId = 0;
    int32_t errorLine = 0;
    XmlString errorText;
    int32_t parseLine = 0;
    int32_t parseDepth = 0;
    std::vector<XmlNode*, XmlAllocator<XmlNode*>> unlinked;

    XmlDocument() : XmlNode(XmlKind::document) { document = this; }

    // New unlinked nodes (count 1) made by this document, with a copy of the
    // text. A declaration without text gets the standard one.
    XmlNode* newNode(XmlKind kind, std::string_view text);
    XmlNode* newDeclaration(const char* text);  // null: xml version="1.0" encoding="UTF-8"

    // Releases every child and every unlinked node, and forgets the error.
    void clear();
    // Records an error: id, line and the text "Error=NAME ErrorID=N (0xN)
    // Line number=N", then ": " and `detail` when there is one, cut to 999 bytes.
    void setError(int32_t id, int32_t line, std::string_view detail = {});
};

// ---------------------------------------------------------------------------
// References

inline void xmlRetain(XmlNode* node) { node->refs.fetch_add(1, std::memory_order_relaxed); }
inline void xmlRetain(XmlAttribute* attribute) { attribute->refs.fetch_add(1, std::memory_order_relaxed); }
// Drops one reference (null does nothing). The last one destroys the node:
// its children are released (unlinked first) and its attributes with it,
// without recursion, so a tree of any depth is torn down in constant stack;
// a document is cleared first.
void xmlRelease(XmlNode* node);
void xmlRelease(XmlAttribute* attribute);

// ---------------------------------------------------------------------------
// Tree operations

// Links `child` as the last (or first) child of `parent`, after unlinking it
// from its current parent or taking it off its document's unlinked list. A
// node of another document, a document, or the parent itself or one of its
// ancestors is refused: null, nothing changes. Answers the child.
XmlNode* xmlInsertEndChild(XmlNode* parent, XmlNode* child);
XmlNode* xmlInsertFirstChild(XmlNode* parent, XmlNode* child);
// Takes a child out of its parent's chain; no count changes.
void xmlUnlink(XmlNode* child);
// Takes the node out of its tree (or its document's unlinked list) and
// releases that reference; a node held elsewhere survives, detached.
void xmlDeleteNode(XmlNode* node);
// Deletes every child of the node.
void xmlDeleteChildren(XmlNode* node);

// Element operations.
XmlAttribute* xmlFindAttribute(const XmlNode* element, std::string_view name);
void xmlSetAttribute(XmlNode* element, std::string_view name, std::string_view value);
// Deletes the first attribute of that name; answers whether there was one.
bool xmlDeleteAttribute(XmlNode* element, std::string_view name);
// The first child becomes `text` when it is a text node; otherwise a new text
// node is inserted first.
void xmlSetText(XmlNode* element, std::string_view text);
// The first child element, with the given name unless `name` is null.
XmlNode* xmlFirstChildElement(const XmlNode* node, const std::string_view* name = nullptr);

}  // namespace mrvm
