// libFuzzer target over the WebSocket frame decoder. The input is decoded
// whole and again cut into pieces whose sizes come from its first byte; both
// must give the same events and the same failure. Every text message and
// close reason is valid UTF-8, every close code one a peer may send, no
// message passes the cap, and a failure is one of the three close codes the
// decoder answers with. A wrong answer traps.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "natives/net/http/ws_codec.h"

namespace {

using namespace mrvm;

void check(bool holds) {
    if (!holds)
        __builtin_trap();
}

bool sameEvents(const std::vector<WsEvent>& a, const std::vector<WsEvent>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].payload != b[i].payload || a[i].code != b[i].code)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t step = size_t(data[0]) + 1;
    // A heap copy of exactly the input's size, so a read past the end shows.
    auto copy = std::make_unique<char[]>(size - 1);
    std::memcpy(copy.get(), data + 1, size - 1);
    const std::string_view input(copy.get(), size - 1);

    WsDecoder whole;
    std::vector<WsEvent> wholeEvents;
    const bool wholeOk = whole.feed(input, wholeEvents);
    check(wholeOk == (whole.failureCode() == 0));

    WsDecoder pieces;
    std::vector<WsEvent> pieceEvents;
    bool piecesOk = true;
    for (size_t from = 0; from < input.size(); from += step)
        piecesOk = pieces.feed(input.substr(from, step), pieceEvents) && piecesOk;
    check(piecesOk == wholeOk && pieces.failureCode() == whole.failureCode());
    check(sameEvents(wholeEvents, pieceEvents));

    const uint16_t failure = whole.failureCode();
    check(failure == 0 || failure == kWsCloseProtocolError || failure == kWsCloseInvalidData ||
          failure == kWsCloseTooBig);
    for (const WsEvent& event : wholeEvents) {
        check(event.payload.size() <= kWsMaxMessage);
        if (event.kind == WsOpcode::text || event.kind == WsOpcode::close)
            check(wsValidUtf8(event.payload));
        if (event.kind == WsOpcode::ping || event.kind == WsOpcode::pong || event.kind == WsOpcode::close)
            check(event.payload.size() <= 125);
        if (event.kind == WsOpcode::close)
            check(event.code == 0 || (event.code >= 1000 && event.code < 5000));
        check(event.kind != WsOpcode::continuation);
    }
    // A close frame ends the stream: it is the last event.
    for (size_t i = 0; i + 1 < wholeEvents.size(); ++i)
        check(wholeEvents[i].kind != WsOpcode::close);
    return 0;
}
