// Byte-level helpers the image tests share: little-endian puts and gets, and
// the compressed form of a module memory.
#pragma once

#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/loader/image_reader.h"

namespace mrvm::image_test {

using Bytes = std::vector<uint8_t>;

template <class T>
void put(Bytes& bytes, size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

template <class T>
T get(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The compressed file of a module memory: the header with the compressed
// flag, an icon block of `iconLength` bytes, then the LZMA "alone" body with
// its real size declared, cut short by `cut` bytes.
inline Bytes compressImage(const Bytes& memory, size_t iconLength, size_t cut = 0) {
    Bytes file(memory.begin(), memory.begin() + 136);
    put<uint64_t>(file, 0x1C, get<uint64_t>(file.data() + 0x1C) | kImageCompressed);
    put<uint64_t>(file, 0x48, iconLength);
    file.insert(file.end(), iconLength, 0xEE);
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 1);
    lzma_stream stream = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_alone_encoder(&stream, &options), LZMA_OK);
    Bytes body(memory.size() + 1024);
    stream.next_in = memory.data() + 136;
    stream.avail_in = memory.size() - 136;
    stream.next_out = body.data();
    stream.avail_out = body.size();
    EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
    body.resize(body.size() - stream.avail_out - cut);
    lzma_end(&stream);
    // An "alone" stream from the encoder declares an unknown size; give the real one.
    put<uint64_t>(body, 5, memory.size() - 136);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

} // namespace mrvm::image_test
