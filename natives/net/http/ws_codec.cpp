/*
 * Turns a client's byte stream into WebSocket events and builds the frames and handshake value
 * sent back. feed collects bytes in pending_ and loops: takeHeader checks a frame's header, feed
 * unmasks the payload once it is whole, and finishFrame cuts the frame off and emits an event or
 * extends message_. A breach goes through fail, which records the close code and empties the
 * buffers, so later feed calls return false at once. The UTF-8 helpers keep their state in the
 * caller's variables, which lets text be checked fragment by fragment. The encoders and upgrade
 * functions hold no state and need no order.
 */
#include "natives/net/http/ws_codec.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cctype>

namespace mrvm {

namespace {

bool isControl(WsOpcode opcode) { return static_cast<uint8_t>(opcode) >= 8; }

// Opcodes 3 to 7 and 11 to 15 are refused before the cast to WsOpcode, so finishFrame's default
// branch meets only text, binary and continuation frames.
bool knownOpcode(uint8_t opcode) { return opcode <= 2 || (opcode >= 8 && opcode <= 10); }

// Close codes a peer may send: the defined ones and the registered and
// private ranges.
bool validCloseCode(uint16_t code) {
    // The gaps matter: 1005, 1006 and 1015 are reserved for local reporting and must not appear in
    // a frame.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// One step of the UTF-8 check: `need` continuation bytes are owed, the next
// must lie in [low, high]. Returns false on a byte that cannot come here.
bool utf8Step(uint8_t byte, uint8_t& need, uint8_t& low, uint8_t& high) {
    if (need > 0) {
        if (byte < low || byte > high)
            return false;
        // A narrowed range holds for the first continuation byte only, so it widens again here.
        // For the bytes E2 82 AC, need runs 2, 1, 0.
        low = 0x80, high = 0xBF;
        --need;
        return true;
    }
    if (byte < 0x80)
        return true;
    low = 0x80, high = 0xBF;
    // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes that no lead
    // byte asked for; both end in the last branch.
    if (byte >= 0xC2 && byte <= 0xDF) {
        need = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        need = 2;
        if (byte == 0xE0)
            low = 0xA0;  // overlong
        else if (byte == 0xED)
            high = 0x9F;  // surrogates
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        need = 3;
        if (byte == 0xF0)
            low = 0x90;  // overlong
        else if (byte == 0xF4)
            high = 0x8F;  // past U+10FFFF
    } else {
        return false;
    }
    return true;
}

bool utf8Run(std::string_view bytes, uint8_t& need, uint8_t& low, uint8_t& high) {
    for (char c : bytes)
        if (!utf8Step(static_cast<uint8_t>(c), need, low, high))
            return false;
    return true;
}

std::string encodeHeader(uint8_t first, uint64_t length) {
    std::string out(1, static_cast<char>(first));
    // Lengths 5, 300 and 70000 are written as 05, as 7E 01 2C, and as 7F 00 00 00 00 00 01 11 70.
    // The top bit of the first length byte stays clear, which marks the frame as unmasked.
    if (length <= 125) {
        out += static_cast<char>(length);
    } else if (length <= 0xFFFF) {
        out += static_cast<char>(126);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(length & 0xFF);
    } else {
        out += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((length >> shift) & 0xFF);
    }
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// True when the comma list `list` holds `token`, compared without case.
bool listHasToken(std::string_view list, std::string_view token) {
    while (true) {
        size_t comma = list.find(',');
        // Without a comma, substr takes the whole rest, so the last item is still compared before
        // the loop ends.
        if (equalsIgnoringCase(trim(list.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            return false;
        list.remove_prefix(comma + 1);
    }
}

// Reads the decimal number at the front of `text`; false when there is none.
bool takeNumber(std::string_view& text, unsigned& value) {
    size_t digits = 0;
    value = 0;
    // Stopping at six digits keeps the value below a million, so it cannot overflow; digits left
    // over make httpVersionAtLeast11 refuse the text.
    while (digits < text.size() && digits < 6 && text[digits] >= '0' && text[digits] <= '9')
        value = value * 10 + unsigned(text[digits++] - '0');
    text.remove_prefix(digits);
    return digits > 0;
}

// "HTTP/major[.minor]" with a version of at least 1.1.
bool httpVersionAtLeast11(std::string_view version) {
    if (version.substr(0, 5) != "HTTP/")
        return false;
    version.remove_prefix(5);
    unsigned major = 0, minor = 0;
    if (!takeNumber(version, major))
        return false;
    if (!version.empty()) {
        if (version.front() != '.')
            return false;
        version.remove_prefix(1);
        if (!takeNumber(version, minor) || !version.empty())
            return false;
    }
    return major > 1 || (major == 1 && minor >= 1);
}

}  // namespace

bool wsValidUtf8(std::string_view bytes) {
    uint8_t need = 0, low = 0x80, high = 0xBF;
    return utf8Run(bytes, need, low, high) && need == 0;
}

bool WsDecoder::fail(uint16_t code) {
    failure_ = code;
    pending_.clear();
    message_.clear();
    return false;
}

// Checks the header at the front of pending_ once it is complete; sets
// haveHeader_ when it is. Returns false on a breach.
bool WsDecoder::takeHeader() {
    // Returning true with haveHeader_ still false means that more bytes are needed. Nothing is
    // consumed or stored before the end, so the next call can parse again from the first byte.
    const auto* bytes = reinterpret_cast<const uint8_t*>(pending_.data());
    if (pending_.size() < 2)
        return true;
    const uint8_t first = bytes[0], second = bytes[1];
    if (first & 0x70)
        return fail(kWsCloseProtocolError);  // reserved bits without an extension
    if (!knownOpcode(first & 0x0F))
        return fail(kWsCloseProtocolError);
    if (!(second & 0x80))
        return fail(kWsCloseProtocolError);  // clients must mask
    const bool fin = first & 0x80;
    const auto opcode = static_cast<WsOpcode>(first & 0x0F);
    uint64_t length = second & 0x7F;
    if (isControl(opcode) && (!fin || length > 125))
        return fail(kWsCloseProtocolError);
    // Data frames keep to message order: a continuation only inside a
    // message, a new message only outside one.
    if (opcode == WsOpcode::continuation && !inMessage_)
        return fail(kWsCloseProtocolError);
    if ((opcode == WsOpcode::text || opcode == WsOpcode::binary) && inMessage_)
        return fail(kWsCloseProtocolError);
    size_t size = 2;
    if (length == 126) {
        size = 4;
        if (pending_.size() < size)
            return true;
        length = (uint64_t(bytes[2]) << 8) | bytes[3];
    } else if (length == 127) {
        size = 10;
        if (pending_.size() < size)
            return true;
        // With the top bit clear, length stays below 2^63, so message_.size() + length further
        // down cannot wrap.
        if (bytes[2] & 0x80)
            return fail(kWsCloseProtocolError);
        length = 0;
        for (int i = 2; i < 10; ++i)
            length = (length << 8) | bytes[i];
    }
    if (pending_.size() < size + 4)
        return true;
    // Judged from the header, without waiting for the payload: 10 MiB held plus a continuation of
    // 7 MiB is refused, while exactly 16 MiB passes.
    if (length > kWsMaxMessage || (opcode == WsOpcode::continuation && message_.size() + length > kWsMaxMessage))
        return fail(kWsCloseTooBig);
    for (int i = 0; i < 4; ++i)
        mask_[i] = bytes[size + i];
    fin_ = fin;
    opcode_ = opcode;
    length_ = length;
    headerSize_ = size + 4;
    haveHeader_ = true;
    return true;
}

// Handles the complete frame at the front of pending_ (already unmasked)
// and drops it from pending_.
bool WsDecoder::finishFrame(std::vector<WsEvent>& events) {
    std::string payload = pending_.substr(headerSize_, length_);
    pending_.erase(0, headerSize_ + length_);
    haveHeader_ = false;
    switch (opcode_) {
    case WsOpcode::close: {
        WsEvent event{WsOpcode::close, {}, 0};
        if (payload.size() == 1)
            return fail(kWsCloseProtocolError);
        if (payload.size() >= 2) {
            event.code = uint16_t((uint8_t(payload[0]) << 8) | uint8_t(payload[1]));
            if (!validCloseCode(event.code))
                return fail(kWsCloseProtocolError);
            event.payload = payload.substr(2);
            if (!wsValidUtf8(event.payload))
                return fail(kWsCloseInvalidData);
        }
        events.push_back(std::move(event));
        closed_ = true;
        pending_.clear();
        return true;
    }
    // Control frames may come between the fragments of a message, so this branch leaves
    // inMessage_, message_ and the UTF-8 state untouched.
    case WsOpcode::ping:
    case WsOpcode::pong:
        events.push_back({opcode_, std::move(payload), 0});
        return true;
    default:
        break;
    }
    if (opcode_ != WsOpcode::continuation) {
        inMessage_ = true;
        messageKind_ = opcode_;
        utf8Need_ = 0, utf8Low_ = 0x80, utf8High_ = 0xBF;
    }
    // A character may be split between fragments: E2 82 at the end of one leaves utf8Need_ at 1,
    // and AC at the start of the next completes it. Only after the final fragment must nothing be
    // owed.
    if (messageKind_ == WsOpcode::text && !utf8Run(payload, utf8Need_, utf8Low_, utf8High_))
        return fail(kWsCloseInvalidData);
    message_ += payload;
    if (!fin_)
        return true;
    if (messageKind_ == WsOpcode::text && utf8Need_ != 0)
        return fail(kWsCloseInvalidData);
    inMessage_ = false;
    events.push_back({messageKind_, std::move(message_), 0});
    // A moved-from string has unspecified content, so it is emptied explicitly before the next
    // message is appended to it.
    message_.clear();
    return true;
}

bool WsDecoder::feed(std::string_view bytes, std::vector<WsEvent>& events) {
    if (failure_ != 0)
        return false;
    if (closed_)
        return true;
    pending_.append(bytes);
    while (true) {
        if (!haveHeader_) {
            if (!takeHeader())
                return false;
            if (!haveHeader_)
                return true;
        }
        // The subtraction cannot wrap, because haveHeader_ is set only once pending_ holds
        // headerSize_ bytes.
        if (pending_.size() - headerSize_ < length_)
            return true;
        char* payload = pending_.data() + headerSize_;
        // Unmasking waits for the whole frame and finishFrame follows directly, since a second XOR
        // pass would mask the bytes again. The mask index starts at 0 in each frame.
        for (uint64_t i = 0; i < length_; ++i)
            payload[i] = char(uint8_t(payload[i]) ^ mask_[i & 3]);
        if (!finishFrame(events))
            return false;
        if (closed_)
            return true;
    }
}

std::string wsEncodeFrame(WsOpcode opcode, std::string_view payload) {
    std::string out = encodeHeader(uint8_t(0x80 | static_cast<uint8_t>(opcode)), payload.size());
    out.append(payload);
    return out;
}

std::string wsEncodeClose(uint16_t code, std::string_view reason) {
    std::string payload;
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xFF);
    // A control frame carries at most 125 bytes and the code takes two, which leaves 123 for the
    // reason.
    payload.append(reason.substr(0, 123));
    return wsEncodeFrame(WsOpcode::close, payload);
}

bool wsIsUpgradeRequest(const WsUpgradeRequest& request) {
    return httpVersionAtLeast11(request.httpVersion) && listHasToken(request.connection, "upgrade") &&
           listHasToken(request.upgrade, "websocket") && request.version == "13";
}

std::string wsAcceptValue(std::string_view key) {
    static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::string text(key);
    text.append(kGuid);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // The 20 digest bytes make 7 groups of 4 characters, 28 in all, plus the terminating NUL that
    // EVP_EncodeBlock writes. The size it returns leaves the NUL out.
    unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    const int size = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<const char*>(encoded), size_t(size));
}

}  // namespace mrvm
