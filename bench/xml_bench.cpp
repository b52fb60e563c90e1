// Times the XML parser and the compact printer on a 20 MB document it writes
// for the Python side (bench/xml_bench.py) to time the same work.
//
// Usage: mrvm_xml_bench DIR RUNS
// Writes DIR/doc.xml (one compact document of about 20 MB), then prints one
// line per task:
//   task  median-seconds  checksum
// The checksum of both tasks is the number of elements in the parsed tree.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "natives/data/xml/xml_document.h"
#include "natives/data/xml/xml_text.h"

namespace {

using namespace mrvm;

constexpr size_t kDocumentBytes = 20u << 20;

using bench::Random;

std::string word(Random& random, int letters) {
    std::string text;
    for (int i = 0; i < letters; ++i)
        text += static_cast<char>('a' + random.next() % 26);
    return text;
}

XmlNode* element(XmlDocument* document, XmlNode* parent, const char* name) {
    return xmlInsertEndChild(parent, document->newNode(XmlKind::element, name));
}

void textElement(XmlDocument* document, XmlNode* parent, const char* name, const std::string& text) {
    xmlSetText(element(document, parent, name), text);
}

// One user record: attributes, texts with characters to escape and UTF-8, a
// nested address, a list of tags and a history of numbers.
void record(XmlDocument* document, XmlNode* parent, Random& random, int id) {
    XmlNode* user = element(document, parent, "user");
    xmlSetAttribute(user, "id", std::to_string(id));
    xmlSetAttribute(user, "active", random.next() % 2 ? "true" : "false");
    textElement(document, user, "name", word(random, 6) + " " + word(random, 9));
    textElement(document, user, "email", word(random, 8) + "@" + word(random, 5) + ".org");
    textElement(document, user, "score", std::to_string(random.next() % 100000) + ".125");
    XmlNode* tags = element(document, user, "tags");
    for (int n = 1 + static_cast<int>(random.next() % 5); n > 0; --n)
        textElement(document, tags, "tag", word(random, 4 + static_cast<int>(random.next() % 6)));
    XmlNode* address = element(document, user, "address");
    xmlSetAttribute(address, "zip", std::to_string(10000 + random.next() % 89999));
    textElement(document, address, "street", std::to_string(random.next() % 999) + " " + word(random, 7) + " Street");
    textElement(document, address, "city", "S\xC3\xA3o Paulo");
    XmlNode* history = element(document, user, "history");
    for (int n = static_cast<int>(random.next() % 12); n > 0; --n)
        textElement(document, history, "v", std::to_string(random.next() % 1000000));
    textElement(document, user, "note", "said \"hi\" & <left>");
}

int64_t countElements(const XmlNode* root) {
    int64_t count = 0;
    std::vector<const XmlNode*> pending{root};
    while (!pending.empty()) {
        const XmlNode* node = pending.back();
        pending.pop_back();
        count += node->isElement();
        for (const XmlNode* child = node->firstChild; child; child = child->next)
            pending.push_back(child);
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const auto [folder, runs] = bench::dirAndRuns(argc, argv);

    Random random;
    std::string text;
    {
        auto* document = new XmlDocument;
        XmlNode* root = element(document, document, "users");
        for (int id = 0; xmlPrint(document, true).size() < kDocumentBytes;)
            for (int i = 0; i < 5000; ++i, ++id)
                record(document, root, random, id);
        XmlString printed = xmlPrint(document, true);
        text.assign(printed.data(), printed.size());
        xmlRelease(document);
    }
    bench::writeFile(folder + "/doc.xml", text);

    auto* parsed = new XmlDocument;
    // Freeing the tree is left out of the time, as on the other side.
    double parseSeconds = bench::median(
        runs, [&] { xmlParse(parsed, text); }, [&] { parsed->clear(); });
    if (parsed->errorId) {
        std::fprintf(stderr, "the document does not parse: %s\n", parsed->errorText.c_str());
        return 1;
    }
    size_t printedBytes = 0;
    double printSeconds = bench::median(runs, [&] { printedBytes = xmlPrint(parsed, true).size(); }, [] {});
    int64_t elements = countElements(parsed);
    xmlRelease(parsed);
    bench::printResult("parse", parseSeconds, std::to_string(elements));
    bench::printResult("print", printSeconds, std::to_string(elements));
    std::fprintf(stderr, "document: %zu bytes, printed again: %zu bytes\n", text.size(), printedBytes);
    return 0;
}
