/*
 * Converts JSON entries to XML elements and back, and builds the document behind a JSON node's XML
 * form. Both directions use a list of pending pairs, so nesting depth costs heap and not stack.
 * jsonToXml has no cycle check of its own; jsonEntryAsXml runs one first, under the print lock.
 */
#include "natives/data/xml/xml_json.h"

#include <cstring>
#include <utility>
#include <vector>

#include "natives/data/json/json_text.h"
#include "natives/data/xml/xml_object.h"
#include "natives/support/native.h"
#include "runtime/core/context.h"

namespace mrvm {

namespace {

constexpr const char* kDuplicateText = "Duplicate Reference Error";

// A scalar's text as the JSON printer writes it; false for a container.
bool scalarText(const JsonEntry* entry, XmlString& text) {
    const JsonItem* item = entry->item;
    switch (jsonKind(item)) {
    case kJsonFalse: text = "false"; return true;
    case kJsonTrue: text = "true"; return true;
    case kJsonNull: text = "null"; return true;
    case kJsonString: text = item->valueString ? item->valueString : ""; return true;
    case kJsonNumber:
        // The printed block belongs to this function and goes back through jsonFreeBlock. Without
        // a block the text stays as the caller passed it, which is empty in jsonToXml.
        if (char* printed = jsonPrintValue(entry, 0, false)) {
            text = printed;
            jsonFreeBlock(printed);
        }
        return true;
    default: return false;
    }
}

}  // namespace

// Works through a list of (entry, element) pairs instead of recursing: JSON
// trees built by programs nest without limit.
void jsonToXml(const JsonEntry* entry, XmlNode* element) {
    if (!entry || !element)
        return;
    std::vector<std::pair<const JsonEntry*, XmlNode*>> pending{{entry, element}};
    while (!pending.empty()) {
        // The last pair is taken first, but that only changes which element is filled next.
        // Children are linked when they are queued, so their order in the tree follows the JSON.
        auto [from, to] = pending.back();
        pending.pop_back();
        XmlString text;
        if (scalarText(from, text)) {
            xmlSetText(to, text);
            continue;
        }
        uint32_t type = from->item->type;
        if (type != kJsonArray && type != kJsonObject)
            continue;
        for (const JsonEntry* child = from->item->child; child; child = child->next) {
            // {"a":[1,2]} under <r> gives <r><a><item>1</item><item>2</item></a></r>.
            const char* name = type == kJsonArray ? "item" : (child->item->key ? child->item->key : "");
            XmlNode* added = to->document->newNode(XmlKind::element, name);
            xmlInsertEndChild(to, added);
            pending.emplace_back(child, added);
        }
    }
}

void xmlToJson(const XmlNode* element, JsonEntry* object) {
    if (!element)
        return;
    std::vector<std::pair<const XmlNode*, JsonEntry*>> pending{{element, object}};
    while (!pending.empty()) {
        auto [from, to] = pending.back();
        pending.pop_back();
        // Attributes come before children, and the element's own name is not recorded: <r
        // k="1"><b>x</b><c d="2"/></r> gives {"k":"1","b":"x","c":{"d":"2"}}.
        for (const XmlAttribute* a = from->firstAttribute; a; a = a->next)
            jsonAddToObject(to, a->name.c_str(), jsonNewString(a->value.c_str()));
        for (const XmlNode* child = from->firstChild; child; child = child->next) {
            if (child->kind == XmlKind::text) {
                jsonAddToObject(to, "text", jsonNewString(child->value.c_str()));
            } else if (child->isElement()) {
                const XmlNode* first = child->firstChild;
                // A leading text stands for the whole child; its attributes and later children are
                // left out.
                if (first && first->kind == XmlKind::text) {
                    jsonAddToObject(to, child->value.c_str(), jsonNewString(first->value.c_str()));
                    continue;
                }
                JsonEntry* member = jsonNewEntry();
                member->item->type = kJsonObject;
                jsonAddToObject(to, child->value.c_str(), member);  // the chain keeps it alive
                pending.emplace_back(child, member);
            }
        }
    }
}

void jsonEntryAsXml(Context* context, JsonEntry* entry, const char* rootName, Value& result) {
    auto* document = new XmlDocument;
    XmlNode* root = document->newNode(XmlKind::element, rootName);
    xmlInsertEndChild(document, root);
    {
        // The cycle check marks entries, which only one thread may do at a time.
        platform::SrwLockGuard guard(jsonPrintLock);
        // A stack entry around the same item, without the links of `entry`, so the walks do not
        // run on into its siblings.
        JsonEntry holder{nullptr, nullptr, entry->item, 0};
        JsonEntry* start = &holder;
        bool twice = jsonFindCycle(&start) != nullptr;
        if (!twice)
            jsonToXml(&holder, root);
        // Marks are cleared on both paths and while the lock is still held, before another thread
        // can look at them.
        jsonClearMarks(&holder);
        if (twice) {
            guard.release();
            xmlRelease(document);
            context->throwIllegalArgument(kDuplicateText);
            return;
        }
    }
    wrapXmlNode(context, document, result);
    // Gives back the creation reference. The new object's handle holds its own; if no object was
    // made, this destroys the document.
    xmlRelease(document);
}

}  // namespace mrvm
