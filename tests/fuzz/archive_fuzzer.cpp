// The ZIP record readers and the gzip reader over arbitrary bytes: every
// "PK" in the input is read as the record its signature names, records that
// read are written back, and the whole input is inflated as gzip.
#include <cstddef>
#include <cstdint>

#include "natives/data/archive/gzip_stream.h"
#include "natives/data/archive/zip_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace mrvm;
    rostl::roByteStream input(data, size);
    for (size_t at = 0; at + 4 <= size; at++) {
        if (data[at] != 'P' || data[at + 1] != 'K')
            continue;
        const uint32_t signature = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                                   uint32_t(data[at + 3]) << 24;
        input.seek(rostl::kSeekBegin, int64_t(at + 4));
        ZipRecord record;
        if (readZipRecord(record, &input, signature) == kZipOk) {
            rostl::roByteStream output;
            rostl::roZStream counted(&output);
            writeZipRecord(record, &counted);
        }
    }
    rostl::roByteStream source(data, size);
    GzipReader reader;
    reader.init(&source);
    for (;;) {
        const uint8_t* pending;
        int32_t n = reader.read(&pending);
        if (n <= 0)
            break;
        reader.take(n);
    }
    return 0;
}
