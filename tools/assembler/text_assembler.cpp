#include "tools/assembler/text_assembler.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "runtime/interp/instruction_set.h"
#include "tools/assembler/assembler_profile.h"
#include "tools/assembler/native_names.h"

namespace mrvm::assembler {

namespace {

using image::Label;
using image::Operand;

// A fault of the text. `line` is the line it belongs to when that is not the
// line being read (a label used before the end showed it undefined), else 0.
struct Fault : std::runtime_error {
    explicit Fault(const std::string& message, size_t line = 0) : std::runtime_error(message), line(line) {}
    size_t line;
};

// Bytes of an import's call description (0, count, return code, argument
// codes) that fit before the call's cache slot.
constexpr size_t kCallDescriptionRoom = 32;

// Call description codes by name. A return code says what the result becomes
// and an argument code how a value is passed, so the two lists differ.
struct CodeName {
    const char* name;
    uint8_t code;
};
constexpr CodeName kReturnCodes[] = {
    {"void", 0}, {"byte", 1},  {"char", 2},   {"short", 3},   {"int", 4},     {"long", 5},     {"float", 6},
    {"double", 7}, {"bool", 8}, {"string", 9}, {"discard", 10}, {"handle", 11}, {"pointer", 12},
};
constexpr CodeName kArgumentCodes[] = {
    {"int", 4},   {"long", 8},  {"double", 9}, {"float", 10},   {"structptr", 11}, {"pointer", 12},
    {"struct", 13}, {"ref", 14}, {"data", 15},  {"string", 15}, {"callback", 16},  {"varargs", 17},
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

// A whole number (decimal, 0x hex or 0 octal) within [low, high], as its
// two's-complement bits. A number outside the range is a fault rather than
// cut to fit; `what` names it in the message.
uint64_t wholeNumber(std::string_view text, int64_t low, uint64_t high, const char* what) {
    std::string s(text);
    bool negative = !s.empty() && s[0] == '-';
    size_t first = negative || (!s.empty() && s[0] == '+') ? 1 : 0;
    if (first >= s.size() || !std::isdigit(static_cast<unsigned char>(s[first])))
        throw Fault(s.empty() ? std::string("missing number") : "bad number: " + s);
    char* end = nullptr;
    errno = 0;
    uint64_t bits = negative ? static_cast<uint64_t>(std::strtoll(s.c_str(), &end, 0))
                             : static_cast<uint64_t>(std::strtoull(s.c_str(), &end, 0));
    if (*end)
        throw Fault("bad number: " + s);
    bool fits = errno != ERANGE && (negative ? static_cast<int64_t>(bits) >= low : bits <= high);
    if (!fits)
        throw Fault(std::string(what) + " " + s + " out of range (" + std::to_string(low) + " to " +
                    std::to_string(high) + ")");
    return bits;
}

// A number that fits `width` bits, read as signed or as unsigned.
uint64_t sized(std::string_view text, unsigned width, const char* what) {
    uint64_t high = width == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << width) - 1;
    return wholeNumber(text, -static_cast<int64_t>((high >> 1)) - 1, high, what);
}

// A count, index or id: 0 to `high`.
uint64_t natural(std::string_view text, uint64_t high, const char* what) {
    return wholeNumber(text, 0, high, what);
}

uint32_t natural32(std::string_view text, const char* what) {
    return static_cast<uint32_t>(natural(text, std::numeric_limits<uint32_t>::max(), what));
}

int32_t signed32(std::string_view text, const char* what) {
    return static_cast<int32_t>(wholeNumber(text, std::numeric_limits<int32_t>::min(),
                                            std::numeric_limits<int32_t>::max(), what));
}

int64_t number(std::string_view text) {
    return static_cast<int64_t>(wholeNumber(text, std::numeric_limits<int64_t>::min(),
                                            std::numeric_limits<int64_t>::max(), "number"));
}

// A floating-point number; one too large for a double (or, with
// `isFloat`, for a float) is a fault, as a whole number out of range is.
double real(std::string_view text, bool isFloat) {
    std::string s(text);
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(s.c_str(), &end);
    if (s.empty() || *end)
        throw Fault("bad number: " + s);
    bool tooLarge = std::isinf(value) ? errno == ERANGE
                                      : isFloat && std::fabs(value) > std::numeric_limits<float>::max();
    if (tooLarge)
        throw Fault(std::string(isFloat ? "float " : "double ") + s + " out of range");
    return value;
}

// Whether a word reads as a floating-point number ("3.5", "-1e3"), which an
// operand can only be with a double: or float: prefix.
bool looksReal(const std::string& word) {
    if (word.find_first_of(".eE") == std::string::npos || word.find_first_of("xX") != std::string::npos)
        return false;
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    return end != word.c_str() && !*end;
}

bool isNameStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

// A call description code given by name (from `names`) or by number, which
// must be one of the listed codes.
template <size_t N>
uint8_t descriptionCode(const std::string& word, const CodeName (&names)[N], const char* what) {
    for (const CodeName& entry : names) {
        if (word == entry.name)
            return entry.code;
    }
    std::string known;
    for (const CodeName& entry : names)
        known += std::string(known.empty() ? "" : " ") + entry.name + "=" + std::to_string(entry.code);
    if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) {
        uint64_t code = natural(word, 255, what);
        for (const CodeName& entry : names) {
            if (entry.code == code)
                return entry.code;
        }
    }
    throw Fault(std::string("unknown ") + what + ": " + word + " (known: " + known + ")");
}

class TextAssembler {
public:
    TextAssembler(image::ImageAssembler& out, std::string baseDir, const AssemblerProfile& profile)
        : out_(out), baseDir_(std::move(baseDir)), profile_(profile) {}

    void line(std::string_view text, size_t number);
    void finish();
    // Line entries for every line with an instruction, naming `sourceName`.
    void addLines(std::string sourceName) {
        autoLines_ = true;
        autoSource_ = std::move(sourceName);
    }
    // The named labels, for a map of their offsets.
    std::vector<std::pair<std::string, Label>> namedLabels() const {
        std::vector<std::pair<std::string, Label>> named;
        for (const auto& [name, label] : labels_)
            if (name.find(' ') == std::string::npos)  // the assembler's own are blank-named
                named.emplace_back(name, label.label);
        return named;
    }

private:
    // A place named in the text: bound to its target at once or at the end.
    // `line` is the line that first named it, where its faults are reported.
    struct Use {
        Label label;
        size_t line = 0;
    };
    struct Named {
        Label label;
        bool bound;
        size_t line;  // the first use, or the definition
    };

    Label label(const std::string& name) {
        auto it = labels_.find(name);
        if (it != labels_.end())
            return it->second.label;
        Label made = out_.writer().newLabel();
        labels_.emplace(name, Named{made, false, line_});
        return made;
    }
    void define(const std::string& name, Label at) {
        auto it = labels_.find(name);
        if (it != labels_.end() && it->second.bound)
            throw Fault("label defined twice: " + name);
        if (it == labels_.end()) {
            labels_.emplace(name, Named{at, true, line_});
            return;
        }
        it->second.bound = true;
        out_.writer().bindRelative(it->second.label, at, 0);
    }
    // The use of `key` in `uses`, made on its first mention.
    template <typename Key>
    Label use(std::map<Key, Use>& uses, const Key& key) {
        auto [it, made] = uses.try_emplace(key, Use{});
        if (made)
            it->second = Use{out_.writer().newLabel(), line_};
        return it->second.label;
    }
    Operand operand(const std::string& word);
    Operand bareOperand(const std::string& word);
    Label target(const std::string& word);
    void instruction(const std::vector<std::string>& w);
    void lowerToText(const std::vector<std::string>& w);
    void switchInstruction(uint32_t opcode, const std::vector<std::string>& w);
    image::TypeRecordSpec typeRecord(const std::vector<std::string>& w, size_t first, Label* key);
    void typeLine(const std::vector<std::string>& w);
    void memberOptions(const std::vector<std::string>& w, size_t first, Label& typeRecord, Label& slot);
    void directive(const std::vector<std::string>& w);
    void functionLine(const std::vector<std::string>& w);
    void options(const std::vector<std::string>& w);
    void classLine(const std::vector<std::string>& w);
    std::string argument(const std::vector<std::string>& w, size_t i) {
        if (i >= w.size())
            throw Fault(w[0] + ": missing argument");
        return w[i];
    }

    // A class id given as a number or as a path of the profile's classes,
    // so that one text names the same class under either profile's ids.
    uint32_t classId(const std::string& value, const char* what) {
        if (value.empty() || value[0] != '/')
            return natural32(value, what);
        std::optional<uint16_t> id = findClassId(profile_.names, value);
        if (!id)
            throw Fault("no class " + value + " in " + profile_.names.name);
        return *id;
    }

    // A word, unquoted when quoted.
    std::string text(const std::vector<std::string>& w, size_t i) {
        std::string word = argument(w, i);
        return word.front() == '"' ? unquote(word) : word;
    }

    image::ImageAssembler& out_;
    std::string baseDir_;
    const AssemblerProfile& profile_;
    size_t line_ = 0;  // the line being read
    std::map<std::string, Named> labels_;
    std::map<std::string, int32_t> locals_;
    // The last .locals line and how many it names, until a prologue (or
    // closure) has checked that it reserves them all.
    size_t localsLine_ = 0;
    size_t localsNamed_ = 0;
    std::vector<image::DescriptorSpec> descriptors_;
    std::unique_ptr<image::ClassSpec> class_;
    size_t classLine_ = 0;  // the .class line of class_
    std::string classBase_;  // the registered class class_ derives from, when it names one
    // The paths of .classref cells, by label, for superref=.
    std::map<std::string, std::string> classReferencePaths_;
    size_t iconLine_ = 0;   // the .image line that gave an icon
    bool inCode_ = false;
    // Call descriptors of imports and library entries named before (or
    // after) their declaration; bound to their specs at the end.
    std::map<std::pair<std::string, int64_t>, Use> importCalls_;
    std::map<std::string, Use> libraryEntries_;
    // The cells of .entry methods that member:L operands read, by code label.
    std::map<std::string, Use> entryCells_;
    // Classes whose image cell cell:/P reads, and the classes defined here:
    // only a class defined in the image fills its cell.
    std::map<std::string, size_t> cellUses_;
    std::set<std::string> definedClasses_;

    // Line entries of the whole text (addLines): labels and entries in text
    // order, each in its part (.init or .code), for the method of an entry.
    struct TextLine {
        bool init;
        std::string label;            // a label defined here, or
        image::LineEntrySpec entry;   // the entry of an instruction line
    };
    bool autoLines_ = false;
    std::string autoSource_;
    bool inInit_ = false;
    bool explicitLine_ = false;  // a .line names the next instruction
    std::vector<TextLine> textLines_;
    std::set<std::string> debugMethods_;  // code labels .mdebug names
    void finishLines();

    Label importCall(const std::string& word);
    void checkReserve(const std::string& name, const Operand& count);
    void startWithBaseFields(image::ClassSpec& c);
    void bindNamedImports(std::vector<Fault>& faults);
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
            type.classId = natural(value.substr(1), std::numeric_limits<uint64_t>::max(), "class id");
        } else if (name == "class") {
            type.classCell = out_.classes().classCell(value);
        } else if (name == "dims") {
            type.dimensions = static_cast<uint16_t>(natural(value, 0xFFFF, "dims"));
        } else if (name == "flags") {
            type.flags = static_cast<uint16_t>(natural(value, 0xFFFF, "flags"));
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
        return bareOperand(word);
    std::string kind = word.substr(0, colon);
    std::string value = word.substr(colon + 1);
    static const std::map<std::string, uint8_t> kLevelled = {
        {"closure", 11}, {"aux", 13}, {"field", 14}, {"static", 15}, {"method", 16}, {"smethod", 34}};
    if (auto it = kLevelled.find(kind); it != kLevelled.end()) {
        size_t dot = value.find('.');
        if (dot == std::string::npos)
            throw Fault("expected level.index: " + word);
        return Operand::member(it->second, natural32(value.substr(0, dot), "level"),
                               natural32(value.substr(dot + 1), "index"));
    }
    if (kind == "byte") return Operand::immediate(1, static_cast<uint8_t>(sized(value, 8, "byte")));
    if (kind == "char") return Operand::immediate(2, static_cast<uint16_t>(sized(value, 16, "char")));
    if (kind == "short") return Operand::immediate(3, static_cast<uint16_t>(sized(value, 16, "short")));
    if (kind == "int") return Operand::integer(static_cast<int32_t>(sized(value, 32, "int")));
    if (kind == "long") return Operand::immediate(5, sized(value, 64, "long"));
    if (kind == "bool") return Operand::immediate(8, natural(value, 1, "bool"));
    if (kind == "local") return Operand::local(static_cast<int32_t>(natural(value, INT32_MAX, "local")));
    if (kind == "this") return Operand::immediate(12, natural32(value, "level"));
    if (kind == "class") return Operand::classId(classId(value, "class id"));
    if (kind == "marker") return Operand::immediate(23, static_cast<uint32_t>(sized(value, 32, "marker")));
    if (kind == "float") {
        float f = static_cast<float>(real(value, true));
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return Operand::immediate(6, bits);
    }
    if (kind == "double") {
        double d = real(value, false);
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        return Operand::immediate(7, bits);
    }
    if (kind == "bytes")  // a byte-array constant
        return Operand::literal(out_.byteArrayLiteral(unquote(value)));
    if (kind == "lang")  // a language table named by .langs
        return Operand::literal(label(value));
    if (kind == "cell") {  // the image cell of a class defined here
        cellUses_.try_emplace(value, line_);
        return Operand::relative(out_.classes().classCell(value));
    }
    if (kind == "import")  // the call descriptor of a declared native import
        return Operand::relative(importCall(value));
    if (kind == "member") {
        // The member info of the .entry method at @L, as a long: the loader
        // writes its address 32 bytes into the entry's cell, which kind 37 reads.
        std::string code = value.substr(!value.empty() && value[0] == '@');
        return Operand{37, 0, use(entryCells_, code), false};
    }
    throw Fault("unknown operand: " + word);
}

// An operand without a prefix: an int. The common slips get a hint: a real
// number needs its kind, a label its @.
Operand TextAssembler::bareOperand(const std::string& word) {
    if (isNameStart(word[0])) {
        if (word[0] == 'r' && word.size() > 1 &&
            word.find_first_not_of("0123456789", 1) == std::string::npos)
            throw Fault("no register " + word + " (r0 to r4)");
        if (locals_.count(word))
            throw Fault("unknown operand " + word + "; a local is written %" + word);
        throw Fault("unknown operand " + word + "; a label is written @" + word);
    }
    if (looksReal(word))
        throw Fault("an operand without a kind is an int: did you mean double:" + word + "?");
    return Operand::integer(static_cast<int32_t>(sized(word, 32, "int")));
}

void TextAssembler::options(const std::vector<std::string>& w) {
    image::ImageOptions& o = out_.options;
    for (size_t i = 1; i < w.size(); i++) {
        std::string key = w[i], value;
        if (size_t eq = key.find('='); eq != std::string::npos) {
            value = key.substr(eq + 1);
            key.resize(eq);
        }
        if (key == "library") o.library = value.empty() || natural(value, 1, "library") != 0;
        else if (key == "lzma") o.compressed = value.empty() || natural(value, 1, "lzma") != 0;
        else if (key == "appversion") o.appVersion = sized(value, 64, "appversion");
        else if (key == "buildtime") o.buildTime = sized(value, 64, "buildtime");
        else if (key == "language") o.language = natural32(value, "language");
        else if (key == "producer") o.producerVersion = natural32(value, "producer");
        else if (key == "version") {
            size_t dot = value.find('.');
            if (dot == std::string::npos)
                throw Fault("version is major.minor");
            o.majorVersion = natural32(value.substr(0, dot), "major version");
            o.minorVersion = natural32(value.substr(dot + 1), "minor version");
        } else if (key == "icon") {
            std::string path = value.empty() || value[0] == '/' ? value : baseDir_ + "/" + value;
            std::ifstream file(path, std::ios::binary);
            if (!file)
                throw Fault("cannot read icon file " + path);
            o.icon.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            iconLine_ = line_;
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
            method.operand = sized(code.substr(7), 64, "native key");
        } else
            method.code = label(code[0] == '@' ? code.substr(1) : code);
        memberOptions(w, 4, method.typeRecord, method.slot);
        (d == ".method" ? c.methods : c.staticMethods).push_back(std::move(method));
    } else if (d == ".finalizer") c.finalizer = signed32(argument(w, 1), "finalizer");
    else if (d == ".initializer") c.initializer = label(argument(w, 1).substr(argument(w, 1)[0] == '@'));
    else if (d == ".nested") c.nestedClass(argument(w, 1), argument(w, 2), out_.classes().classCell(argument(w, 2)));
    else if (d == ".end") {
        startWithBaseFields(c);
        out_.defineClass(c);
        class_.reset();
    } else
        throw Fault("not allowed inside a class: " + d);
}

// A class derived from a registered class starts with that class's
// instance fields, which its natives reach by position (/Thread keeps its
// id in field 0). A field is the base's when its signature names the base
// ("/long@/Thread/id"). A class that declares none of them gets them put
// first, its own fields following; one that declares them elsewhere than
// first is refused.
void TextAssembler::startWithBaseFields(image::ClassSpec& c) {
    const NativeClassName* base = classBase_.empty() ? nullptr : findClass(profile_.names, classBase_);
    if (!base)
        return;
    std::vector<std::string> names;
    std::istringstream list(base->fields);
    for (std::string name; list >> name;)
        names.push_back(name);
    if (names.empty())
        return;
    const std::string owner = "@" + classBase_ + "/";
    auto isBase = [&](const image::MemberSpec& field) {
        size_t at = field.signature.find('@');
        return at != std::string::npos && field.signature.compare(at, owner.size(), owner) == 0 &&
               field.signature.find('/', at + owner.size()) == std::string::npos;
    };
    size_t leading = 0;
    while (leading < c.fields.size() && isBase(c.fields[leading]))
        leading++;
    size_t total = size_t(std::count_if(c.fields.begin(), c.fields.end(), isBase));
    if (leading >= names.size() && total == leading)
        return;
    if (total > 0)
        throw Fault("class " + c.qualifiedName + " derives from " + classBase_ + ", whose fields (" +
                        std::string(base->fields) + ") come first", classLine_);
    std::vector<image::MemberSpec> own = std::move(c.fields);
    c.fields.clear();
    for (const std::string& name : names)
        c.field(name, "/long" + owner + name);
    for (image::MemberSpec& field : own)
        c.fields.push_back(std::move(field));
}

// .function EXPORT SIGNATURE 0 COUNT RETURN ARGUMENT...: an import of the
// last .library, with its call description; codes by number or by name.
void TextAssembler::functionLine(const std::vector<std::string>& w) {
    if (out_.nativeLibraries.empty())
        throw Fault(".function needs a .library first");
    image::NativeImportSpec import{text(w, 1), text(w, 2), {}, {}};
    const std::string& name = import.exportName;
    if (w.size() < 6)
        throw Fault(".function " + name + ": the call description is 0, the argument count, the return code "
                    "and one code per argument");
    if (natural(w[3], 255, "code") != 0)
        throw Fault(".function " + name + ": the call description starts with 0, not " + w[3]);
    size_t count = natural(w[4], 255, "argument count");
    size_t given = w.size() - 6;
    // The call's cache slot follows the codes in the descriptor.
    if (given + 3 > kCallDescriptionRoom)
        throw Fault(".function " + name + ": more than " + std::to_string(kCallDescriptionRoom - 3) +
                    " argument codes");
    if (count != given)
        throw Fault(".function " + name + ": the argument count says " + std::to_string(count) + " but " +
                    std::to_string(given) + " argument codes follow");
    import.callDescription = {0, static_cast<uint8_t>(count), descriptionCode(w[5], kReturnCodes, "return code")};
    for (size_t i = 6; i < w.size(); i++)
        import.callDescription.push_back(descriptionCode(w[i], kArgumentCodes, "argument code"));
    out_.nativeLibraries.back().imports.push_back(std::move(import));
}

void TextAssembler::directive(const std::vector<std::string>& w) {
    const std::string& d = w[0];
    if (class_)
        return classLine(w);
    if (d == ".image") options(w);
    else if (d == ".init") { out_.initCode(); inCode_ = true; inInit_ = true; }
    else if (d == ".code") { out_.methodCode(); inCode_ = true; inInit_ = false; }
    else if (d == ".locals") {
        locals_.clear();
        for (size_t i = 1; i < w.size(); i++)
            locals_[w[i]] = static_cast<int32_t>(i - 1);
        localsLine_ = line_;
        localsNamed_ = w.size() - 1;
    } else if (d == ".native") {
        // .native NAME /Class member | .native NAME /Class static|instance #N
        std::string name = argument(w, 1), path = argument(w, 2), member = argument(w, 3);
        std::optional<NativeName> found;
        if (member == "static" || member == "instance") {
            std::string position = argument(w, 4);
            found = nativeAt(profile_.names, path, member == "static",
                             natural32(position[0] == '#' ? position.substr(1) : position, "position"));
        } else
            found = findNative(profile_.names, path, member);
        if (!found)
            throw Fault("no native " + path + " " + member);
        define(name, out_.nativeCall(found->key, found->signature));
    } else if (d == ".key") {
        define(argument(w, 1), out_.nativeCall(sized(argument(w, 2), 64, "key"), unquote(argument(w, 3))));
    } else if (d == ".class") {
        class_ = std::make_unique<image::ClassSpec>(argument(w, 1));
        classLine_ = line_;
        classBase_.clear();
        definedClasses_.insert(argument(w, 1));
        for (size_t i = 2; i < w.size(); i++) {
            std::string key = w[i], value;
            if (size_t eq = key.find('='); eq != std::string::npos) {
                value = key.substr(eq + 1);
                key.resize(eq);
            }
            if (key == "super") class_->superCell(out_.classes().classCell(value));
            else if (key == "superid") {
                class_->superById(classId(value, "superid"));
                const NativeClassName* base = findClass(profile_.names, class_->parent.classId);
                classBase_ = base ? base->path : "";
            } else if (key == "superref") {
                class_->superPending(label(value));
                auto path = classReferencePaths_.find(value);
                classBase_ = path != classReferencePaths_.end() ? path->second : "";
            }
            else if (key == "stamp") class_->stamp = static_cast<int32_t>(sized(value, 32, "stamp"));
            else if (key == "library") class_->definitionLink = use(libraryEntries_, value);
            else throw Fault("unknown class option: " + key);
        }
    } else if (d == ".global") {
        image::DescriptorSpec entry{kMemberField, text(w, 2), text(w, 3), 0, ~uint64_t{0}, {}, {}};
        entry.cell = out_.writer().newLabel();
        define(argument(w, 1), entry.cell);
        descriptors_.push_back(std::move(entry));
    } else if (d == ".entry") {
        std::string code = argument(w, 1);
        Label cell = use(entryCells_, code);
        if (std::find_if(descriptors_.begin(), descriptors_.end(), [&](const image::DescriptorSpec& e) {
                return e.cell.id == cell.id;
            }) != descriptors_.end())
            throw Fault(".entry " + code + " given twice");
        descriptors_.push_back(
            image::DescriptorSpec{kMemberMethod, text(w, 2), text(w, 3), 0, ~uint64_t{0}, label(code), cell});
    } else if (d == ".classref") {
        size_t index = out_.classReferences.size();
        out_.classReferences.push_back(image::ClassReferenceSpec{
            argument(w, 2), w.size() > 3 ? static_cast<int32_t>(sized(w[3], 32, "stamp")) : 0});
        define(argument(w, 1), out_.classReferenceCell(index));
        classReferencePaths_[argument(w, 1)] = argument(w, 2);
    } else if (d == ".langs") {
        // .langs NAME ID "text" ...: a language-table constant, used as lang:NAME
        if (w.size() < 4 || w.size() % 2)
            throw Fault(".langs takes a name and language \"text\" pairs");
        std::vector<image::LanguageText> texts;
        for (size_t i = 2; i < w.size(); i += 2)
            texts.push_back({signed32(w[i], "language"), unquote(w[i + 1])});
        define(argument(w, 1), out_.languageTable(std::move(texts)));
    } else if (d == ".import") out_.imports.push_back(text(w, 1));
    else if (d == ".library") {
        image::NativeLibrarySpec library{text(w, 1), 28, {}, {}};
        if (w.size() > 2) library.kind = natural32(w[2], "library kind");
        out_.nativeLibraries.push_back(std::move(library));
    } else if (d == ".function") {
        functionLine(w);
    } else if (d == ".source") {
        out_.sourceFiles.push_back(unquote(argument(w, 1)));
    } else if (d == ".line") {
        if (!inCode_)
            throw Fault(".line outside code");
        image::LineEntrySpec entry;
        entry.code = out_.here();
        entry.file = static_cast<uint32_t>(natural(argument(w, 1), 0xFFFF, "file"));
        entry.line = static_cast<uint32_t>(natural(argument(w, 2), 0xFFFFFF, "line"));
        entry.column = w.size() > 3 ? static_cast<uint32_t>(natural(w[3], 0xFFFFFF, "column")) : 0;
        if (w.size() > 4) entry.method = label(w[4].substr(w[4][0] == '@'));
        out_.lines.push_back(entry);
        explicitLine_ = true;
    } else if (d == ".gname") {
        // .gname L "name": the debug name of the global cell labelled L
        out_.globalNames.push_back(image::GlobalNameSpec{label(argument(w, 1)), text(w, 2)});
    } else if (d == ".mdebug") {
        // .mdebug @L "name" "signature" ["parameter" ...]: the method at L
        std::string code = argument(w, 1);
        image::MethodDebugSpec method{label(code.substr(code[0] == '@')), text(w, 2), text(w, 3), {}};
        debugMethods_.insert(code.substr(code[0] == '@'));
        for (size_t i = 4; i < w.size(); i++)
            method.parameters.push_back(text(w, i));
        out_.methodDebug.push_back(std::move(method));
    } else if (d == ".type" || d == ".param" || d == ".extra") {
        typeLine(w);
    } else if (d == ".debug") out_.debugTables = true;
    else if (d == ".align") {
        // Areas start on 32-byte boundaries, so this aligns the address too.
        uint64_t n = natural(argument(w, 1), 32, "alignment");
        if (n == 0 || (n & (n - 1)))
            throw Fault(".align takes a power of two up to 32");
        out_.writer().align(static_cast<size_t>(n));
    }
    else if (d == ".bytes") {
        for (size_t i = 1; i < w.size(); i++)
            out_.writer().u8(static_cast<uint8_t>(sized(w[i], 8, "byte")));
    } else if (d == ".text") {
        std::string text = unquote(argument(w, 1));
        out_.writer().bytes(text.data(), text.size());
    } else
        throw Fault("unknown directive: " + d);
}

void TextAssembler::line(std::string_view text, size_t number) {
    line_ = number;
    std::vector<std::string> w = split(text);
    size_t column = text.find_first_not_of(" \t");
    while (!w.empty() && w[0].back() == ':' && w[0].front() != '"') {
        if (!inCode_)
            throw Fault("labels belong to .init or .code");
        std::string name = w[0].substr(0, w[0].size() - 1);
        define(name, out_.here());
        if (autoLines_)
            textLines_.push_back(TextLine{inInit_, name, {}});
        column = text.find_first_not_of(" \t", text.find(':', column) + 1);
        w.erase(w.begin());
    }
    if (w.empty())
        return;
    if (w[0][0] == '.')
        return directive(w);
    if (!inCode_ || class_)
        throw Fault("instruction outside .init or .code");
    if (autoLines_ && !explicitLine_) {
        image::LineEntrySpec entry;
        entry.code = out_.here();
        entry.line = static_cast<uint32_t>(std::min<size_t>(number - 1, 0xFFFFFF));  // counted from 0
        entry.column = static_cast<uint32_t>(std::min<size_t>(column, 0xFFFFFF));
        textLines_.push_back(TextLine{inInit_, {}, entry});
    }
    explicitLine_ = false;
    instruction(w);
}

// The entries of addLines: the source file after the .source ones, each
// entry's method the last .mdebug label above it in its part.
void TextAssembler::finishLines() {
    if (!autoLines_)
        return;
    if (out_.sourceFiles.size() >= 0xFFFF)
        throw Fault("too many source files for line entries");
    uint32_t file = static_cast<uint32_t>(out_.sourceFiles.size());
    out_.sourceFiles.push_back(autoSource_);
    std::string method[2];  // by part: .code, .init
    for (TextLine& text : textLines_) {
        if (!text.label.empty()) {
            if (debugMethods_.count(text.label))
                method[text.init] = text.label;
            continue;
        }
        text.entry.file = file;
        if (!method[text.init].empty())
            text.entry.method = label(method[text.init]);
        out_.lines.push_back(text.entry);
    }
}

// An instruction by mnemonic or as opN, its operand count checked against
// the instruction set; the switches and the exit routine take their own
// paths, and the no-ops are padded to the room they keep.
void TextAssembler::instruction(const std::vector<std::string>& w) {
    const std::string& name = w[0];
    uint32_t opcode;
    if (name == "rswitch")
        opcode = image::kOpRuntimeSwitch;
    else if (const InstructionInfo* info = findInstruction(name))
        opcode = info->opcode;
    else if (name.size() > 2 && name.rfind("op", 0) == 0 && std::isdigit(static_cast<unsigned char>(name[2])))
        opcode = natural32(name.substr(2), "opcode");
    else
        throw Fault("unknown instruction: " + name);
    if (opcode > profile_.lastOpcode && opcode < kOpcodeCount) {
        if (opcode == profile_.loweredToText)
            return lowerToText(w);
        throw Fault("opcode " + std::to_string(opcode) + " (" + instructionInfo(opcode).mnemonic + ") is not in " +
                    profile_.names.name);
    }
    if (opcode == image::kOpCompiledSwitch || opcode == image::kOpRuntimeSwitch)
        return switchInstruction(opcode, w);

    const InstructionInfo& info = instructionInfo(opcode);
    size_t given = w.size() - 1;
    bool padded = opcode == kOpNop || opcode == kOpNop3;
    // An opcode without a meaning is written as given (a program may test its fault).
    if (info.mnemonic && (given > info.operands || (given < info.operands && !padded))) {
        std::string what = name == info.mnemonic ? name : name + " (" + info.mnemonic + ")";
        throw Fault(what + " takes " + std::to_string(info.operands) + " operand" +
                    (info.operands == 1 ? "" : "s") + ", not " + std::to_string(given));
    }
    if (opcode == image::kOpExitRoutine) {
        Operand target = operand(w[1]);
        if (!target.target.valid())
            throw Fault("exit takes a @label");
        out_.exitRoutine(target.target);
        return;
    }
    std::vector<Operand> operands;
    for (size_t i = 1; i < w.size(); i++)
        operands.push_back(operand(w[i]));
    if (opcode == kOpPrologue || opcode == kOpClosure)
        checkReserve(w[0], operands[0]);
    while (padded && operands.size() < info.operands)
        operands.push_back(Operand::immediate(0, 0));
    out_.instruction(opcode, operands);
}

// A local past the ones a prologue reserves shares its cell with the
// operand stack, and the next push or call overwrites it: the .locals line
// before the prologue may name no more than it reserves.
void TextAssembler::checkReserve(const std::string& name, const Operand& count) {
    if (localsLine_ == 0)
        return;
    size_t named = localsNamed_;
    size_t line = localsLine_;
    localsLine_ = 0;
    if (count.tag != kOperandInt)  // a reserve given other than as an int is not checked
        return;
    int32_t reserved = static_cast<int32_t>(static_cast<uint32_t>(count.value));
    if (reserved < 0 || named > static_cast<size_t>(reserved))
        throw Fault(".locals on line " + std::to_string(line) + " names " + std::to_string(named) + " local" +
                    (named == 1 ? "" : "s") + " but " + name + " reserves " + std::to_string(reserved));
}

// totext VALUE for a program without the instruction: "" + VALUE through
// the first String.+ entry, its result in r0 as totext leaves it.
void TextAssembler::lowerToText(const std::vector<std::string>& w) {
    if (w.size() != 2)
        throw Fault(w[0] + " takes 1 operand, not " + std::to_string(w.size() - 1));
    const std::string concat = "@ totext";  // no label of the text has a blank
    if (labels_.find(concat.substr(1)) == labels_.end()) {
        std::optional<NativeName> found = firstNativeNamed(profile_.names, "/String", "+");
        if (!found)
            throw Fault(std::string("totext needs /String + in ") + profile_.names.name);
        define(concat.substr(1), out_.nativeCall(found->key, found->signature));
    }
    // The value is read before "" becomes this: a field operand names a
    // field of the current object.
    instruction({"push", w[1]});
    instruction({"enterobj", "\"\""});
    instruction({"call", concat, "1"});
    instruction({"leaveobj"});
}

// import:NAME or import:NAME#K (the K-th .function NAME, from 0, when
// several libraries declare it).
Label TextAssembler::importCall(const std::string& word) {
    std::string name = word;
    int64_t index = -1;
    if (size_t hash = word.rfind('#'); hash != std::string::npos) {
        name = word.substr(0, hash);
        index = static_cast<int64_t>(natural(word.substr(hash + 1), INT32_MAX, "import index"));
    }
    if (name.empty())
        throw Fault("import: needs an export name");
    return use(importCalls_, std::make_pair(name, index));
}

void TextAssembler::bindNamedImports(std::vector<Fault>& faults) {
    for (auto& [key, call] : importCalls_) {
        const std::string& name = key.first;
        int64_t index = key.second;
        std::vector<image::NativeImportSpec*> found;
        for (image::NativeLibrarySpec& library : out_.nativeLibraries)
            for (image::NativeImportSpec& import : library.imports)
                if (import.exportName == name)
                    found.push_back(&import);
        if (found.empty()) {
            faults.emplace_back("import:" + name + " names no .function", call.line);
            continue;
        }
        if (index < 0 && found.size() > 1) {
            faults.emplace_back("import:" + name + " is declared " + std::to_string(found.size()) +
                                    " times; name one as import:" + name + "#K",
                                call.line);
            continue;
        }
        if (index >= int64_t(found.size())) {
            faults.emplace_back("import:" + name + "#" + std::to_string(index) + " names no .function", call.line);
            continue;
        }
        image::NativeImportSpec& import = *found[index < 0 ? 0 : size_t(index)];
        if (import.call.valid())
            out_.writer().bindRelative(call.label, import.call, 0);
        else
            import.call = call.label;
    }
    for (auto& [name, entry] : libraryEntries_) {
        // A binding names the entry Library.loadLibrary loads: one of kind 29 first.
        image::NativeLibrarySpec* chosen = nullptr;
        for (image::NativeLibrarySpec& library : out_.nativeLibraries)
            if (library.name == name && (!chosen || (chosen->kind != 29 && library.kind == 29)))
                chosen = &library;
        if (!chosen) {
            faults.emplace_back("library=" + name + " names no .library", entry.line);
            continue;
        }
        if (chosen->entry.valid())
            out_.writer().bindRelative(entry.label, chosen->entry, 0);
        else
            chosen->entry = entry.label;
    }
}

// The checks that need the whole text; of their faults, the one on the
// earliest line is reported.
void TextAssembler::finish() {
    line_ = 0;
    if (class_)
        throw Fault("class " + class_->qualifiedName + " has no .end", classLine_);
    std::vector<Fault> faults;
    if (!out_.options.icon.empty() && !out_.options.compressed)
        faults.emplace_back("an icon needs an lzma image (.image lzma)", iconLine_);
    bindNamedImports(faults);
    for (const auto& entry : entryCells_) {
        const Use& cell = entry.second;
        bool declared = std::any_of(descriptors_.begin(), descriptors_.end(),
                                    [&](const image::DescriptorSpec& e) { return e.cell.id == cell.label.id; });
        if (!declared)
            faults.emplace_back("member:" + entry.first + " names no .entry", cell.line);
    }
    for (const auto& [path, line] : cellUses_) {
        if (!definedClasses_.count(path))
            faults.emplace_back("cell:" + path + ": no .class " + path +
                                    " in this image (only a class defined here has a cell; a built-in or "
                                    "native class is named by class:ID)",
                                line);
    }
    for (const auto& [name, named] : labels_) {
        if (!named.bound)
            faults.emplace_back("undefined label \"" + name + "\"", named.line);
    }
    if (!faults.empty())
        throw *std::min_element(faults.begin(), faults.end(),
                                [](const Fault& a, const Fault& b) { return a.line < b.line; });
    if (!descriptors_.empty())
        out_.descriptorTable(descriptors_);
    finishLines();
}

} // namespace

bool assembleTextWith(std::string_view source, image::ImageAssembler& out, std::string& error,
                      const std::string& baseDir, std::string_view sourceName, const AssemblerProfile& profile,
                      bool lines, std::vector<std::pair<std::string, Label>>* named) {
    out.writer().setCellBytes(profile.cellBytes);
    TextAssembler assembler(out, baseDir, profile);
    if (lines)
        assembler.addLines(std::string(sourceName));
    size_t lineNumber = 0;
    try {
        size_t start = 0;
        while (start <= source.size()) {
            size_t end = source.find('\n', start);
            if (end == std::string_view::npos)
                end = source.size();
            lineNumber++;
            assembler.line(source.substr(start, end - start), lineNumber);
            start = end + 1;
        }
        lineNumber = 0;
        assembler.finish();
        if (profile.versionZero) {
            out.options.majorVersion = 0;
            out.options.minorVersion = 0;
        }
        if (named)
            *named = assembler.namedLabels();
    } catch (const Fault& fault) {
        size_t line = fault.line ? fault.line : lineNumber;
        error = std::string(sourceName) + (line ? ":" + std::to_string(line) : std::string()) + ": " + fault.what();
        return false;
    } catch (const std::exception& fault) {
        error = std::string(sourceName) + (lineNumber ? ":" + std::to_string(lineNumber) : std::string()) + ": " +
                fault.what();
        return false;
    }
    return true;
}

bool assembleText(std::string_view source, image::ImageAssembler& out, std::string& error, const std::string& baseDir,
                  std::string_view sourceName, const AssemblerProfile& profile) {
    return assembleTextWith(source, out, error, baseDir, sourceName, profile, false, nullptr);
}

bool assembleImage(std::string_view source, std::vector<uint8_t>& image, std::string& error, const std::string& baseDir,
                   std::string_view sourceName, const AssemblerProfile& profile) {
    return assembleImage(source, image, error, baseDir, sourceName, profile, AssemblyExtras{});
}

bool assembleImage(std::string_view source, std::vector<uint8_t>& image, std::string& error, const std::string& baseDir,
                   std::string_view sourceName, const AssemblerProfile& profile, const AssemblyExtras& extras) {
    image::ImageAssembler assembler;
    std::vector<std::pair<std::string, Label>> named;
    if (!assembleTextWith(source, assembler, error, baseDir, sourceName, profile, extras.lines,
                          extras.map ? &named : nullptr))
        return false;
    try {
        image::AssembledImage built = assembler.build();
        image = std::move(built.file);
        if (extras.map) {
            extras.map->clear();
            for (const auto& [name, label] : named)
                extras.map->push_back(LabelOffset{name, built.offsetOf(label)});
            std::stable_sort(extras.map->begin(), extras.map->end(),
                             [](const LabelOffset& a, const LabelOffset& b) { return a.offset < b.offset; });
        }
    } catch (const std::exception& fault) {
        error = std::string(sourceName) + ": " + fault.what();
        return false;
    }
    return true;
}

} // namespace mrvm::assembler
