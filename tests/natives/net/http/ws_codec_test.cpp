// The WebSocket codec: the framing examples of the protocol's text, each
// rule a client frame can break and the close code it earns, input split at
// every byte, the server's encoder and the upgrade handshake helpers.
#include "natives/net/http/ws_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mrvm {
namespace {

// Takes ints so that values above 0x7F need no cast at the call, and keeps zero bytes, which a C
// string literal would end at.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list)
        out += static_cast<char>(b);
    return out;
}

// A client frame: `first` is the FIN/RSV/opcode byte; the payload is masked
// with a fixed key unless `masked` is false.
std::string clientFrame(int first, std::string_view payload, bool masked = true) {
    static constexpr uint8_t kKey[4] = {0x37, 0xfa, 0x21, 0x3d};
    std::string out(1, static_cast<char>(first));
    // The mask flag is the top bit of the length byte, so it is combined with whichever length
    // form follows.
    const uint8_t maskBit = masked ? 0x80 : 0;
    const uint64_t size = payload.size();
    // Picks the shortest of three forms: up to 125 in the byte itself, then 126 and two bytes,
    // then 127 and eight, high byte first. A masked payload of 300 bytes gives FE 01 2C.
    if (size <= 125) {
        out += static_cast<char>(maskBit | size);
    } else if (size <= 0xFFFF) {
        out += static_cast<char>(maskBit | 126);
        out += static_cast<char>(size >> 8);
        out += static_cast<char>(size & 0xFF);
    } else {
        out += static_cast<char>(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((size >> shift) & 0xFF);
    }
    // An unmasked frame carries no key at all, so the payload follows the length directly.
    if (!masked)
        return out.append(payload);
    out.append(reinterpret_cast<const char*>(kKey), 4);
    // The key repeats every four bytes: 'H' (0x48) at index 0 becomes 0x48 ^ 0x37 = 0x7F.
    for (size_t i = 0; i < payload.size(); ++i)
        out += static_cast<char>(uint8_t(payload[i]) ^ kKey[i & 3]);
    return out;
}

// The code goes first, high byte first: 1000 becomes 03 E8. A close without a code needs an empty
// payload instead, since this one is at least two bytes.
std::string closePayload(uint16_t code, std::string_view reason = {}) {
    return bytes({code >> 8, code & 0xFF}) + std::string(reason);
}

// What a decoder made of a whole input: its events in a readable form and
// the failure code (0 for none).
struct Outcome {
    std::vector<std::string> events;
    uint16_t failure = 0;
    // Lets whole outcomes be compared, so a split that changes either the events or the failure
    // code is caught.
    bool operator==(const Outcome&) const = default;
};

// Binary payloads are reduced to their size, so a test that cares about their bytes must look at
// the event itself. A kind with no case shows as "?" and fails the comparison.
std::string describe(const WsEvent& event) {
    switch (event.kind) {
    case WsOpcode::text: return "text:" + event.payload;
    case WsOpcode::binary: return "binary:" + std::to_string(event.payload.size());
    case WsOpcode::ping: return "ping:" + event.payload;
    case WsOpcode::pong: return "pong:" + event.payload;
    case WsOpcode::close: return "close:" + std::to_string(event.code) + ":" + event.payload;
    default: return "?";
    }
}

// `cuts` are positions in the whole input, in ascending order, not piece lengths: cuts {2, 5} of 9
// bytes feed 2, 3 and 4 bytes. The rest after the last cut is fed at the end, so no cuts means one
// piece.
Outcome decodeInPieces(std::string_view input, const std::vector<size_t>& cuts) {
    WsDecoder decoder;
    std::vector<WsEvent> events;
    size_t from = 0;
    bool ok = true;
    for (size_t cut : cuts) {
        // feed stands before `&& ok` so that it runs for every piece, even after a failure; the
        // other way round would skip the later pieces. Once false, `ok` stays false.
        ok = decoder.feed(input.substr(from, cut - from), events) && ok;
        from = cut;
    }
    ok = decoder.feed(input.substr(from), events) && ok;
    Outcome outcome;
    for (const WsEvent& event : events)
        outcome.events.push_back(describe(event));
    outcome.failure = decoder.failureCode();
    // Ties the two ways of reporting together: feed refused some piece exactly when a failure code
    // is set.
    EXPECT_EQ(ok, outcome.failure == 0);
    return outcome;
}

Outcome decode(std::string_view input) { return decodeInPieces(input, {}); }

// Decodes `input` whole, then cut once at every position and byte by byte;
// every way must give the same outcome.
Outcome decodeEverySplit(std::string_view input) {
    const Outcome whole = decode(input);
    // An input of n bytes is decoded n + 1 times in all, so the work grows with the square of its
    // size; megabyte payloads belong in tests that feed a decoder directly.
    for (size_t cut = 1; cut < input.size(); ++cut)
        EXPECT_EQ(decodeInPieces(input, {cut}), whole) << "cut at " << cut;
    std::vector<size_t> everyByte;
    for (size_t cut = 1; cut < input.size(); ++cut)
        everyByte.push_back(cut);
    EXPECT_EQ(decodeInPieces(input, everyByte), whole) << "byte by byte";
    return whole;
}

TEST(WsCodec, ProtocolFramingExamples) {
    // A single-frame masked text message, as sent by a client.
    EXPECT_EQ(decode(bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58})).events,
              std::vector<std::string>{"text:Hello"});
    // A masked pong carrying "Hello".
    EXPECT_EQ(decode(bytes({0x8a, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58})).events,
              std::vector<std::string>{"pong:Hello"});
    // The fragmented "Hel" + "lo", masked as a client must.
    EXPECT_EQ(decodeEverySplit(clientFrame(0x01, "Hel") + clientFrame(0x80, "lo")).events,
              std::vector<std::string>{"text:Hello"});

    // The server's side: unmasked frames and the three length forms.
    EXPECT_EQ(wsEncodeFrame(WsOpcode::text, "Hello"), bytes({0x81, 0x05, 'H', 'e', 'l', 'l', 'o'}));
    // 0x89 is a final ping; only the opcode differs from the text frame above.
    EXPECT_EQ(wsEncodeFrame(WsOpcode::ping, "Hello"), bytes({0x89, 0x05, 'H', 'e', 'l', 'l', 'o'}));
    // 256 is past 125, so the length moves to two bytes, 01 00, after the marker 0x7E (126).
    EXPECT_EQ(wsEncodeFrame(WsOpcode::binary, std::string(256, 'x')).substr(0, 4), bytes({0x82, 0x7E, 0x01, 0x00}));
    // 65536 is the first size that two bytes cannot hold, so the marker is 0x7F (127) and eight
    // length bytes follow.
    EXPECT_EQ(wsEncodeFrame(WsOpcode::binary, std::string(65536, 'x')).substr(0, 10),
              bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}));
    // Two leading bytes and eight of length make a 10-byte header: 65536 + 10.
    EXPECT_EQ(wsEncodeFrame(WsOpcode::binary, std::string(65536, 'x')).size(), 65546u);
    EXPECT_EQ(wsEncodeClose(kWsCloseNormal), bytes({0x88, 0x02, 0x03, 0xE8}));
}

TEST(WsCodec, MixedStreamDecodesTheSameAtEverySplit) {
    // The two bytes of é (C3 A9) fall in different fragments with a ping between them, so UTF-8
    // must be checked across the message, not per fragment. The ping is reported first because the
    // text is complete only at its last fragment. Bytes after the close give no event.
    const std::string stream = clientFrame(0x01, "caf\xC3") + clientFrame(0x89, "abc") +  // ping inside a message
                               clientFrame(0x00, "\xA9 ") + clientFrame(0x80, "au lait") +
                               clientFrame(0x82, std::string(300, 'b')) + clientFrame(0x81, "") +
                               clientFrame(0x88, closePayload(1000, "bye")) + "trailing bytes after close";
    EXPECT_EQ(decodeEverySplit(stream).events,
              (std::vector<std::string>{"ping:abc", "text:caf\xC3\xA9 au lait", "binary:300", "text:",
                                        "close:1000:bye"}));
}

TEST(WsCodec, EachBreachEarnsItsCloseCode) {
    const std::string hello = clientFrame(0x81, "hi");
    struct Case {
        const char* name;
        std::string input;
        uint16_t code;
        // Events that must have come out before the breach. A fragment of an unfinished message is
        // not one, so "text inside a message" expects none.
        std::vector<std::string> before;
    };
    // 0xFF is the mask flag with the eight-byte length form, and the 0x80 after it sets the top
    // bit of that length. The last four bytes are the key.
    std::string topBitLength = bytes({0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4});
    // The length 0x01000001 is 16777217, one byte over 16 MiB. No payload follows, so the size
    // alone must cause the refusal.
    std::string overCap = bytes({0x82, 0xFF, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x01, 1, 2, 3, 4});
    // Reserved bits 1 to 3 are 0x40, 0x20 and 0x10 added to 0x81, and 0x09 is a ping without its
    // final bit. The overlong close has 2 + 124 = 126 bytes. ED A0 80 would be U+D800 and F4 90 80
    // 80 U+110000. "Cut short at its end" can only be known at the final, empty fragment, because
    // E2 82 might still be completed until then.
    const std::vector<Case> cases = {
        {"unmasked frame", clientFrame(0x81, "hi", false), 1002, {}},
        {"unmasked after a good one", hello + clientFrame(0x81, "hi", false), 1002, {"text:hi"}},
        {"reserved bit 1", clientFrame(0xC1, "hi"), 1002, {}},
        {"reserved bit 2", clientFrame(0xA1, "hi"), 1002, {}},
        {"reserved bit 3", clientFrame(0x91, "hi"), 1002, {}},
        {"opcode 3", clientFrame(0x83, ""), 1002, {}},
        {"opcode 7", clientFrame(0x87, ""), 1002, {}},
        {"opcode 11", clientFrame(0x8B, ""), 1002, {}},
        {"opcode 15", clientFrame(0x8F, ""), 1002, {}},
        {"fragmented ping", clientFrame(0x09, "x"), 1002, {}},
        {"ping over 125 bytes", clientFrame(0x89, std::string(126, 'p')), 1002, {}},
        {"close over 125 bytes", clientFrame(0x88, closePayload(1000, std::string(124, 'r'))), 1002, {}},
        {"close with one byte", clientFrame(0x88, "\x03"), 1002, {}},
        {"close with a bad reason", clientFrame(0x88, closePayload(1000, "\xFF")), 1007, {}},
        {"continuation outside a message", clientFrame(0x80, "x"), 1002, {}},
        {"text inside a message", clientFrame(0x01, "a") + clientFrame(0x81, "b"), 1002, {}},
        {"binary inside a message", clientFrame(0x02, "a") + clientFrame(0x82, "b"), 1002, {}},
        {"length top bit set", topBitLength, 1002, {}},
        {"frame over 16 MiB", overCap, 1009, {}},
        {"invalid UTF-8 text", clientFrame(0x81, "ok\xC0\xAF"), 1007, {}},
        {"surrogate in text", clientFrame(0x81, "\xED\xA0\x80"), 1007, {}},
        {"code point past U+10FFFF", clientFrame(0x81, "\xF4\x90\x80\x80"), 1007, {}},
        {"text cut short at its end", clientFrame(0x01, "a\xE2\x82") + clientFrame(0x80, ""), 1007, {}},
        {"bad byte in a later fragment", clientFrame(0x01, "\xE2\x82") + clientFrame(0x80, "A"), 1007, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every breach is tried at each split, so neither its code nor the events before it may
        // depend on how the bytes arrive.
        const Outcome outcome = decodeEverySplit(c.input);
        EXPECT_EQ(outcome.failure, c.code);
        EXPECT_EQ(outcome.events, c.before);
    }
}

TEST(WsCodec, OversizeIsRefusedFromTheHeaderAlone) {
    // Neither the over-long frame nor a message whose fragments add up past
    // the cap needs its payload to arrive before the refusal.
    WsDecoder frame;
    std::vector<WsEvent> events;
    EXPECT_FALSE(frame.feed(bytes({0x82, 0xFF, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x01, 1, 2, 3, 4}), events));
    EXPECT_EQ(frame.failureCode(), kWsCloseTooBig);
    // A failure is final: even a well-formed frame is then refused and gives no event.
    EXPECT_FALSE(frame.feed(clientFrame(0x81, "late"), events));
    EXPECT_TRUE(events.empty());

    WsDecoder message;
    const std::string half(kWsMaxMessage / 2, 'x');
    // Two halves without a final bit fill the message exactly to the cap, which is still allowed.
    // This relies on kWsMaxMessage being even.
    EXPECT_TRUE(message.feed(clientFrame(0x02, half) + clientFrame(0x00, half), events));
    // The header of a final continuation announcing one byte, with its key but not the byte: cap +
    // 1 is refused already.
    EXPECT_FALSE(message.feed(bytes({0x80, 0x81, 1, 2, 3, 4}), events));
    EXPECT_EQ(message.failureCode(), kWsCloseTooBig);

    // Exactly the cap is fine.
    WsDecoder exact;
    EXPECT_TRUE(exact.feed(clientFrame(0x02, half) + clientFrame(0x80, half), events));
    // `events` is shared by all three decoders, so the count of one also shows that the refused
    // ones added nothing.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload.size(), kWsMaxMessage);
}

TEST(WsCodec, CloseCodesAPeerMaySend) {
    // Includes the edges of the accepted ranges, 1000, 3000 and 4999; their neighbours 999, 2999
    // and 5000 are in the refused list below.
    for (int code : {1000, 1001, 1002, 1003, 1007, 1010, 1014, 3000, 4000, 4999}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(decode(clientFrame(0x88, closePayload(uint16_t(code), "why"))).events,
                  std::vector<std::string>{"close:" + std::to_string(code) + ":why"});
    }
    for (int code : {0, 999, 1004, 1005, 1006, 1015, 2999, 5000, 65535}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(decode(clientFrame(0x88, closePayload(uint16_t(code)))).failure, kWsCloseProtocolError);
    }
    // A close without a code is valid and reported as code 0, whereas a code 0 actually sent is
    // refused above.
    EXPECT_EQ(decode(clientFrame(0x88, "")).events, std::vector<std::string>{"close:0:"});
}

TEST(WsCodec, Utf8Checker) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The valid rows pair the edges of each length: U+0080 and U+07FF, U+0800 and U+FFFF, U+10000
    // and U+10FFFF. The surrogate row has U+D7FF and U+E000, the nearest code points allowed on
    // either side.
    const std::vector<Case> cases = {
        {"", true},
        {"plain", true},
        {"\xC2\x80\xDF\xBF", true},
        {"\xE0\xA0\x80\xEF\xBF\xBF", true},
        {"\xED\x9F\xBF\xEE\x80\x80", true},  // either side of the surrogates
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true},
        {"\xC0\x80", false},          // overlong NUL
        {"\xC1\xBF", false},          // overlong
        {"\xE0\x9F\xBF", false},      // overlong three-byte
        {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte
        {"\xED\xBF\xBF", false},      // surrogate
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},  // stray continuation
        {"\xE2\x82", false},  // cut short
        {"\xE2\x28\xA1", false},
        {"\xFF", false},
    };
    // PrintToString is used because the text may hold bytes that are not valid UTF-8 and would
    // garble the message.
    for (const Case& c : cases)
        EXPECT_EQ(wsValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(WsCodec, UpgradeTest) {
    struct Case {
        WsUpgradeRequest request;
        bool upgrade;
    };
    // Each row gives the HTTP version, Connection, Upgrade and the WebSocket version. The two
    // headers are lists whose items match whole, in any case and with blanks around them, so "h2c
    // , websocket" passes but "upgraded" does not. The WebSocket version must be exactly "13",
    // with no blank trimmed. "HTTP/2" passes without a minor number, but "HTTP/1" does not.
    const std::vector<Case> cases = {
        {{"HTTP/1.1", "Upgrade", "websocket", "13"}, true},
        {{"HTTP/1.1", "keep-alive, UPGRADE", "WebSocket", "13"}, true},
        {{"HTTP/1.1", "keep-alive,upgrade ", "h2c , websocket", "13"}, true},
        {{"HTTP/2", "upgrade", "websocket", "13"}, true},
        {{"HTTP/1.2", "upgrade", "websocket", "13"}, true},
        {{"HTTP/1.0", "upgrade", "websocket", "13"}, false},
        {{"HTTP/1", "upgrade", "websocket", "13"}, false},
        {{"HTTP/1.1x", "upgrade", "websocket", "13"}, false},
        {{"HTTPS/1.1", "upgrade", "websocket", "13"}, false},
        {{"", "upgrade", "websocket", "13"}, false},
        {{"HTTP/1.1", "keep-alive", "websocket", "13"}, false},
        {{"HTTP/1.1", "upgraded", "websocket", "13"}, false},
        {{"HTTP/1.1", "", "websocket", "13"}, false},
        {{"HTTP/1.1", "upgrade", "websockets", "13"}, false},
        {{"HTTP/1.1", "upgrade", "", "13"}, false},
        {{"HTTP/1.1", "upgrade", "websocket", "8"}, false},
        {{"HTTP/1.1", "upgrade", "websocket", " 13"}, false},
        {{"HTTP/1.1", "upgrade", "websocket", ""}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wsIsUpgradeRequest(c.request), c.upgrade)
            << c.request.httpVersion << " | " << c.request.connection << " | " << c.request.upgrade << " | "
            << c.request.version;
}

TEST(WsCodec, AcceptValueOfTheSampleHandshake) {
    // The protocol hashes the key as the text received, without decoding it, together with a fixed
    // string. The answer is the base64 form of a 20-byte SHA-1 digest, hence 28 characters ending
    // in one "=".
    EXPECT_EQ(wsAcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

}  // namespace
}  // namespace mrvm
