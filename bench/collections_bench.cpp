// The floor of the collection benchmarks: the same work as
// collections_{map,list,vector}.masm done with std::map, std::list and
// std::vector, printing the same sums. bench/collections-run times it as a
// whole process, like the mrvm, Lua and CPython programs.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <vector>

namespace {

// 10^6 int keys (key = i * 1009 mod 10^6) inserted, then each looked up.
int64_t mapWork() {
    std::map<int32_t, int32_t> map;
    for (int32_t i = 0; i < 1000000; i++) {
        int32_t key = static_cast<int32_t>(int64_t{i} * 1009 % 1000000);
        map[key] = key;
    }
    int64_t sum = 0;
    for (int32_t i = 0; i < 1000000; i++)
        sum += map.find(i)->second;
    return sum;
}

// 10^7 ints appended, then walked and summed.
template <class Sequence>
int64_t sequenceWork() {
    Sequence sequence;
    for (int32_t i = 0; i < 10000000; i++)
        sequence.push_back(i);
    int64_t sum = 0;
    for (int32_t v : sequence)
        sum += v;
    return sum;
}

} // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    int64_t sum;
    if (std::strcmp(mode, "map") == 0)
        sum = mapWork();
    else if (std::strcmp(mode, "list") == 0)
        sum = sequenceWork<std::list<int32_t>>();
    else if (std::strcmp(mode, "vector") == 0)
        sum = sequenceWork<std::vector<int32_t>>();
    else if (std::strcmp(mode, "empty") == 0)
        return 0;
    else {
        std::fprintf(stderr, "usage: %s map|list|vector|empty\n", argv[0]);
        return 2;
    }
    std::printf("%lld\n", static_cast<long long>(sum));
    return 0;
}
