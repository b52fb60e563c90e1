// /Pattern and /Pattern/Result: Perl-compatible regular expressions over
// PCRE's classic 8-bit interface. A /Pattern holds one compiled expression;
// matching builds a tree of results: a match list, its matches, and their
// groups. Offsets are byte offsets into the UTF-8 text.
#include "natives/text/text_classes.h"

#include <pcre.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "natives/support/native.h"
#include "platform/thread.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/class.h"
#include "runtime/core/context.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/strings.h"
#include "runtime/core/support.h"

namespace mrvm {

namespace {

constexpr std::string_view kPatternPath = "/Pattern";
constexpr std::string_view kResultPath = "/Pattern/Result";

// ---------------------------------------------------------------------------
// Compiled expressions

// The peer of a /Pattern object, owned by it and freed by its finalizer.
// Nothing in it changes after compiling, so threads may match with one
// pattern at once: each search has its own capture vector.
struct PatternData {
    pcre* code = nullptr;
    int captureSlots = 3;  // 3 × (capturing groups + 1): the capture vector's size
    bool utf8 = false;     // compiled for UTF-8: an empty match steps over a whole character

    ~PatternData() { pcre_free(code); }
};

// Compiles the pattern; null with /IllegalArgumentException raised when PCRE
// rejects it, the message being PCRE's text alone or with its offset.
// PCRE_NO_UTF8_CHECK is taken off the options: without the check PCRE reads
// a UTF-8 pattern that is not UTF-8 past its end.
std::unique_ptr<PatternData> compilePattern(Context* context, std::string_view pattern, int options,
                                            bool withOffset) {
    std::string source(pattern);  // PCRE reads the pattern up to its terminator
    const char* error = nullptr;
    int errorOffset = 0;
    pcre* code = pcre_compile(source.c_str(), options & ~PCRE_NO_UTF8_CHECK, &error, &errorOffset, nullptr);
    if (!code) {
        ByteString message;
        if (withOffset)
            message.initFormatted("compile error: %s, on offset:%d", error ? error : "", errorOffset);
        else
            message.initFromText(error ? error : "");
        context->throwIllegalArgumentString(message);
        message.destroy();
        return nullptr;
    }
    auto data = std::make_unique<PatternData>();
    data->code = code;
    int groups = 0;
    if (pcre_fullinfo(code, nullptr, PCRE_INFO_CAPTURECOUNT, &groups) == 0)
        data->captureSlots = 3 * (groups + 1);
    unsigned long compiledOptions = 0;
    if (pcre_fullinfo(code, nullptr, PCRE_INFO_OPTIONS, &compiledOptions) == 0)
        data->utf8 = (compiledOptions & PCRE_UTF8) != 0;
    return data;
}

// ---------------------------------------------------------------------------
// Searching

// Stack bytes one level of PCRE's recursion takes, as the library measures
// its own frame; a generous guess when it does not say.
int64_t recursionFrameBytes() {
    static const int64_t bytes = [] {
        int answer = pcre_exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
        return answer < -2 ? int64_t{-answer} : int64_t{1024};
    }();
    return bytes;
}

// PCRE recurses on the C stack, once per nested group or repeat it tries: a
// long subject against (a|b)*c recurses once per character. The recursion
// limit keeps it inside what is left of this thread's stack, with room for
// the frames around it, so a deep search ends with
// PCRE_ERROR_RECURSIONLIMIT instead of overrunning the stack.
unsigned long recursionLimit() {
    constexpr uint64_t kReserve = 64 * 1024;
    uint64_t room = platform::stackRoomBytes();
    if (room <= kReserve)
        return 1;
    // Twice the measured frame: some recursions take a little more.
    return static_cast<unsigned long>((room - kReserve) / uint64_t(2 * recursionFrameBytes()));
}

// One search's capture vector: on the stack for the usual few groups.
class CaptureVector {
public:
    explicit CaptureVector(int slots) : slots_(slots) {
        if (slots > kInlineSlots) {
            heap_ = std::make_unique<int[]>(static_cast<size_t>(slots));
            data_ = heap_.get();
        }
    }
    CaptureVector(const CaptureVector&) = delete;
    CaptureVector& operator=(const CaptureVector&) = delete;
    int* data() { return data_; }
    int slots() const { return slots_; }
    int operator[](int i) const { return data_[i]; }

private:
    static constexpr int kInlineSlots = 96;
    int inline_[kInlineSlots];
    std::unique_ptr<int[]> heap_;
    int* data_ = inline_;
    int slots_;
};

// The options of a search as the program gives them, less
// PCRE_NO_UTF8_CHECK: PCRE's behaviour on text that is not UTF-8 is
// undefined without its check, so the check is always made (matchAll skips
// it only where it is known to pass).
int searchOptions(int32_t options) {
    return options & ~PCRE_NO_UTF8_CHECK;
}

// One execution of the expression over text[0, end) from `start`; PCRE's
// answer (the number of groups set, or a negative error code).
int execute(const PatternData& pattern, const char* text, int end, int start, int options, CaptureVector& vector) {
    pcre_extra extra{};
    extra.flags = PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra.match_limit_recursion = recursionLimit();
    return pcre_exec(pattern.code, &extra, text, end, start, options, vector.data(), vector.slots());
}

// The text and window of a search: text argument `textIndex`, start and
// length arguments at `startIndex` and the one after it (length -1: to the
// end of the text).
struct SearchWindow {
    const char* text = nullptr;
    uint64_t textLength = 0;
    int start = 0;
    int end = 0;
};

bool readWindow(Context* context, const ArgumentWindow& args, uint64_t textIndex, uint64_t startIndex,
                SearchWindow& window) {
    std::string_view text;
    int32_t start, length;
    if (!checkString(context, args, textIndex, text) || !checkInt(context, args, startIndex, start) ||
        !checkInt(context, args, startIndex + 1, length))
        return false;
    // Negative values widen with their sign and fail the range check as unsigned numbers.
    uint64_t offset = static_cast<uint64_t>(int64_t{start});
    uint64_t count = length == -1 ? text.size() - offset : static_cast<uint64_t>(int64_t{length});
    if (!checkStringRange(context, args[textIndex], offset, count, true))
        return false;
    if (offset + count > static_cast<uint64_t>(INT_MAX)) {  // beyond what PCRE can address
        context->throwIllegalArgument("index out of string");
        return false;
    }
    window.text = text.data();
    window.textLength = text.size();
    window.start = static_cast<int>(offset);
    window.end = static_cast<int>(offset + count);
    return true;
}

// ---------------------------------------------------------------------------
// Result trees

// A group's offsets in one word: start in the high half, end in the low.
uint64_t groupWord(int start, int end) {
    return uint64_t{static_cast<uint32_t>(start)} << 32 | static_cast<uint32_t>(end);
}
int32_t groupStart(uint64_t word) { return static_cast<int32_t>(word >> 32); }
int32_t groupEnd(uint64_t word) { return static_cast<int32_t>(word & 0xFFFFFFFF); }

enum ResultKind : int32_t { kMatchList = 1, kMatch = 2, kGroup = 3 };

// One node of a result tree, shared by counted references: each
// /Pattern/Result object holds one (its peer), and each child node holds one
// on its parent, so a child stays valid after its parent's object is gone.
// A child names its match by index, never by address: later searches may
// grow the parent's list and move it.
struct ResultNode {
    std::atomic<int32_t> references{1};
    int32_t kind = kMatchList;
    int32_t resultCode = 0;            // PCRE's answer to the last search on this node; 0 when none ran
    std::vector<std::vector<uint64_t>> matches;  // kMatchList: per match, group words from group 0
    ResultNode* parent = nullptr;      // kMatch, kGroup: counted
    uint64_t matchIndex = 0;           // kMatch: the parent's match it stands for
    uint64_t group = 0;                // kGroup: its word

    // The groups of a kMatch node.
    const std::vector<uint64_t>& groups() const { return parent->matches[matchIndex]; }
};

ResultNode* childOf(ResultNode* parent, int32_t kind) {
    auto* child = new ResultNode;
    child->kind = kind;
    parent->references.fetch_add(1, std::memory_order_relaxed);
    child->parent = parent;
    return child;
}

// Drops one reference; the last one frees the node and drops its parent's.
void releaseNode(ResultNode* node) {
    while (node && node->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        ResultNode* parent = node->parent;
        delete node;
        node = parent;
    }
}

// Appends the match PCRE reported with `count` groups set, one word for
// every group of the expression: a group that took no part, those after the
// last one set included, has start and end -1.
void recordMatch(ResultNode& list, const CaptureVector& vector, int count) {
    const int total = vector.slots() / 3;
    std::vector<uint64_t>& groups = list.matches.emplace_back();
    groups.reserve(static_cast<size_t>(total));
    for (int g = 0; g < total; g++)
        groups.push_back(g < count ? groupWord(vector[2 * g], vector[2 * g + 1]) : groupWord(-1, -1));
}

Class* classAt(Context* context, std::string_view path) {
    return context->runtime->findClassByName(path.data(), path.size());
}

// Wraps the node (one reference) as a new /Pattern/Result in `result`; the
// reference is dropped when no object could be made.
void newResultObject(Context* context, ResultNode* node, Value& result) {
    newObjectOwningPeer(context, classAt(context, kResultPath), node, result);
    if (result.tag != kTagObject || !result.payload.object)
        releaseNode(node);
}

// The offset after an empty match at `offset`: one character on.
int stepOneCharacter(const PatternData& pattern, const char* text, int end, int offset) {
    offset++;
    if (pattern.utf8)
        while (offset < end && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
            offset++;
    return offset;
}

// Every match from the window's start, an empty one at the window's end
// included. After an empty match the search is retried at the same place
// for a non-empty one anchored there, and steps one character when there is
// none, so it always moves on. Searches after the first skip PCRE's UTF-8
// check of the whole text: the first one made it, and every later start is
// a character boundary it reported or stepped to. The list's code is the
// last answer, where a search at the end of the whole text that finds
// nothing leaves the answer before it, and an empty match at the end of a
// shorter window ends the list with "no match" (nothing non-empty follows).
void matchAllInto(const PatternData& pattern, const SearchWindow& window, int options, ResultNode& list) {
    CaptureVector vector(pattern.captureSlots);
    int offset = window.start;
    int answer;
    int before = 0;
    for (;;) {
        answer = execute(pattern, window.text, window.end, offset, options, vector);
        if (answer <= 0) {
            if (before != 0 && answer == PCRE_ERROR_NOMATCH && uint64_t(offset) >= window.textLength)
                answer = before;
            break;
        }
        if (pattern.utf8)
            options |= PCRE_NO_UTF8_CHECK;
        recordMatch(list, vector, answer);
        offset = vector[1];
        if (vector[0] == vector[1]) {
            if (offset >= window.end) {
                if (uint64_t(offset) < window.textLength)
                    answer = PCRE_ERROR_NOMATCH;
                break;
            }
            answer = execute(pattern, window.text, window.end, offset, options | PCRE_NOTEMPTY_ATSTART | PCRE_ANCHORED,
                             vector);
            if (answer > 0) {
                recordMatch(list, vector, answer);
                offset = vector[1];
            } else if (answer == PCRE_ERROR_NOMATCH) {
                offset = stepOneCharacter(pattern, window.text, window.end, offset);
            } else {
                break;
            }
        }
        before = answer;
    }
    list.resultCode = answer;
}

// ---------------------------------------------------------------------------
// /Pattern handlers

// Compiles into the receiver's peer (replacing one it had); the result is the receiver.
void constructPattern(Context* context, Value& receiver, const ArgumentWindow& args, int options, Value& result) {
    Value* cell = peerCellOf<PatternData>(context, receiver);
    std::string_view pattern;
    if (!cell || !checkString(context, args, 0, pattern))
        return;
    std::unique_ptr<PatternData> data = compilePattern(context, pattern, options, true);
    if (!data)
        return;
    delete static_cast<PatternData*>(peerIn(*cell));
    cell->setLong(static_cast<int64_t>(reinterpret_cast<intptr_t>(data.release())));
    result.assign(receiver);
}

// Compiles into a new /Pattern object.
void compileNewPattern(Context* context, const ArgumentWindow& args, int options, Value& result) {
    std::string_view pattern;
    if (!checkString(context, args, 0, pattern))
        return;
    std::unique_ptr<PatternData> data = compilePattern(context, pattern, options, true);
    if (!data)
        return;
    newObjectOwningPeer(context, classAt(context, kPatternPath), data.get(), result);
    if (result.tag == kTagObject && result.payload.object)
        data.release();  // the object owns it now
}

// The options the one-argument compilers and Pattern.test add: UTF-8, or
// none in Quillon.
constexpr int kImpliedOptions = kQuillon ? 0 : PCRE_UTF8;

MRVM_NATIVE(patternPattern) {
    constructPattern(context, receiver, args, kImpliedOptions, result);
}

MRVM_NATIVE(patternPatternWithOptions) {
    int32_t options;
    if (checkInt(context, args, 1, options))
        constructPattern(context, receiver, args, options, result);
}

MRVM_NATIVE(patternCompile) {
    compileNewPattern(context, args, kImpliedOptions, result);
}

MRVM_NATIVE(patternCompileWithOptions) {
    int32_t options;
    if (checkInt(context, args, 1, options))
        compileNewPattern(context, args, options, result);
}

// (text, start, length, options): a new match list of every match.
MRVM_NATIVE(patternMatchAll) {
    auto* pattern = peerOf<PatternData>(context, receiver);
    SearchWindow window;
    int32_t options;
    if (!pattern || !readWindow(context, args, 0, 1, window) || !checkInt(context, args, 3, options))
        return;
    auto* list = new ResultNode;
    matchAllInto(*pattern, window, searchOptions(options), *list);
    newResultObject(context, list, result);
}

// The node of a /Pattern/Result argument; null with an exception raised: a
// null argument, an object of another class (its peer is no node), or a
// result without a node.
ResultNode* resultArgument(Context* context, const ArgumentWindow& args, uint64_t i) {
    if (isNullArgument(args, i)) {
        context->throwNullPointer(nullptr);
        return nullptr;
    }
    const Value& argument = args[i];
    Object* object = argument.tag == kTagObject ? asObject(argument.payload.object) : nullptr;
    Class* resultClass = classAt(context, kResultPath);
    if (object && resultClass && !object->isInstanceOf(resultClass)) {
        context->throwIllegalArgument(kNoFieldText);
        return nullptr;
    }
    return peerOf<ResultNode>(context, argument);
}

// (text, result, start, length, options): one search whose match is
// appended to the result; the end of the match, or -1.
MRVM_NATIVE(patternMatch) {
    auto* pattern = peerOf<PatternData>(context, receiver);
    if (!pattern)
        return;
    ResultNode* list = resultArgument(context, args, 1);
    SearchWindow window;
    int32_t options;
    if (!list || !readWindow(context, args, 0, 2, window) || !checkInt(context, args, 4, options))
        return;
    CaptureVector vector(pattern->captureSlots);
    int answer = execute(*pattern, window.text, window.end, window.start, searchOptions(options), vector);
    list->kind = kMatchList;
    list->resultCode = answer;
    if (answer > 0)
        recordMatch(*list, vector, answer);
    result.setInt(answer > 0 ? vector[1] : -1);
}

// (text, pattern, options, whole): whether the pattern, compiled with the
// implied options, matches the text, or with `whole` matches all of it.
MRVM_NATIVE(patternTest) {
    std::string_view text, source;
    int32_t options;
    bool whole;
    if (!checkString(context, args, 0, text) || !checkString(context, args, 1, source) ||
        !checkInt(context, args, 2, options) || !checkBool(context, args, 3, whole))
        return;
    if (text.size() > static_cast<uint64_t>(INT_MAX)) {
        context->throwIllegalArgument("index out of string");
        return;
    }
    std::unique_ptr<PatternData> pattern = compilePattern(context, source, kImpliedOptions, false);
    if (!pattern)
        return;
    CaptureVector vector(pattern->captureSlots);
    int end = static_cast<int>(text.size());
    int answer = execute(*pattern, text.data(), end, 0, searchOptions(options), vector);
    bool matched = answer >= 1 && (!whole || (vector[0] == 0 && vector[1] == end));
    result.setBool(matched);
}

MRVM_NATIVE(patternFinalize) {
    PatternData* data;
    if (takePeer(context, receiver, data))
        delete data;
}

// ---------------------------------------------------------------------------
// /Pattern/Result handlers

// A new empty match list in the receiver (replacing a node it had); the result is the receiver.
MRVM_NATIVE(patternResultResult) {
    Value* cell = peerCellOf<ResultNode>(context, receiver);
    if (!cell)
        return;
    releaseNode(static_cast<ResultNode*>(peerIn(*cell)));
    cell->setLong(static_cast<int64_t>(reinterpret_cast<intptr_t>(new ResultNode)));
    result.assign(receiver);
}

// How entries 1-5 (templates over it) read the receiver's node: with the
// peer checks of the convention, or Quillon's, where an empty peer is
// "result is nilptr".
using NodeReader = ResultNode* (*)(Context* context, const Value& receiver);

ResultNode* checkedNode(Context* context, const Value& receiver) {
    return peerOf<ResultNode>(context, receiver);
}

ResultNode* checkedNodeQuillon(Context* context, const Value& receiver) {
    Value* cell = peerCellOf<ResultNode>(context, receiver);
    if (!cell)
        return nullptr;
    auto* node = static_cast<ResultNode*>(peerIn(*cell));
    if (!node)
        context->throwIllegalArgument("result is nilptr");
    return node;
}

// A list's i-th match, or a match's i-th group, as a new /Pattern/Result.
template <NodeReader nodeOf>
MRVM_NATIVE(patternResultGet) {
    auto* node = nodeOf(context, receiver);
    int32_t index;
    if (!node || !checkInt(context, args, 0, index))
        return;
    auto i = static_cast<uint64_t>(int64_t{index});
    ResultNode* child = nullptr;
    switch (node->kind) {
    case kMatchList:
        if (i < node->matches.size()) {
            child = childOf(node, kMatch);
            child->matchIndex = i;
        }
        break;
    case kMatch:
        if (i < node->groups().size()) {
            child = childOf(node, kGroup);
            child->group = node->groups()[i];
        }
        break;
    default:
        context->throwIllegalArgument("Invalid Result: length = 0");
        return;
    }
    if (!child) {
        context->throwIllegalArgument("out of bound");
        return;
    }
    newResultObject(context, child, result);
}

// The group word a node's start and end read: a group's own, a match's
// group 0; false for a list and a match without groups.
bool boundsOf(const ResultNode& node, uint64_t& word) {
    if (node.kind == kGroup) {
        word = node.group;
        return true;
    }
    if (node.kind == kMatch && !node.groups().empty()) {
        word = node.groups()[0];
        return true;
    }
    return false;
}

template <NodeReader nodeOf>
MRVM_NATIVE(patternResultStart) {
    uint64_t word;
    if (auto* node = nodeOf(context, receiver))
        result.setInt(boundsOf(*node, word) ? groupStart(word) : -1);
}

template <NodeReader nodeOf>
MRVM_NATIVE(patternResultEnd) {
    uint64_t word;
    if (auto* node = nodeOf(context, receiver))
        result.setInt(boundsOf(*node, word) ? groupEnd(word) : -1);
}

// A list's number of matches, a match's number of groups, 0 for a group.
template <NodeReader nodeOf>
MRVM_NATIVE(patternResultLength) {
    auto* node = nodeOf(context, receiver);
    if (!node)
        return;
    size_t length = node->kind == kMatchList ? node->matches.size() : node->kind == kMatch ? node->groups().size() : 0;
    result.setInt(static_cast<int32_t>(length));
}

template <NodeReader nodeOf>
MRVM_NATIVE(patternResultErrorCode) {
    if (auto* node = nodeOf(context, receiver))
        result.setInt(node->resultCode);
}

MRVM_NATIVE(patternResultFinalize) {
    ResultNode* node;
    if (takePeer(context, receiver, node))
        releaseNode(node);
}

// ---------------------------------------------------------------------------
// Registration

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Pattern
constexpr const char* kPatternFields[] = {"internalhandle"};
constexpr NativeMethodSpec kPatternEntries[] = {
    {"Pattern.Pattern(/String)", patternPattern, 0},  // I0
    {"Pattern.Pattern(/String,/int)", patternPatternWithOptions, 0},  // I1
    {"Pattern.Compile(/String)", patternCompile, kStatic},  // S0
    {"Pattern.Compile(/String,/int)", patternCompileWithOptions, kStatic},  // S1
    {"Pattern.matchAll", patternMatchAll, 0},  // I2
    {"Pattern.match", patternMatch, 0},  // I3
    {"Pattern.test", patternTest, kStatic},  // S2
    {"Pattern.finalize", patternFinalize, kFinalizer},  // I4
};
constexpr NativeConstantSpec kPatternConstants[] = {
    intConstant("CASELESS", 1),
    intConstant("MULTILINE", 2),
    intConstant("DOTALL", 4),
    intConstant("EXTENDED", 8),
    intConstant("ANCHORED", 16),
    intConstant("DOLLAR_ENDONLY", 32),
    intConstant("EXTRA", 64),
    intConstant("NOTBOL", 128),
    intConstant("NOTEOL", 256),
    intConstant("UNGREEDY", 512),
    intConstant("NOTEMPTY", 1024),
    intConstant("UTF8", 2048),
    intConstant("UTF16", 2048),
    intConstant("UTF32", 2048),
    intConstant("NO_AUTO_CAPTURE", 4096),
    intConstant("NO_UTF8_CHECK", 8192),
    intConstant("NO_UTF16_CHECK", 8192),
    intConstant("NO_UTF32_CHECK", 8192),
    intConstant("AUTO_CALLOUT", 16384),
    intConstant("PARTIAL_SOFT", 32768),
    intConstant("PARTIAL", 32768),
    intConstant("NEVER_UTF", 65536),
    intConstant("DFA_SHORTEST", 65536),
    intConstant("NO_AUTO_POSSESS", 131072),
    intConstant("DFA_RESTART", 131072),
    intConstant("FIRSTLINE", 262144),
    intConstant("DUPNAMES", 524288),
    intConstant("NEWLINE_CR", 1048576),
    intConstant("NEWLINE_LF", 2097152),
    intConstant("NEWLINE_CRLF", 3145728),
    intConstant("NEWLINE_ANY", 4194304),
    intConstant("NEWLINE_ANYCRLF", 5242880),
    intConstant("BSR_ANYCRLF", 8388608),
    intConstant("BSR_UNICODE", 16777216),
    intConstant("JAVASCRIPT_COMPAT", 33554432),
    intConstant("NO_START_OPTIMIZE", 67108864),
    intConstant("NO_START_OPTIMISE", 67108864),
    intConstant("PARTIAL_HARD", 134217728),
    intConstant("NOTEMPTY_ATSTART", 268435456),
    intConstant("UCP", 536870912),
};

// /Pattern/Result
constexpr const char* kPatternResultFields[] = {"internalhandle"};
constexpr NativeMethodSpec kPatternResultEntries[] = {
    {"Pattern.Result.Result", patternResultResult, 0},  // I0
    {"Pattern.Result.get", patternResultGet<checkedNode>, 0},  // I1
    {"Pattern.Result.start", patternResultStart<checkedNode>, 0},  // I2
    {"Pattern.Result.end", patternResultEnd<checkedNode>, 0},  // I3
    {"Pattern.Result.length", patternResultLength<checkedNode>, 0},  // I4
    {"Pattern.Result.errorCode", patternResultErrorCode<checkedNode>, 0},  // I5
    {"Pattern.Result.finalize", patternResultFinalize, kFinalizer},  // I6
};

// Quillon's /Pattern/Result: an empty peer is "result is nilptr".
constexpr NativeMethodSpec kPatternResultEntriesQuillon[] = {
    {"Pattern.Result.Result", patternResultResult, 0},  // I0
    {"Pattern.Result.get", patternResultGet<checkedNodeQuillon>, 0},  // I1
    {"Pattern.Result.start", patternResultStart<checkedNodeQuillon>, 0},  // I2
    {"Pattern.Result.end", patternResultEnd<checkedNodeQuillon>, 0},  // I3
    {"Pattern.Result.length", patternResultLength<checkedNodeQuillon>, 0},  // I4
    {"Pattern.Result.errorCode", patternResultErrorCode<checkedNodeQuillon>, 0},  // I5
    {"Pattern.Result.finalize", patternResultFinalize, kFinalizer},  // I6
};

} // namespace

constinit const NativeClassEntries patternNatives = {
    .path = "/Pattern",
    .fields = kPatternFields,
    .entries = kPatternEntries,
    .constants = kPatternConstants,
    .peerType = &peerTypeOf<PatternData>,
};

constinit const NativeClassEntries patternResultNatives = {
    .path = "/Pattern/Result",
    .fields = kPatternResultFields,
    .entries = kPatternResultEntries,
    .peerType = &peerTypeOf<ResultNode>,
};

constinit const NativeClassEntries patternResultNativesQuillon = {
    .path = "/Pattern/Result",
    .fields = kPatternResultFields,
    .entries = kPatternResultEntriesQuillon,
    .peerType = &peerTypeOf<ResultNode>,
};

} // namespace mrvm
