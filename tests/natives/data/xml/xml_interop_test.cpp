// XML text against the peers: documents that python3's xml.etree writes
// parse to the tree it reads from them; what we print python reads as our
// tree; and xmllint accepts our formatted and compact output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "natives/data/xml/xml_document.h"
#include "natives/data/xml/xml_text.h"

namespace mrvm {
namespace {

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/mrvm-xml-XXXXXX";
        path_ = mkdtemp(pattern) ? pattern : "";
    }
    ~TempDir() {
        if (!path_.empty())
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, std::string_view text) {
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string field(std::string_view text) { return std::to_string(text.size()) + ":" + std::string(text); }

// Texts of the nodes from `node` on up to the next element (comments and
// other constructs in between are skipped, as ElementTree skips them).
std::string textRun(const XmlNode*& node) {
    std::string text;
    for (; node && !node->isElement(); node = node->next)
        if (node->kind == XmlKind::text)
            text.append(node->value.data(), node->value.size());
    return text;
}

// The element as ElementTree models it (see xml_interop.py), with `tail`.
// With `asRead`, as a conforming parser reads our print of it: the printer
// writes line feeds and tabs in attribute values as they are, which such a
// parser turns into blanks.
std::string dump(const XmlNode* element, const std::string& tail, bool asRead = false) {
    std::string out = "E" + field(element->value);
    for (const XmlAttribute* a = element->firstAttribute; a; a = a->next) {
        std::string value(a->value.data(), a->value.size());
        for (char& c : value)
            if (asRead && (c == '\n' || c == '\t'))
                c = ' ';
        out += "@" + field(a->name) + field(value);
    }
    const XmlNode* child = element->firstChild;
    out += "T" + field(textRun(child));
    while (child) {
        const XmlNode* element = child;
        child = child->next;
        out += dump(element, textRun(child), asRead);
    }
    return out + ")t" + field(tail);
}

class XmlInterop : public ::testing::Test {
protected:
    void SetUp() override { baseline = xmlBytesInUse.load(); }
    void TearDown() override { EXPECT_EQ(xmlBytesInUse.load(), baseline); }

    static int python(const std::string& arguments, const std::string& output = "") {
        std::string command = std::string(MRVM_TEST_PYTHON) + " " + MRVM_XML_INTEROP + " " + arguments;
        if (!output.empty())
            command += " > '" + output + "'";
        return std::system(command.c_str());
    }

    int64_t baseline = 0;
};

TEST_F(XmlInterop, PythonDocumentsParseToItsTreeAndOurPrintsReadBackTheSame) {
    constexpr int kDocuments = 200;
    TempDir dir;
    ASSERT_EQ(python("make " + dir.path() + " " + std::to_string(kDocuments) + " 23"), 0);
    std::vector<std::string> ours;
    std::string printedFiles;
    for (int i = 0; i < kDocuments; i++) {
        std::string name = std::to_string(i);
        auto* document = new XmlDocument;
        ASSERT_EQ(xmlParse(document, readFile(dir.file("doc_" + name + ".xml"))), kXmlSuccess)
            << "doc_" << i << ": " << document->errorText.c_str();
        const XmlNode* root = xmlFirstChildElement(document);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(dump(root, ""), readFile(dir.file("tree_" + name + ".txt"))) << "doc_" << i;
        ours.push_back(dump(root, "", true));
        XmlString compact = xmlPrint(document, true);
        writeFile(dir.file("ours_" + name + ".xml"), compact);
        writeFile(dir.file("formatted_" + name + ".xml"), xmlPrint(document, false));
        printedFiles += " '" + dir.file("ours_" + name + ".xml") + "'";
        xmlRelease(document);
    }
    ASSERT_EQ(python("dump" + printedFiles, dir.file("back.txt")), 0);
    std::istringstream back(readFile(dir.file("back.txt")));
    std::string line;
    for (int i = 0; i < kDocuments && std::getline(back, line, '\n'); i++) {
        // A dumped tree may hold line feeds: read up to the length of ours.
        while (line.size() < ours[i].size() && back) {
            std::string more;
            std::getline(back, more, '\n');
            line += "\n" + more;
        }
        EXPECT_EQ(line, ours[i]) << "ours_" << i;
    }
    EXPECT_EQ(std::system(("xmllint --noout " + dir.path() + "/ours_*.xml " + dir.path() + "/formatted_*.xml")
                              .c_str()),
              0);
}

// Trees built through the model, with every character the printer must
// escape, comments, declarations and deep nesting, pass xmllint.
TEST_F(XmlInterop, XmllintAcceptsBuiltTrees) {
    TempDir dir;
    std::mt19937 random(7);
    const std::vector<std::string> texts = {"plain", "\"&'<>", "a\nb\tc", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                                            "]]>", "&amp;", "  spaced  "};
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    std::string files;
    for (int i = 0; i < 50; i++) {
        auto* document = new XmlDocument;
        xmlInsertEndChild(document, document->newDeclaration(nullptr));
        xmlInsertEndChild(document, document->newNode(XmlKind::comment, " made "));
        XmlNode* root = xmlInsertEndChild(document, document->newNode(XmlKind::element, "root"));
        std::vector<XmlNode*> open{root};
        for (int n = 0; n < 60; n++) {
            XmlNode* parent = open[random() % open.size()];
            switch (random() % 4) {
            case 0:
                xmlSetAttribute(parent, "a" + std::to_string(random() % 3), pick(texts));
                break;
            case 1:
                xmlInsertEndChild(parent, document->newNode(XmlKind::text, pick(texts)));
                break;
            default:
                open.push_back(xmlInsertEndChild(parent, document->newNode(XmlKind::element, "e" + std::to_string(n))));
                break;
            }
        }
        std::string name = dir.file("built_" + std::to_string(i));
        writeFile(name + "_f.xml", xmlPrint(document, false));
        writeFile(name + "_c.xml", xmlPrint(document, true));
        files += " '" + name + "_f.xml' '" + name + "_c.xml'";
        xmlRelease(document);
    }
    EXPECT_EQ(std::system(("xmllint --noout" + files).c_str()), 0);
}

// Document type declarations with internal subsets: python reads our
// compact print as the tree it reads from the original, and xmllint accepts
// both prints (the formatted one adds layout text python would keep).
TEST_F(XmlInterop, DoctypesPrintSoThatPythonAndXmllintReadThem) {
    TempDir dir;
    const char* documents[] = {
        "<!DOCTYPE r [<!ENTITY e \"expanded\">]><r a='1'>t</r>",
        "<!DOCTYPE r [\n  <!ELEMENT r ANY>\n  <!ENTITY e 'it\"s > here'>\n"
        "  <!-- a ' comment > with ] -->\n  <?pi don't > stop ?>\n]>\n<r><b>x</b>y</r>",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"r>.dtd\">\n<r/>",
    };
    std::string files;
    for (size_t i = 0; i < std::size(documents); i++) {
        std::string name = std::to_string(i);
        writeFile(dir.file("original_" + name + ".xml"), documents[i]);
        auto* document = new XmlDocument;
        ASSERT_EQ(xmlParse(document, documents[i]), kXmlSuccess) << documents[i];
        writeFile(dir.file("compact_" + name + ".xml"), xmlPrint(document, true));
        writeFile(dir.file("formatted_" + name + ".xml"), xmlPrint(document, false));
        xmlRelease(document);
        for (const char* kind : {"original_", "compact_", "formatted_"})
            files += " '" + dir.file(kind + name + ".xml") + "'";
    }
    for (size_t i = 0; i < std::size(documents); i++) {
        std::string name = std::to_string(i);
        std::string trees[2];
        for (int k = 0; k < 2; k++) {
            std::string file = dir.file((k == 0 ? "original_" : "compact_") + name + ".xml");
            ASSERT_EQ(python("dump '" + file + "'", file + ".txt"), 0) << documents[i];
            trees[k] = readFile(file + ".txt");
        }
        EXPECT_EQ(trees[1], trees[0]) << documents[i];
    }
    EXPECT_EQ(std::system(("xmllint --noout" + files + " 2>&1").c_str()), 0);
}

// Character references: those python refuses we refuse as well (no value
// cut short or turned into bytes that are not UTF-8); the others decode to
// the characters python reads.
TEST_F(XmlInterop, CharacterReferencesAreRefusedWherePythonRefusesThem) {
    TempDir dir;
    const char* forbidden[] = {"&#0;", "&#x0;", "&#;", "&#x;", "&#1;", "&#x1F;", "&#xD800;", "&#xDFFF;",
                               "&#xFFFE;", "&#xFFFF;", "&#x110000;", "&#1114112;", "&#4294967361;"};
    for (const char* reference : forbidden) {
        std::string text = std::string("<r a='1'>x") + reference + "y</r>";
        writeFile(dir.file("bad.xml"), text);
        EXPECT_NE(python("dump '" + dir.file("bad.xml") + "' 2>/dev/null", dir.file("bad.txt")), 0) << text;
        auto* document = new XmlDocument;
        EXPECT_EQ(xmlParse(document, text), kXmlErrorParsingText) << text;
        std::string inAttribute = std::string("<r a='x") + reference + "y'/>";
        EXPECT_EQ(xmlParse(document, inAttribute), kXmlErrorParsingAttribute) << inAttribute;
        xmlRelease(document);
    }
    const std::string allowed = "<r a='&#9;&#xA;&#xD;&#32;'>&#9;&#x41;&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#1114111;</r>";
    writeFile(dir.file("good.xml"), allowed);
    ASSERT_EQ(python("dump '" + dir.file("good.xml") + "'", dir.file("good.txt")), 0);
    auto* document = new XmlDocument;
    ASSERT_EQ(xmlParse(document, allowed), kXmlSuccess);
    EXPECT_EQ(dump(xmlFirstChildElement(document), "") + "\n", readFile(dir.file("good.txt")));
    xmlRelease(document);
}

}  // namespace
}  // namespace mrvm
