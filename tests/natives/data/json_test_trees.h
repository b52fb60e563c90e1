// Helpers the JSON tests share: building items by hand, random trees, a deep
// structural comparison, and a fixture that checks no JSON block is left.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "natives/data/json/json_items.h"
#include "natives/data/json/json_text.h"

namespace mrvm::jsontest {

// Every test ends with jsonBytesInUse where it began.
class JsonTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so the count is taken afresh; blocks held from
    // before the test do not fail it.
    void SetUp() override { baseline_ = jsonBytesInUse.load(); }
    // Runs also after an ASSERT has left the test body early, so a failed test that skipped its
    // jsonRelease calls reports leftover blocks too.
    void TearDown() override { EXPECT_EQ(jsonBytesInUse.load(), baseline_) << "JSON blocks left"; }

private:
    int64_t baseline_ = 0;
};

inline JsonEntry* makeNumber(double d, int64_t i) {
    JsonEntry* entry = jsonNewEntry();
    entry->item->type = kJsonNumber;
    entry->item->valueDouble = d;
    entry->item->valueInt = i;
    return entry;
}
// The cast cuts towards zero, so -2.5 gets the integer -2. Pass only values within the range of
// int64_t, since the cast is undefined beyond it.
inline JsonEntry* makeNumber(double d) { return makeNumber(d, static_cast<int64_t>(d)); }
inline JsonEntry* makeKind(JsonKind kind) {
    JsonEntry* entry = jsonNewEntry();
    entry->item->type = kind;
    return entry;
}

// Takes a printed block and gives its text; null becomes "<null>".
inline std::string taken(char* printed) {
    // A failed print is null, from which no std::string may be built. The marker cannot be
    // mistaken for printed JSON, where a string carries quotes.
    if (!printed)
        return "<null>";
    std::string text = printed;
    jsonFreeBlock(printed);
    return text;
}
inline std::string compact(JsonEntry* root) { return taken(jsonPrintCompact(root)); }
inline std::string formatted(JsonEntry* root) { return taken(jsonPrintFormatted(root)); }

// Random documents: nested arrays and objects with strings of every kind of
// byte a text may hold (control bytes, quotes, backslashes, multi-byte UTF-8)
// and numbers that print without loss.
class TreeMaker {
public:
    explicit TreeMaker(uint32_t seed) : rng_(seed) {}

    // From depth 5 on the choice is 0 to 5, leaves only, which ends the recursion. Before that it
    // is 0 to 8: 6 and 7 give an array, 8 an object. pick(6) may be 0, so empty containers occur
    // too.
    JsonEntry* make(int depth = 0) {
        int choice = pick(depth < 5 ? 9 : 6);
        switch (choice) {
        case 0: return makeKind(kJsonNull);
        case 1: return makeKind(pick(2) ? kJsonTrue : kJsonFalse);
        case 2: return makeInteger();
        case 3: return makeFraction();
        case 4:
        case 5: return jsonNewString(text().c_str());
        case 6:
        case 7: {
            JsonEntry* array = makeKind(kJsonArray);
            for (int n = pick(6); n > 0; --n)
                jsonAppend(array->item, make(depth + 1));
            return array;
        }
        default: {
            JsonEntry* object = makeKind(kJsonObject);
            // Distinct names: other readers keep one member of a name.
            for (int n = pick(6); n > 0; --n)
                jsonAddToObject(object, (std::to_string(n) + text()).c_str(), make(depth + 1));
            return object;
        }
        }
    }

    std::string text() {
        std::string out;
        for (int n = pick(12); n > 0; --n) {
            switch (pick(6)) {
            // Gives bytes 0x01 to 0x1F; a zero byte would cut short the C string passed on to the
            // JSON functions.
            case 0: out += static_cast<char>(1 + pick(0x1F)); break;
            case 1: out += "\"\\/"[pick(3)]; break;
            case 2: appendUtf8(out, 0x80 + static_cast<uint32_t>(pick(0x780))); break;
            case 3: appendUtf8(out, 0x800 + static_cast<uint32_t>(pick(0xD000))); break;
            case 4: appendUtf8(out, 0x10000 + static_cast<uint32_t>(pick(0xFFFFF))); break;
            default: out += static_cast<char>(0x20 + pick(0x60)); break;
            }
        }
        return out;
    }

private:
    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
    JsonEntry* makeInteger() {
        // The modulus runs from 2 to 2^53 and rng_ yields 32 bits, so the magnitude stays below
        // 2^32 and the double holds it exactly.
        int64_t magnitude = static_cast<int64_t>(rng_() % (1ull << (pick(53) + 1)));
        int64_t value = pick(2) ? -magnitude : magnitude;
        return makeNumber(static_cast<double>(value), value);
    }
    JsonEntry* makeFraction() {
        // Gives multiples of 1/8 from -124999.875 to 125000, exact in binary and with at most
        // three decimals.
        double value = static_cast<double>(static_cast<int64_t>(rng_() % 2000000) - 1000000) / 8.0 + 0.125;
        return makeNumber(value);
    }
    static void appendUtf8(std::string& out, uint32_t code) {
        if (code >= 0xD800 && code <= 0xDFFF)
            code = 0xE000;
        // The branches write the lead and middle bytes; the last six bits follow once for all
        // lengths. U+00E9 becomes C3, then A9. There is no one-byte form, so codes start at 0x80.
        if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (code & 0x3F));
    }

    std::mt19937 rng_;
};

// Structural equality: kinds, keys, texts and children in order; numbers by
// value, within a relative `tolerance`.
inline bool sameTree(const JsonItem* a, const JsonItem* b, double tolerance, std::string& where) {
    auto differ = [&](const std::string& what) {
        where = what;
        return false;
    };
    if (jsonKind(a) != jsonKind(b))
        return differ("kind " + std::to_string(jsonKind(a)) + " vs " + std::to_string(jsonKind(b)));
    // The exact comparison runs only where a has a key and the case-blind one found no difference;
    // it relies on that one to refuse a key present on one side only.
    if (jsonStrCaseCmp(a->key, b->key) != 0 || (a->key && std::string(a->key) != b->key))
        return differ(std::string("key ") + (a->key ? a->key : "<none>"));
    switch (jsonKind(a)) {
    case kJsonNumber: {
        double x = a->valueDouble;
        double y = b->valueDouble;
        // Below 1 the tolerance is absolute, above it relative: with 1e-6, a value of 1000 may
        // differ by 0.001 and a value of 0.5 by 0.000001.
        if (std::fabs(x - y) > tolerance * std::fmax(1.0, std::fabs(x)))
            return differ("number " + std::to_string(x) + " vs " + std::to_string(y));
        return true;
    }
    case kJsonString:
        if (std::string(a->valueString) != b->valueString)
            return differ(std::string("string ") + a->valueString + " vs " + b->valueString);
        return true;
    case kJsonArray:
    case kJsonObject: {
        const JsonEntry* x = a->child;
        const JsonEntry* y = b->child;
        for (; x && y; x = x->next, y = y->next)
            if (!sameTree(x->item, y->item, tolerance, where))
                return false;
        if (x || y)
            return differ("child count");
        return true;
    }
    default:
        return true;
    }
}

}  // namespace mrvm::jsontest
