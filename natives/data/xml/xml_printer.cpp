// The XML printer: walks a tree without recursion (trees built by programs
// may nest far deeper than parsed ones) and writes it into a growing text.
#include <string_view>

#include "natives/data/xml/xml_text.h"

namespace mrvm {

namespace {

// Characters written as entities: in attribute values all five, in text
// only &, < and >.
const char* entityFor(char c, bool attribute) {
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return attribute ? "&quot;" : nullptr;
    case '\'': return attribute ? "&apos;" : nullptr;
    default: return nullptr;
    }
}

// Builds the output in one pass: print() drives the walk, calling enter() as it reaches a node and
// exit() once its children are done, while the flags below carry layout state between those calls.
class Printer {
public:
    Printer(bool compact, int32_t depth) : compact(compact), depth(depth) {}

    void print(const XmlNode* root);
    XmlString out;

private:
    // Negative levels are clamped before the cast, which would otherwise turn them into a huge
    // size.
    void indent(int32_t levels) { out.append(static_cast<size_t>(levels > 0 ? levels : 0) * 4, ' '); }

    void writeEscaped(std::string_view text, bool attribute) {
        if (!processEntities) {
            out += text;
            return;
        }
        // Start of the stretch not yet copied. For "a<b" the loop copies "a" and the entity at i =
        // 1 and sets run to 2; the append after the loop adds "b".
        size_t run = 0;
        for (size_t i = 0; i < text.size(); i++) {
            const char* entity = entityFor(text[i], attribute);
            if (!entity)
                continue;
            out.append(text.data() + run, i - run);
            out += entity;
            run = i + 1;
        }
        out.append(text.data() + run, text.size() - run);
    }

    // Before a node that starts on a line of its own (in formatted output).
    void prepare() {
        // The parent's start tag is still missing its '>', and this child proves that it has
        // content.
        if (elementJustOpened) {
            out += '>';
            elementJustOpened = false;
        }
        if (compact)
            return;
        if (firstElement) {
            indent(depth);
        } else if (textDepth < 0) {
            out += '\n';
            indent(depth);
        }
        firstElement = false;
    }

    void enter(const XmlNode* node);
    void exit(const XmlNode* node);

    bool compact;
    // The caller's starting depth plus the number of elements now open.
    int32_t depth;
    // A start tag is written without its '>' until a child or exit() shows whether it ends as ">"
    // or "/>".
    bool elementJustOpened = false;
    bool firstElement = true;
    bool processEntities = true;
    int32_t textDepth = -1;  // depth of the element whose text is open, -1 for none
};

void Printer::enter(const XmlNode* node) {
    switch (node->kind) {
    case XmlKind::document: {
        auto* document = static_cast<const XmlDocument*>(node);
        // Set only when the walk starts at a document; a subtree printed alone keeps the default
        // and is escaped.
        processEntities = document->processEntities;
        if (document->hadBom)
            out += "\xEF\xBB\xBF";
        return;
    }
    case XmlKind::element:
        prepare();
        out += '<';
        out += node->value;
        elementJustOpened = true;
        depth++;
        for (const XmlAttribute* a = node->firstAttribute; a; a = a->next) {
            out += ' ';
            out += a->name;
            out += "=\"";
            writeEscaped(a->value, true);
            out += '"';
        }
        return;
    case XmlKind::text:
        // The enclosing element already raised depth, so its own level is one less. For <a>x</a>
        // from depth 0, this stores 0; exit() then adds no line break before </a>, lowers depth to
        // 0, finds the match and resets to -1.
        textDepth = depth - 1;
        if (elementJustOpened) {
            out += '>';
            elementJustOpened = false;
        }
        if (node->cdata) {
            out += "<![CDATA[";
            out += node->value;
            out += "]]>";
        } else {
            writeEscaped(node->value, false);
        }
        return;
    case XmlKind::declaration:
        prepare();
        out += "<?";
        out += node->value;
        out += "?>";
        return;
    case XmlKind::comment:
        prepare();
        out += "<!--";
        out += node->value;
        out += "-->";
        return;
    case XmlKind::unknown:
        prepare();
        out += "<!";
        out += node->value;
        out += '>';
        return;
    }
}

void Printer::exit(const XmlNode* node) {
    if (node->kind != XmlKind::element)
        return;
    depth--;
    if (elementJustOpened) {
        out += "/>";
    } else {
        if (textDepth < 0 && !compact) {
            out += '\n';
            indent(depth);
        }
        out += "</";
        out += node->value;
        out += '>';
    }
    if (textDepth == depth)
        textDepth = -1;
    // Only an element closing at level 0 ends with a line break; a print started at depth 2 gets
    // none.
    if (depth == 0 && !compact)
        out += '\n';
    // Without this reset, the parent of an empty element would also close with "/>".
    elementJustOpened = false;
}

void Printer::print(const XmlNode* root) {
    const XmlNode* node = root;
    for (;;) {
        enter(node);
        if (node->firstChild) {
            node = node->firstChild;
            continue;
        }
        // Leave every node whose children are done, then go on with a sibling.
        for (;;) {
            exit(node);
            // Tested before next and parent, so printing a subtree never strays into the root's
            // siblings or ancestors.
            if (node == root)
                return;
            if (node->next) {
                node = node->next;
                break;
            }
            node = node->parent;
        }
    }
}

}  // namespace

XmlString xmlPrint(const XmlNode* node, bool compact, int32_t depth) {
    Printer printer(compact, depth);
    printer.print(node);
    // A member is not moved implicitly on return, so without std::move the whole text would be
    // copied.
    return std::move(printer.out);
}

}  // namespace mrvm
