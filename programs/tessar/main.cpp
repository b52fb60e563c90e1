// Program entry of Tessar.
//
// The image loader and the interpreter are not part of this build yet: the
// entry exercises the runtime core (pool, strings, ordered map) on its
// arguments and reports what it did.
#include <clocale>
#include <cstdio>

#include "platform/system.h"
#include "runtime/core/block_pool.h"
#include "runtime/core/string_map.h"

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");

    mrvm::PoolHolder pool{};
    mrvm::StringMap arguments;
    arguments.init();
    for (int i = 1; i < argc; i++) {
        mrvm::ByteString index;
        index.initFormatted("%d", i);
        arguments.insert(mrvm::ByteString::borrow(argv[i], std::char_traits<char>::length(argv[i])),
                         index);
        index.destroy();
        pool.allocate(64);
    }

    std::printf("mrvm core: %llu distinct argument(s), %llu pool block(s)\n",
                static_cast<unsigned long long>(arguments.nodeCount),
                static_cast<unsigned long long>(pool.pool ? pool.pool->liveCount : 0));
    for (auto* node = arguments.first(); node; node = mrvm::StringMap::next(node))
        std::printf("  %.*s (argument %s)\n", static_cast<int>(node->key.length), node->key.data,
                    node->value.data);

    arguments.clear();
    pool.destroy();
    mrvm::platform::exitProcess(0);
}
