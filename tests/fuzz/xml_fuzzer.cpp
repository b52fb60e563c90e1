// libFuzzer target over the XML parser and printer. The input is parsed from
// a heap copy of exactly its size, so a read past the end shows. A failed
// parse leaves an error text and no children; a parsed document prints in
// both forms, and its compact print parses again (unless it is empty or ends
// in a text, which parsed only because a stray end tag followed) to a
// document whose print is stable from then on (the first round may turn
// carriage returns of texts into line feeds). Every XML byte comes back. A
// wrong answer traps.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "natives/data/xml/xml_document.h"
#include "natives/data/xml/xml_text.h"

namespace {

using namespace mrvm;

void check(bool holds) {
    if (!holds)
        __builtin_trap();
}

void run(const uint8_t* data, size_t size) {
    const int64_t baseline = xmlBytesInUse.load();
    auto text = std::make_unique<char[]>(size);
    std::memcpy(text.get(), data, size);

    auto* document = new XmlDocument;
    if (xmlParse(document, std::string_view(text.get(), size)) != kXmlSuccess) {
        check(!document->errorText.empty() && *xmlErrorName(document->errorId));
        check(document->firstChild == nullptr);
    } else {
        XmlString compact = xmlPrint(document, true);
        XmlString formatted = xmlPrint(document, false);
        check(formatted.size() >= compact.size());
        const XmlNode* last = document->lastChild;
        if (last && (last->kind != XmlKind::text || last->cdata)) {
            auto* again = new XmlDocument;
            check(xmlParse(again, compact) == kXmlSuccess);
            XmlString second = xmlPrint(again, true);
            check(xmlParse(again, second) == kXmlSuccess);
            check(xmlPrint(again, true) == second);
            xmlRelease(again);
        }
    }
    xmlRelease(document);
    check(xmlBytesInUse.load() == baseline);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    run(data, size);
    return 0;
}
