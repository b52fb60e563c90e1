/*
 * Implements the XML tree's ownership rules: counted memory, reference release, linking and
 * attribute chains. A new node's first reference sits in its document's unlinked list, moves to
 * the parent on insertion, and is given back when the node is deleted or the document cleared.
 * Unlinking alone changes no count, so whoever unlinks a node must release that reference or hand
 * it on. Nodes and attributes that someone else still holds survive their tree, cut off from
 * parent and siblings.
 */
#include "natives/data/xml/xml_document.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace mrvm {

std::atomic<int64_t> xmlBytesInUse{0};

void* XmlCounted::operator new(size_t size) {
    // Relaxed order is enough because the counter is only a total; no other memory is published
    // through it.
    xmlBytesInUse.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
    return ::operator new(size);
}

void XmlCounted::operator delete(void* block, size_t size) {
    if (!block)
        return;
    xmlBytesInUse.fetch_sub(static_cast<int64_t>(size), std::memory_order_relaxed);
    ::operator delete(block);
}

namespace {

// Indexed by error id, so the order is fixed: entry 6 must stay kXmlErrorParsingElement and entry
// 18 kXmlElementDepthExceeded.
constexpr const char* kErrorNames[] = {
    "XML_SUCCESS",
    "XML_NO_ATTRIBUTE",
    "XML_WRONG_ATTRIBUTE_TYPE",
    "XML_ERROR_FILE_NOT_FOUND",
    "XML_ERROR_FILE_COULD_NOT_BE_OPENED",
    "XML_ERROR_FILE_READ_ERROR",
    "XML_ERROR_PARSING_ELEMENT",
    "XML_ERROR_PARSING_ATTRIBUTE",
    "XML_ERROR_PARSING_TEXT",
    "XML_ERROR_PARSING_CDATA",
    "XML_ERROR_PARSING_COMMENT",
    "XML_ERROR_PARSING_DECLARATION",
    "XML_ERROR_PARSING_UNKNOWN",
    "XML_ERROR_EMPTY_DOCUMENT",
    "XML_ERROR_MISMATCHED_ELEMENT",
    "XML_ERROR_PARSING",
    "XML_CAN_NOT_CONVERT_TEXT",
    "XML_NO_TEXT_NODE",
    "XML_ELEMENT_DEPTH_EXCEEDED",
};

constexpr size_t kMaxErrorText = 999;

void releaseAttributes(XmlNode* element) {
    XmlAttribute* attribute = element->firstAttribute;
    element->firstAttribute = nullptr;
    while (attribute) {
        // Saved first, because the release may delete the attribute. Its own link is cleared since
        // a holder may keep it alive after its siblings are gone.
        XmlAttribute* next = attribute->next;
        attribute->next = nullptr;
        xmlRelease(attribute);
        attribute = next;
    }
}

// Takes the node off its document's unlinked list; answers whether it was there.
bool takeOffUnlinked(XmlNode* node) {
    XmlDocument* document = node->document;
    if (!document || node == document)
        return false;
    auto& list = document->unlinked;
    // New nodes are usually inserted right after they were made: search from the back.
    auto found = std::find(list.rbegin(), list.rend(), node);
    if (found == list.rend())
        return false;
    // A reverse iterator's base() lies one element further on, hence the step. In [A, B, C] with B
    // found, found.base() is C and std::next(found).base() is B.
    list.erase(std::next(found).base());
    return true;
}

// Only a node with children can be an ancestor: new leaves, the usual
// case, skip the walk up.
bool isSelfOrAncestor(const XmlNode* candidate, const XmlNode* node) {
    if (candidate != node && !candidate->firstChild)
        return false;
    for (const XmlNode* n = node; n; n = n->parent)
        if (n == candidate)
            return true;
    return false;
}

// Prepares `child` for linking under `parent`; false when it is refused.
bool detachForInsert(XmlNode* parent, XmlNode* child) {
    if (!child || child->document != parent->document || child->kind == XmlKind::document ||
        isSelfOrAncestor(child, parent))
        return false;
    // The reference of the old parent or of the unlinked list passes to the new parent, so no
    // count changes. The caller still has to set the sibling links.
    if (child->parent)
        xmlUnlink(child);
    else
        takeOffUnlinked(child);
    child->parent = parent;
    return true;
}

}  // namespace

const char* xmlErrorName(int32_t id) {
    if (id < 0 || static_cast<size_t>(id) >= std::size(kErrorNames))
        return "";
    return kErrorNames[id];
}

// ---------------------------------------------------------------------------
// References

void xmlRelease(XmlAttribute* attribute) {
    // fetch_sub answers the count before the subtraction, so 1 means this was the last reference.
    if (attribute && attribute->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete attribute;
}

void xmlRelease(XmlNode* node) {
    if (!node || node->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // Nodes whose count reached 0; their children join the list instead of
    // being destroyed by recursion.
    std::vector<XmlNode*> dying{node};
    while (!dying.empty()) {
        XmlNode* n = dying.back();
        dying.pop_back();
        if (n->kind == XmlKind::document) {
            // The destructor is not virtual: deleting through XmlDocument runs the right one and
            // gives the counter the right size.
            auto* document = static_cast<XmlDocument*>(n);
            document->clear();
            delete document;
            continue;
        }
        while (XmlNode* child = n->firstChild) {
            xmlUnlink(child);
            // A child with other holders is not queued; it lives on as a detached root with its
            // own subtree.
            if (child->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
                dying.push_back(child);
        }
        if (n->parent)
            xmlUnlink(n);
        releaseAttributes(n);
        delete n;
    }
}

// ---------------------------------------------------------------------------
// Documents

XmlNode* XmlDocument::newNode(XmlKind kind, std::string_view text) {
    auto* node = new XmlNode(kind);
    node->document = this;
    node->line = parseLine;
    node->value.assign(text.data(), text.size());
    // The list takes over the count of 1 that the node was born with.
    unlinked.push_back(node);
    return node;
}

XmlNode* XmlDocument::newDeclaration(const char* text) {
    return newNode(XmlKind::declaration, text ? text : "xml version=\"1.0\" encoding=\"UTF-8\"");
}

void XmlDocument::clear() {
    xmlDeleteChildren(this);
    while (!unlinked.empty()) {
        XmlNode* node = unlinked.back();
        // Popped before the release, so the list never contains a pointer to a destroyed node.
        unlinked.pop_back();
        if (node->parent)
            xmlUnlink(node);
        xmlRelease(node);
    }
    errorId = 0;
    errorLine = 0;
    // Swapping with an empty string gives the buffer back, and with it the bytes counted in
    // xmlBytesInUse.
    XmlString().swap(errorText);
    parseDepth = 0;
}

void XmlDocument::setError(int32_t id, int32_t line, std::string_view detail) {
    errorId = id;
    errorLine = line;
    char head[160];
    int n = std::snprintf(head, sizeof head, "Error=%s ErrorID=%d (0x%x) Line number=%d", xmlErrorName(id), id,
                          static_cast<unsigned>(id), line);
    errorText.assign(head, static_cast<size_t>(std::max(n, 0)));
    if (!detail.empty()) {
        errorText += ": ";
        errorText.append(detail.data(), detail.size());
    }
    if (errorText.size() > kMaxErrorText)
        errorText.resize(kMaxErrorText);
}

// ---------------------------------------------------------------------------
// Tree operations

XmlNode* xmlInsertEndChild(XmlNode* parent, XmlNode* child) {
    if (!detachForInsert(parent, child))
        return nullptr;
    // Read only after the detach: if the child was already last here, lastChild has moved back by
    // now and the child is not linked to itself.
    child->previous = parent->lastChild;
    child->next = nullptr;
    if (parent->lastChild)
        parent->lastChild->next = child;
    else
        parent->firstChild = child;
    parent->lastChild = child;
    return child;
}

XmlNode* xmlInsertFirstChild(XmlNode* parent, XmlNode* child) {
    if (!detachForInsert(parent, child))
        return nullptr;
    child->previous = nullptr;
    child->next = parent->firstChild;
    if (parent->firstChild)
        parent->firstChild->previous = child;
    else
        parent->lastChild = child;
    parent->firstChild = child;
    return child;
}

void xmlUnlink(XmlNode* child) {
    XmlNode* parent = child->parent;
    if (!parent)
        return;
    if (child->previous)
        child->previous->next = child->next;
    else
        parent->firstChild = child->next;
    if (child->next)
        child->next->previous = child->previous;
    else
        parent->lastChild = child->previous;
    // A null parent is what marks a node as detached for xmlDeleteNode and xmlRelease.
    child->parent = nullptr;
    child->previous = nullptr;
    child->next = nullptr;
}

void xmlDeleteNode(XmlNode* node) {
    if (!node || node->kind == XmlKind::document)
        return;
    if (node->parent)
        xmlUnlink(node);
    else if (!takeOffUnlinked(node))
        return;  // detached already: the tree holds no reference to give back
    xmlRelease(node);
}

void xmlDeleteChildren(XmlNode* node) {
    // firstChild is read afresh each round, since the unlink moves it on.
    while (XmlNode* child = node->firstChild) {
        xmlUnlink(child);
        xmlRelease(child);
    }
}

XmlAttribute* xmlFindAttribute(const XmlNode* element, std::string_view name) {
    for (XmlAttribute* a = element->firstAttribute; a; a = a->next)
        if (std::string_view(a->name) == name)
            return a;
    return nullptr;
}

void xmlSetAttribute(XmlNode* element, std::string_view name, std::string_view value) {
    XmlAttribute* attribute = xmlFindAttribute(element, name);
    if (!attribute) {
        attribute = new XmlAttribute;
        attribute->name.assign(name.data(), name.size());
        // Walks the links rather than the attributes, so an empty chain needs no special case.
        // Appending keeps the attributes in the order they were added.
        XmlAttribute** end = &element->firstAttribute;
        while (*end)
            end = &(*end)->next;
        *end = attribute;
    }
    attribute->value.assign(value.data(), value.size());
}

bool xmlDeleteAttribute(XmlNode* element, std::string_view name) {
    for (XmlAttribute** at = &element->firstAttribute; *at; at = &(*at)->next) {
        XmlAttribute* attribute = *at;
        if (std::string_view(attribute->name) != name)
            continue;
        *at = attribute->next;
        // A holder may keep the removed attribute, which no longer owns the rest of the chain.
        attribute->next = nullptr;
        xmlRelease(attribute);
        return true;
    }
    return false;
}

void xmlSetText(XmlNode* element, std::string_view text) {
    // Only the first child counts: setting "y" turns <a>x<b/></a> into <a>y<b/></a>, but
    // <a><b/>x</a> into <a>y<b/>x</a>.
    if (element->firstChild && element->firstChild->kind == XmlKind::text) {
        element->firstChild->value.assign(text.data(), text.size());
        return;
    }
    xmlInsertFirstChild(element, element->document->newNode(XmlKind::text, text));
}

XmlNode* xmlFirstChildElement(const XmlNode* node, const std::string_view* name) {
    for (XmlNode* child = node->firstChild; child; child = child->next)
        if (child->isElement() && (!name || std::string_view(child->value) == *name))
            return child;
    return nullptr;
}

}  // namespace mrvm
