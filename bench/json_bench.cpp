// Times the JSON parser and the compact printer on a 20 MB document it writes
// for the Python and Lua sides (bench/json_bench.py, bench/json_bench.lua) to
// time the same work.
//
// Usage: mrvm_json_bench DIR RUNS
// Writes DIR/doc.json (one compact document of about 20 MB), then prints one
// line per task:
//   task  median-seconds  checksum
// The checksum of both tasks is the number of values in the parsed tree.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "natives/data/json/json_items.h"
#include "natives/data/json/json_text.h"

namespace {

using namespace mrvm;

constexpr size_t kDocumentBytes = 20u << 20;

using bench::Random;

JsonEntry* number(double value) {
    JsonEntry* entry = jsonNewEntry();
    entry->item->type = kJsonNumber;
    entry->item->valueDouble = value;
    entry->item->valueInt = static_cast<int64_t>(value);
    return entry;
}

JsonEntry* container(JsonKind kind) {
    JsonEntry* entry = jsonNewEntry();
    entry->item->type = kind;
    return entry;
}

std::string word(Random& random, int letters) {
    std::string text;
    for (int i = 0; i < letters; ++i)
        text += static_cast<char>('a' + random.next() % 26);
    return text;
}

// One user record: numbers (integers and eighths), texts with escapes and
// UTF-8, flags, a nested object and arrays.
JsonEntry* record(Random& random, int id) {
    JsonEntry* object = container(kJsonObject);
    jsonAddToObject(object, "id", number(id));
    jsonAddToObject(object, "name", jsonNewString((word(random, 6) + " " + word(random, 9)).c_str()));
    jsonAddToObject(object, "email", jsonNewString((word(random, 8) + "@" + word(random, 5) + ".org").c_str()));
    JsonEntry* active = container(random.next() % 2 ? kJsonTrue : kJsonFalse);
    jsonAddToObject(object, "active", active);
    jsonAddToObject(object, "score", number(static_cast<double>(random.next() % 800000) / 8.0));
    jsonAddToObject(object, "balance", number(-static_cast<double>(random.next() % 100000000) / 100.0));
    JsonEntry* tags = container(kJsonArray);
    for (int n = 1 + static_cast<int>(random.next() % 5); n > 0; --n)
        jsonAppend(tags->item, jsonNewString(word(random, 4 + static_cast<int>(random.next() % 6)).c_str()));
    jsonAddToObject(object, "tags", tags);
    JsonEntry* address = container(kJsonObject);
    jsonAddToObject(address, "street", jsonNewString((std::to_string(random.next() % 999) + " " + word(random, 7) + " Street").c_str()));
    jsonAddToObject(address, "city", jsonNewString("S\xC3\xA3o Paulo"));
    jsonAddToObject(address, "zip", jsonNewString(std::to_string(10000 + random.next() % 89999).c_str()));
    jsonAddToObject(address, "geo", container(kJsonNull));
    jsonAddToObject(object, "address", address);
    JsonEntry* history = container(kJsonArray);
    for (int n = static_cast<int>(random.next() % 12); n > 0; --n)
        jsonAppend(history->item, number(static_cast<double>(random.next() % 1000000)));
    jsonAddToObject(object, "history", history);
    jsonAddToObject(object, "note", jsonNewString("said \"hi\"\\ then\tleft\n"));
    return object;
}

int64_t countValues(const JsonEntry* root) {
    int64_t count = 0;
    std::vector<const JsonEntry*> pending{root};
    while (!pending.empty()) {
        const JsonEntry* entry = pending.back();
        pending.pop_back();
        ++count;
        for (const JsonEntry* child = entry->item->child; child; child = child->next)
            pending.push_back(child);
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const auto [folder, runs] = bench::dirAndRuns(argc, argv);

    Random random;
    JsonEntry* document = container(kJsonArray);
    std::string text;
    {
        // Records are added until the printed document reaches its size.
        size_t printed = 0;
        int id = 0;
        JsonEntry* last = nullptr;
        while (printed < kDocumentBytes) {
            for (int i = 0; i < 1000; ++i, ++id) {
                // Linked here: appending walks the whole chain each time.
                JsonEntry* next = record(random, id);
                if (last) {
                    last->next = next;
                    next->prev = last;
                } else {
                    document->item->child = next;
                }
                last = next;
            }
            printed += 1000 * 340;
        }
        char* compact = jsonPrintCompact(document);
        text = compact;
        jsonFreeBlock(compact);
        jsonRelease(document);
    }
    FILE* file = std::fopen((folder + "/doc.json").c_str(), "wb");
    if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
        std::perror("doc.json");
        return 1;
    }
    std::fclose(file);

    JsonEntry* parsed = nullptr;
    // Freeing the tree is left out of the time, as on the other sides.
    double parseSeconds = bench::median(
        runs, [&] { parsed = jsonParseText(text.c_str()); },
        [&] {
            jsonRelease(parsed);
            parsed = nullptr;
        });
    if (!parsed) {
        std::fprintf(stderr, "the document does not parse\n");
        return 1;
    }
    size_t printedBytes = 0;
    double printSeconds = bench::median(runs, [&] {
        char* compact = jsonPrintCompact(parsed);
        printedBytes = std::strlen(compact);
        jsonFreeBlock(compact);
    }, [] {});
    int64_t values = countValues(parsed);
    jsonRelease(parsed);
    bench::printResult("parse", parseSeconds, std::to_string(values));
    bench::printResult("print", printSeconds, std::to_string(values));
    std::fprintf(stderr, "document: %zu bytes, printed again: %zu bytes\n", text.size(), printedBytes);
    return 0;
}
