#include "tools/assembler/text_assembler.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "tools/assembler/native_names.h"

namespace mrvm::assembler {

namespace {

using image::Label;
using image::Operand;

struct Fault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Bytes of an import's call description (0, count, return code, argument
// codes) that fit before the call's cache slot.
constexpr size_t kCallDescriptionRoom = 32;

// Opcodes with names; any other is written "opN".
const std::map<std::string, uint32_t, std::less<>> kMnemonics = {
    {"call", 1},       {"native", 2},   {"ret", 4},        {"retbody", 5},  {"this", 6},
    {"ctorret", 13},   {"entry", 19},   {"push", 33},      {"throw", 41},   {"pop", 42},
    {"prologue", 53},  {"nop", 56},     {"cmp", 66},       {"jmp", 78},     {"jlt", 81},
    {"jgt", 82},       {"jge", 83},     {"jle", 84},       {"mov", 106},    {"modentry", 166},
    {"exit", 167},     {"jeq", 85},     {"jne", 86},       {"pushaddr", 178},
    // try frames and protected blocks
    {"catch", 30},     {"try", 31},     {"endtry", 32},    {"jstate", 80},  {"state", 9},
    {"endhandler", 8}, {"block", 257},  {"endblock", 258},
    // switches: written by their own paths (case lists)
    {"switch", 76},    {"rswitch", 170},
};

// Splits a line into words; a quoted text stays one word with its quotes.
std::vector<std::string> split(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ';')
            break;
        if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
            i++;
            continue;
        }
        size_t start = i;
        if (c == '"') {
            for (i++; i < line.size() && line[i] != '"'; i++) {
                if (line[i] == '\\')
                    i++;
            }
            if (i >= line.size())
                throw Fault("unterminated text");
            i++;
        } else {
            // A parameter list "(/String,/int)" keeps its commas; a quoted
            // text after a prefix (bytes:"a b") stays in the word.
            int depth = 0;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && (line[i] != ',' || depth > 0) &&
                   line[i] != ';' && line[i] != '\r') {
                if (line[i] == '"') {
                    for (i++; i < line.size() && line[i] != '"'; i++) {
                        if (line[i] == '\\')
                            i++;
                    }
                    if (i >= line.size())
                        throw Fault("unterminated text");
                }
                depth += line[i] == '(' ? 1 : line[i] == ')' ? -1 : 0;
                i++;
            }
        }
        words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of a quoted word: \n \t \r \0 \\ \" \xHH.
std::string unquote(const std::string& word) {
    if (word.size() < 2 || word.front() != '"' || word.back() != '"')
        throw Fault("expected a quoted text: " + word);
    std::string out;
    for (size_t i = 1; i + 1 < word.size(); i++) {
        char c = word[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        char e = word[++i];
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '0': out += '\0'; break;
        case 'x': {
            int hi = i + 2 < word.size() ? hexDigit(word[i + 1]) : -1;
            int lo = i + 2 < word.size() ? hexDigit(word[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                throw Fault("bad \\x escape");
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default: out += e; break;
        }
    }
    return out;
}

int64_t number(std::string_view text) {
    std::string s(text);
    if (s.empty())
        throw Fault("missing number");
    char* end = nullptr;
    errno = 0;
    long long value = s[0] == '-' ? std::strtoll(s.c_str(), &end, 0)
                                  : static_cast<long long>(std::strtoull(s.c_str(), &end, 0));
    if (errno || *end)
        throw Fault("bad number: " + s);
    return value;
}

double real(std::string_view text) {
    std::string s(text);
    char* end = nullptr;
    double value = std::strtod(s.c_str(), &end);
    if (s.empty() || *end)
        throw Fault("bad number: " + s);
    return value;
}

class TextAssembler {
public:
    TextAssembler(image::ImageAssembler& out, std::string baseDir) : out_(out), baseDir_(std::move(baseDir)) {}

    void line(std::string_view text);
    void finish();

private:
    Label label(const std::string& name) {
        auto it = labels_.find(name);
        if (it != labels_.end())
            return it->second.label;
        Label made = out_.writer().newLabel();
        labels_.emplace(name, Named{made, false});
        return made;
    }
    void define(const std::string& name, Label at) {
        auto it = labels_.find(name);
        if (it != labels_.end() && it->second.bound)
            throw Fault("label defined twice: " + name);
        if (it == labels_.end()) {
            labels_.emplace(name, Named{at, true});
            return;
        }
        it->second.bound = true;
        out_.writer().bindRelative(it->second.label, at, 0);
    }
    Operand operand(const std::string& word);
    Label target(const std::string& word);
    void switchInstruction(uint32_t opcode, const std::vector<std::string>& w);
    image::TypeRecordSpec typeRecord(const std::vector<std::string>& w, size_t first, Label* key);
    void typeLine(const std::vector<std::string>& w);
    void memberOptions(const std::vector<std::string>& w, size_t first, Label& typeRecord, Label& slot);
    void directive(const std::vector<std::string>& w);
    void options(const std::vector<std::string>& w);
    void classLine(const std::vector<std::string>& w);
    std::string argument(const std::vector<std::string>& w, size_t i) {
        if (i >= w.size())
            throw Fault(w[0] + ": missing argument");
        return w[i];
    }

    // A word, unquoted when quoted.
    std::string text(const std::vector<std::string>& w, size_t i) {
        std::string word = argument(w, i);
        return word.front() == '"' ? unquote(word) : word;
    }

    struct Named {
        Label label;
        bool bound;
    };
    image::ImageAssembler& out_;
    std::string baseDir_;
    std::map<std::string, Named> labels_;
    std::map<std::string, int32_t> locals_;
    std::vector<image::DescriptorSpec> descriptors_;
    std::unique_ptr<image::ClassSpec> class_;
    bool inCode_ = false;
    // Call descriptors of imports and library entries named before (or
    // after) their declaration; bound to their specs at the end.
    std::map<std::pair<std::string, int64_t>, Label> importCalls_;
    std::map<std::string, Label> libraryEntries_;
    // The cells of .entry methods that member:L operands read, by code label.
    std::map<std::string, Label> entryCells_;

    Label importCall(const std::string& word);
    void bindNamedImports();
};

// "k=v" split into key and value (empty without '=').
std::pair<std::string, std::string> option(const std::string& word) {
    size_t eq = word.find('=');
    if (eq == std::string::npos)
        return {word, std::string()};
    return {word.substr(0, eq), word.substr(eq + 1)};
}

Label TextAssembler::target(const std::string& word) {
    if (word.empty() || word[0] != '@')
        throw Fault("expected a @label: " + word);
    return label(word.substr(1));
}

// switch SELECTOR @default [KEY @target]...: the compiled switch.
// rswitch SELECTOR @default [dense] [KEY @target]...: the run-time switch,
// with integer or quoted text keys.
void TextAssembler::switchInstruction(uint32_t opcode, const std::vector<std::string>& w) {
    Operand selector = operand(argument(w, 1));
    Label fallback = target(argument(w, 2));
    size_t i = 3;
    bool dense = opcode == image::kOpRuntimeSwitch && i < w.size() && w[i] == "dense";
    i += dense;
    if ((w.size() - i) % 2)
        throw Fault(w[0] + ": cases come as key @target pairs");
    if (opcode == image::kOpCompiledSwitch) {
        std::vector<image::SwitchCase> cases;
        for (; i < w.size(); i += 2)
            cases.push_back(image::SwitchCase{number(w[i]), target(w[i + 1])});
        out_.compiledSwitch(selector, std::move(cases), fallback);
        return;
    }
    std::vector<image::RuntimeSwitchCase> cases;
    for (; i < w.size(); i += 2) {
        image::RuntimeSwitchCase entry;
        entry.isText = w[i].front() == '"';
        if (entry.isText)
            entry.text = unquote(w[i]);
        else
            entry.key = number(w[i]);
        entry.target = target(w[i + 1]);
        cases.push_back(std::move(entry));
    }
    out_.runtimeSwitch(selector, cases, fallback, dense);
}

// Type record options: class=#ID or class=/P (an image class cell, counted
// from the key's link slot), dims=N, flags=N, data="bytes"; key=L (only
// where `key` is given) names the member link slot that keys the entry.
image::TypeRecordSpec TextAssembler::typeRecord(const std::vector<std::string>& w, size_t first, Label* key) {
    image::TypeRecordSpec type;
    for (size_t i = first; i < w.size(); i++) {
        auto [name, value] = option(w[i]);
        if (name == "class" && !value.empty() && value[0] == '#') {
            type.byClassId = true;
            type.classId = static_cast<uint64_t>(number(value.substr(1)));
        } else if (name == "class") {
            type.classCell = out_.classes().classCell(value);
        } else if (name == "dims") {
            type.dimensions = static_cast<uint16_t>(number(value));
        } else if (name == "flags") {
            type.flags = static_cast<uint16_t>(number(value));
        } else if (name == "data") {
            std::string bytes = unquote(value);
            type.data.assign(bytes.begin(), bytes.end());
        } else if (name == "key" && key) {
            *key = label(value);
        } else {
            throw Fault("unknown type option: " + w[i]);
        }
    }
    return type;
}

// .type NAME options... starts an entry of the type records; .param and
// .extra options... add nested records to the last one.
void TextAssembler::typeLine(const std::vector<std::string>& w) {
    if (w[0] == ".type") {
        image::TypeEntrySpec entry;
        entry.type = typeRecord(w, 2, &entry.key);
        if (entry.type.classCell.valid() && !entry.key.valid())
            throw Fault("a class named by path needs key=");
        entry.record = out_.writer().newLabel();
        define(argument(w, 1), entry.record);
        out_.types.push_back(std::move(entry));
        return;
    }
    if (out_.types.empty())
        throw Fault(w[0] + " needs a .type first");
    image::TypeEntrySpec& entry = out_.types.back();
    image::TypeRecordSpec nested = typeRecord(w, 1, nullptr);
    if (nested.classCell.valid() && !entry.key.valid())
        throw Fault("a class named by path needs key=");
    (w[0] == ".param" ? entry.type.nested : entry.type.extra).push_back(std::move(nested));
}

// Member options: type=T (the link slot holds type record T's offset) and
// slot=L (a label on the link slot, the key of a keyed type record).
void TextAssembler::memberOptions(const std::vector<std::string>& w, size_t first, Label& typeRecord, Label& slot) {
    for (size_t i = first; i < w.size(); i++) {
        auto [name, value] = option(w[i]);
        if (name == "type") {
            typeRecord = label(value);
        } else if (name == "slot") {
            slot = out_.writer().newLabel();
            define(value, slot);
        } else {
            throw Fault("unknown member option: " + w[i]);
        }
    }
}

Operand TextAssembler::operand(const std::string& word) {
    if (word.front() == '"')
        return Operand::literal(out_.stringLiteral(unquote(word)));
    if (word.front() == '@') {
        std::string name = word.substr(1);
        int64_t addend = 0;
        if (size_t plus = name.find_first_of("+-", 1); plus != std::string::npos) {
            addend = number(name.substr(plus));
            name.resize(plus);
        }
        return Operand{19, static_cast<uint64_t>(addend), label(name), false};
    }
    if (word.front() == '%') {
        auto it = locals_.find(word.substr(1));
        if (it == locals_.end())
            throw Fault("unknown local: " + word);
        return Operand::local(it->second);
    }
    if (word.size() == 2 && word[0] == 'r' && word[1] >= '0' && word[1] <= '4')
        return Operand::reg(word[1] - '0');
    if (word == "none")
        return Operand::immediate(0, 0);
    if (word == "exception")
        return Operand::immediate(20, 0);
    if (word == "this")
        return Operand::immediate(12, 0);
    size_t colon = word.find(':');
    if (colon == std::string::npos)
        return Operand::integer(static_cast<int32_t>(number(word)));
    std::string kind = word.substr(0, colon);
    std::string value = word.substr(colon + 1);
    static const std::map<std::string, uint8_t> kLevelled = {
        {"closure", 11}, {"aux", 13}, {"field", 14}, {"static", 15}, {"method", 16}, {"smethod", 34}};
    if (auto it = kLevelled.find(kind); it != kLevelled.end()) {
        size_t dot = value.find('.');
        if (dot == std::string::npos)
            throw Fault("expected level.index: " + word);
        return Operand::member(it->second, static_cast<uint32_t>(number(value.substr(0, dot))),
                               static_cast<uint32_t>(number(value.substr(dot + 1))));
    }
    if (kind == "byte") return Operand::immediate(1, static_cast<uint8_t>(number(value)));
    if (kind == "char") return Operand::immediate(2, static_cast<uint16_t>(number(value)));
    if (kind == "short") return Operand::immediate(3, static_cast<uint16_t>(number(value)));
    if (kind == "int") return Operand::integer(static_cast<int32_t>(number(value)));
    if (kind == "long") return Operand::immediate(5, static_cast<uint64_t>(number(value)));
    if (kind == "bool") return Operand::immediate(8, number(value) != 0);
    if (kind == "local") return Operand::local(static_cast<int32_t>(number(value)));
    if (kind == "this") return Operand::immediate(12, static_cast<uint64_t>(number(value)));
    if (kind == "class") return Operand::classId(static_cast<uint32_t>(number(value)));
    if (kind == "marker") return Operand::immediate(23, static_cast<uint32_t>(number(value)));
    if (kind == "float") {
        float f = static_cast<float>(real(value));
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return Operand::immediate(6, bits);
    }
    if (kind == "double") {
        double d = real(value);
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        return Operand::immediate(7, bits);
    }
    if (kind == "bytes")  // a byte-array constant
        return Operand::literal(out_.byteArrayLiteral(unquote(value)));
    if (kind == "lang")  // a language table named by .langs
        return Operand::literal(label(value));
    if (kind == "cell")  // the image cell of a class defined here
        return Operand::relative(out_.classes().classCell(value));
    if (kind == "import")  // the call descriptor of a declared native import
        return Operand::relative(importCall(value));
    if (kind == "member") {
        // The member info of the .entry method at @L, as a long: the loader
        // writes its address 32 bytes into the entry's cell, which kind 37 reads.
        std::string code = value.substr(!value.empty() && value[0] == '@');
        auto [it, made] = entryCells_.try_emplace(code, Label{});
        if (made)
            it->second = out_.writer().newLabel();
        return Operand{37, 0, it->second, false};
    }
    throw Fault("unknown operand: " + word);
}

void TextAssembler::options(const std::vector<std::string>& w) {
    image::ImageOptions& o = out_.options;
    for (size_t i = 1; i < w.size(); i++) {
        std::string key = w[i], value;
        if (size_t eq = key.find('='); eq != std::string::npos) {
            value = key.substr(eq + 1);
            key.resize(eq);
        }
        if (key == "library") o.library = value.empty() || number(value) != 0;
        else if (key == "lzma") o.compressed = value.empty() || number(value) != 0;
        else if (key == "appversion") o.appVersion = static_cast<uint64_t>(number(value));
        else if (key == "buildtime") o.buildTime = static_cast<uint64_t>(number(value));
        else if (key == "language") o.language = static_cast<uint32_t>(number(value));
        else if (key == "producer") o.producerVersion = static_cast<uint32_t>(number(value));
        else if (key == "version") {
            size_t dot = value.find('.');
            if (dot == std::string::npos)
                throw Fault("version is major.minor");
            o.majorVersion = static_cast<uint32_t>(number(value.substr(0, dot)));
            o.minorVersion = static_cast<uint32_t>(number(value.substr(dot + 1)));
        } else if (key == "icon") {
            std::string path = value.empty() || value[0] == '/' ? value : baseDir_ + "/" + value;
            std::ifstream file(path, std::ios::binary);
            if (!file)
                throw Fault("cannot read icon file " + path);
            o.icon.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        } else
            throw Fault("unknown image option: " + key);
    }
}

void TextAssembler::classLine(const std::vector<std::string>& w) {
    const std::string& d = w[0];
    image::ClassSpec& c = *class_;
    if (d == ".field" || d == ".static") {
        if (d == ".field")
            c.field(text(w, 1), text(w, 2));
        else
            c.staticField(text(w, 1), text(w, 2));
        image::MemberSpec& member = d == ".field" ? c.fields.back() : c.statics.back();
        memberOptions(w, 3, member.typeRecord, member.slot);
    } else if (d == ".method" || d == ".smethod") {
        image::MethodSpec method(text(w, 1), text(w, 2));
        std::string code = argument(w, 3);
        if (code == "abstract") method.codeKind = kCodeAbstract;
        else if (code == "unimplemented") method.codeKind = kCodeUnimplemented;
        else if (code.rfind("native=", 0) == 0) {
            method.codeKind = kCodeNative;
            method.operand = static_cast<uint64_t>(number(code.substr(7)));
        } else
            method.code = label(code[0] == '@' ? code.substr(1) : code);
        memberOptions(w, 4, method.typeRecord, method.slot);
        (d == ".method" ? c.methods : c.staticMethods).push_back(std::move(method));
    } else if (d == ".finalizer") c.finalizer = static_cast<int32_t>(number(argument(w, 1)));
    else if (d == ".initializer") c.initializer = label(argument(w, 1).substr(argument(w, 1)[0] == '@'));
    else if (d == ".nested") c.nestedClass(argument(w, 1), argument(w, 2), out_.classes().classCell(argument(w, 2)));
    else if (d == ".end") {
        out_.defineClass(c);
        class_.reset();
    } else
        throw Fault("not allowed inside a class: " + d);
}

void TextAssembler::directive(const std::vector<std::string>& w) {
    const std::string& d = w[0];
    if (class_)
        return classLine(w);
    if (d == ".image") options(w);
    else if (d == ".init") { out_.initCode(); inCode_ = true; }
    else if (d == ".code") { out_.methodCode(); inCode_ = true; }
    else if (d == ".locals") {
        locals_.clear();
        for (size_t i = 1; i < w.size(); i++)
            locals_[w[i]] = static_cast<int32_t>(i - 1);
    } else if (d == ".native") {
        // .native NAME /Class member | .native NAME /Class static|instance #N
        std::string name = argument(w, 1), path = argument(w, 2), member = argument(w, 3);
        std::optional<NativeName> found;
        if (member == "static" || member == "instance") {
            std::string position = argument(w, 4);
            found = nativeAt(tessarTables, path, member == "static",
                             static_cast<uint32_t>(number(position[0] == '#' ? position.substr(1) : position)));
        } else
            found = findNative(tessarTables, path, member);
        if (!found)
            throw Fault("no native " + path + " " + member);
        define(name, out_.nativeCall(found->key, found->signature));
    } else if (d == ".key") {
        define(argument(w, 1), out_.nativeCall(static_cast<uint64_t>(number(argument(w, 2))), unquote(argument(w, 3))));
    } else if (d == ".class") {
        class_ = std::make_unique<image::ClassSpec>(argument(w, 1));
        for (size_t i = 2; i < w.size(); i++) {
            std::string key = w[i], value;
            if (size_t eq = key.find('='); eq != std::string::npos) {
                value = key.substr(eq + 1);
                key.resize(eq);
            }
            if (key == "super") class_->superCell(out_.classes().classCell(value));
            else if (key == "superid") class_->superById(static_cast<uint32_t>(number(value)));
            else if (key == "superref") class_->superPending(label(value));
            else if (key == "stamp") class_->stamp = static_cast<int32_t>(number(value));
            else if (key == "library") {
                // The class's library binding: the entry of the .library of that name.
                auto [it, made] = libraryEntries_.try_emplace(value, Label{});
                if (made)
                    it->second = out_.writer().newLabel();
                class_->definitionLink = it->second;
            } else throw Fault("unknown class option: " + key);
        }
    } else if (d == ".global") {
        image::DescriptorSpec entry{kMemberField, text(w, 2), text(w, 3), 0, ~uint64_t{0}, {}, {}};
        entry.cell = out_.writer().newLabel();
        define(argument(w, 1), entry.cell);
        descriptors_.push_back(std::move(entry));
    } else if (d == ".entry") {
        std::string code = argument(w, 1);
        auto [cell, made] = entryCells_.try_emplace(code, Label{});
        if (made)
            cell->second = out_.writer().newLabel();
        else if (std::find_if(descriptors_.begin(), descriptors_.end(), [&](const image::DescriptorSpec& e) {
                     return e.cell.id == cell->second.id;
                 }) != descriptors_.end())
            throw Fault(".entry " + code + " given twice");
        descriptors_.push_back(image::DescriptorSpec{kMemberMethod, text(w, 2), text(w, 3), 0,
                                                     ~uint64_t{0}, label(code), cell->second});
    } else if (d == ".classref") {
        size_t index = out_.classReferences.size();
        out_.classReferences.push_back(image::ClassReferenceSpec{argument(w, 2),
                                                                 static_cast<int32_t>(w.size() > 3 ? number(w[3]) : 0)});
        define(argument(w, 1), out_.classReferenceCell(index));
    } else if (d == ".langs") {
        // .langs NAME ID "text" ...: a language-table constant, used as lang:NAME
        if (w.size() < 4 || w.size() % 2)
            throw Fault(".langs takes a name and language \"text\" pairs");
        std::vector<image::LanguageText> texts;
        for (size_t i = 2; i < w.size(); i += 2)
            texts.push_back({static_cast<int32_t>(number(w[i])), unquote(w[i + 1])});
        define(argument(w, 1), out_.languageTable(std::move(texts)));
    } else if (d == ".import") out_.imports.push_back(text(w, 1));
    else if (d == ".library") {
        image::NativeLibrarySpec library{text(w, 1), 28, {}, {}};
        if (w.size() > 2) library.kind = static_cast<uint32_t>(number(w[2]));
        out_.nativeLibraries.push_back(std::move(library));
    } else if (d == ".function") {
        if (out_.nativeLibraries.empty())
            throw Fault(".function needs a .library first");
        image::NativeImportSpec import{text(w, 1), text(w, 2), {}, {}};
        for (size_t i = 3; i < w.size(); i++)
            import.callDescription.push_back(static_cast<uint8_t>(number(w[i])));
        // The call's cache slot follows the codes in the descriptor.
        if (import.callDescription.size() > kCallDescriptionRoom)
            throw Fault(".function " + import.exportName + ": more than " +
                        std::to_string(kCallDescriptionRoom - 3) + " argument codes");
        out_.nativeLibraries.back().imports.push_back(std::move(import));
    } else if (d == ".source") {
        out_.sourceFiles.push_back(unquote(argument(w, 1)));
    } else if (d == ".line") {
        if (!inCode_)
            throw Fault(".line outside code");
        image::LineEntrySpec entry;
        entry.code = out_.here();
        entry.file = static_cast<uint32_t>(number(argument(w, 1)));
        entry.line = static_cast<uint32_t>(number(argument(w, 2)));
        entry.column = w.size() > 3 ? static_cast<uint32_t>(number(w[3])) : 0;
        if (w.size() > 4) entry.method = label(w[4].substr(w[4][0] == '@'));
        out_.lines.push_back(entry);
    } else if (d == ".gname") {
        // .gname L "name": the debug name of the global cell labelled L
        out_.globalNames.push_back(image::GlobalNameSpec{label(argument(w, 1)), text(w, 2)});
    } else if (d == ".mdebug") {
        // .mdebug @L "name" "signature" ["parameter" ...]: the method at L
        std::string code = argument(w, 1);
        image::MethodDebugSpec method{label(code.substr(code[0] == '@')), text(w, 2), text(w, 3), {}};
        for (size_t i = 4; i < w.size(); i++)
            method.parameters.push_back(text(w, i));
        out_.methodDebug.push_back(std::move(method));
    } else if (d == ".type" || d == ".param" || d == ".extra") {
        typeLine(w);
    } else if (d == ".debug") out_.debugTables = true;
    else if (d == ".align") {
        // Areas start on 32-byte boundaries, so this aligns the address too.
        int64_t n = number(argument(w, 1));
        if (n <= 0 || n > 32 || (n & (n - 1)))
            throw Fault(".align takes a power of two up to 32");
        out_.writer().align(static_cast<size_t>(n));
    }
    else if (d == ".bytes") {
        for (size_t i = 1; i < w.size(); i++)
            out_.writer().u8(static_cast<uint8_t>(number(w[i])));
    } else if (d == ".text") {
        std::string text = unquote(argument(w, 1));
        out_.writer().bytes(text.data(), text.size());
    } else
        throw Fault("unknown directive: " + d);
}

void TextAssembler::line(std::string_view text) {
    std::vector<std::string> w = split(text);
    while (!w.empty() && w[0].back() == ':' && w[0].front() != '"') {
        if (!inCode_)
            throw Fault("labels belong to .init or .code");
        define(w[0].substr(0, w[0].size() - 1), out_.here());
        w.erase(w.begin());
    }
    if (w.empty())
        return;
    if (w[0][0] == '.')
        return directive(w);
    if (!inCode_ || class_)
        throw Fault("instruction outside .init or .code");
    uint32_t opcode;
    if (auto it = kMnemonics.find(w[0]); it != kMnemonics.end())
        opcode = it->second;
    else if (w[0].rfind("op", 0) == 0 && w[0].size() > 2)
        opcode = static_cast<uint32_t>(number(w[0].substr(2)));
    else
        throw Fault("unknown instruction: " + w[0]);
    if (opcode == image::kOpCompiledSwitch || opcode == image::kOpRuntimeSwitch)
        return switchInstruction(opcode, w);
    if (opcode == image::kOpExitRoutine) {
        Operand target = operand(argument(w, 1));
        if (!target.target.valid())
            throw Fault("exit takes a @label");
        out_.exitRoutine(target.target);
        return;
    }
    std::vector<Operand> operands;
    for (size_t i = 1; i < w.size(); i++)
        operands.push_back(operand(w[i]));
    // The no-ops are skipped by their fixed length: room for two or three operands.
    size_t room = opcode == 56 ? 2 : opcode == 100 ? 3 : 0;
    while (operands.size() < room)
        operands.push_back(Operand::immediate(0, 0));
    out_.instruction(opcode, operands);
}

// import:NAME or import:NAME#K (the K-th .function NAME, from 0, when
// several libraries declare it).
Label TextAssembler::importCall(const std::string& word) {
    std::string name = word;
    int64_t index = -1;
    if (size_t hash = word.rfind('#'); hash != std::string::npos) {
        name = word.substr(0, hash);
        index = number(word.substr(hash + 1));
        if (index < 0)
            throw Fault("bad import index: " + word);
    }
    if (name.empty())
        throw Fault("import: needs an export name");
    auto [it, made] = importCalls_.try_emplace({name, index}, Label{});
    if (made)
        it->second = out_.writer().newLabel();
    return it->second;
}

void TextAssembler::bindNamedImports() {
    for (auto& [key, call] : importCalls_) {
        const auto& [name, index] = key;
        std::vector<image::NativeImportSpec*> found;
        for (image::NativeLibrarySpec& library : out_.nativeLibraries)
            for (image::NativeImportSpec& import : library.imports)
                if (import.exportName == name)
                    found.push_back(&import);
        if (found.empty())
            throw Fault("import:" + name + " names no .function");
        if (index < 0 && found.size() > 1)
            throw Fault("import:" + name + " is declared " + std::to_string(found.size()) +
                        " times; name one as import:" + name + "#K");
        if (index >= int64_t(found.size()))
            throw Fault("import:" + name + "#" + std::to_string(index) + " names no .function");
        image::NativeImportSpec& import = *found[index < 0 ? 0 : size_t(index)];
        if (import.call.valid())
            out_.writer().bindRelative(call, import.call, 0);
        else
            import.call = call;
    }
    for (auto& [name, entry] : libraryEntries_) {
        // A binding names the entry Library.loadLibrary loads: one of kind 29 first.
        image::NativeLibrarySpec* chosen = nullptr;
        for (image::NativeLibrarySpec& library : out_.nativeLibraries)
            if (library.name == name && (!chosen || (chosen->kind != 29 && library.kind == 29)))
                chosen = &library;
        if (!chosen)
            throw Fault("library=" + name + " names no .library");
        if (chosen->entry.valid())
            out_.writer().bindRelative(entry, chosen->entry, 0);
        else
            chosen->entry = entry;
    }
}

void TextAssembler::finish() {
    if (class_)
        throw Fault("class " + class_->qualifiedName + " has no .end");
    bindNamedImports();
    for (const auto& [code, cell] : entryCells_) {
        bool declared = std::any_of(descriptors_.begin(), descriptors_.end(),
                                    [&](const image::DescriptorSpec& e) { return e.cell.id == cell.id; });
        if (!declared)
            throw Fault("member:" + code + " names no .entry");
    }
    if (!descriptors_.empty())
        out_.descriptorTable(descriptors_);
    for (const auto& [name, named] : labels_) {
        if (!named.bound)
            throw Fault("undefined label: " + name);
    }
}

} // namespace

bool assembleText(std::string_view source, image::ImageAssembler& out, std::string& error, const std::string& baseDir) {
    TextAssembler assembler(out, baseDir);
    size_t lineNumber = 0;
    try {
        size_t start = 0;
        while (start <= source.size()) {
            size_t end = source.find('\n', start);
            if (end == std::string_view::npos)
                end = source.size();
            lineNumber++;
            assembler.line(source.substr(start, end - start));
            start = end + 1;
        }
        lineNumber = 0;
        assembler.finish();
    } catch (const std::exception& fault) {
        error = (lineNumber ? "line " + std::to_string(lineNumber) + ": " : std::string()) + fault.what();
        return false;
    }
    return true;
}

} // namespace mrvm::assembler
