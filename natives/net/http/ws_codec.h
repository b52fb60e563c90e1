// WebSocket frames (RFC 6455) without I/O: the decoder takes received bytes
// and hands back whole messages and control frames, the encoder builds the
// server's unmasked frames, and the upgrade helpers check a handshake and
// compute its accept value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mrvm {

enum class WsOpcode : uint8_t { continuation = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

// Close codes the server sends.
inline constexpr uint16_t kWsCloseNormal = 1000;
inline constexpr uint16_t kWsCloseGoingAway = 1001;
inline constexpr uint16_t kWsCloseProtocolError = 1002;
inline constexpr uint16_t kWsCloseInvalidData = 1007;
inline constexpr uint16_t kWsCloseTooBig = 1009;

// Largest frame payload and largest reassembled message.
inline constexpr uint64_t kWsMaxMessage = 16u << 20;

// One thing the peer said: a whole text or binary message, or a control
// frame. For close, `code` is the status code (0 when the frame carried
// none) and `payload` the reason text.
struct WsEvent {
    WsOpcode kind;
    std::string payload;
    uint16_t code = 0;
};

// Decoder for the frames a client sends. Bytes may arrive split anywhere;
// an incomplete frame waits for more. A breach of the protocol stops the
// decoder for good: the caller answers with a close frame of failureCode()
// and drops the connection. After a close frame further bytes are ignored.
class WsDecoder {
public:
    // Decodes `bytes`, appending each completed event to `events`. Returns
    // false once the peer broke the protocol (also on every later call).
    bool feed(std::string_view bytes, std::vector<WsEvent>& events);

    // The close code for the breach; 0 while there is none.
    uint16_t failureCode() const { return failure_; }
    // True once a close frame arrived.
    bool closed() const { return closed_; }

private:
    bool fail(uint16_t code);
    bool takeHeader();
    bool finishFrame(std::vector<WsEvent>& events);

    std::string pending_;    // received bytes not yet part of a decoded frame
    // The frame being read, valid while haveHeader_.
    bool haveHeader_ = false;
    bool fin_ = false;
    WsOpcode opcode_ = WsOpcode::continuation;
    uint64_t length_ = 0;
    uint8_t mask_[4] = {};
    size_t headerSize_ = 0;
    // The fragmented message in progress, valid while inMessage_.
    bool inMessage_ = false;
    WsOpcode messageKind_ = WsOpcode::text;
    std::string message_;
    // UTF-8 state carried across the fragments of a text message: the
    // continuation bytes still owed and the range the next one must lie in.
    uint8_t utf8Need_ = 0, utf8Low_ = 0x80, utf8High_ = 0xBF;
    uint16_t failure_ = 0;
    bool closed_ = false;
};

// Checks `bytes` as UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF, no sequence cut short at the end.
bool wsValidUtf8(std::string_view bytes);

// One unfragmented, unmasked frame as the server sends it.
std::string wsEncodeFrame(WsOpcode opcode, std::string_view payload);
// A close frame carrying `code` and `reason`.
std::string wsEncodeClose(uint16_t code, std::string_view reason = {});

// The handshake headers the upgrade test reads; a missing header is empty.
struct WsUpgradeRequest {
    std::string_view httpVersion;   // e.g. "HTTP/1.1"
    std::string_view connection;    // "Connection"
    std::string_view upgrade;       // "Upgrade"
    std::string_view version;       // "Sec-WebSocket-Version"
};

// True when the request asks for a WebSocket upgrade we serve: HTTP/1.1 or
// later, "Connection" listing the token "upgrade" and "Upgrade" listing
// "websocket" (case-blind, comma lists), version exactly "13".
bool wsIsUpgradeRequest(const WsUpgradeRequest& request);
// The "Sec-WebSocket-Accept" value for a "Sec-WebSocket-Key":
// Base64(SHA-1(key + the protocol's GUID)).
std::string wsAcceptValue(std::string_view key);

}  // namespace mrvm
