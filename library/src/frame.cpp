/*
 * Builds binary request frames and checks reply frames against the shared checksum rule: the code
 * and data bytes plus the checksum byte sum to FF.
 */
#include "frame.h"

namespace orv {

// Bytes 10 and 20 sum to 30, giving checksum CF; 10+20+CF is FF.
std::uint8_t PacketChecksum(const std::uint8_t *bytes, std::size_t count) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
    return static_cast<std::uint8_t>(0xFF - sum);
}

std::vector<std::uint8_t> BuildRequest(std::uint8_t code, std::span<const std::uint8_t> args) {
    std::vector<std::uint8_t> frame;
    frame.reserve(args.size() + 5);
    frame.push_back(kRequestStart);
    // L counts code, arguments, checksum and end byte: two arguments give L 5 in a 7-byte frame.
    frame.push_back(static_cast<std::uint8_t>(args.size() + 3));
    frame.push_back(code);
    frame.insert(frame.end(), args.begin(), args.end());
    // Covers the code and arguments only, not the start and length bytes.
    frame.push_back(PacketChecksum(frame.data() + 2, args.size() + 1));
    frame.push_back(kFrameEnd);
    return frame;
}

ReplyCheck CheckReplyFrame(std::span<const std::uint8_t> reply) {
    if (reply.size() < 4) return ReplyCheck::TooShort;
    const std::size_t length = reply[0];
    // The length byte counts the bytes after itself, so a whole reply is L+1 bytes.
    if (length < 3 || reply.size() != length + 1) return ReplyCheck::BadLength;
    return CheckFrameBody(reply.data(), length).result;
}

FrameBodyCheck CheckFrameBody(const std::uint8_t *frame, std::size_t announced) {
    FrameBodyCheck c;
    c.received = frame[announced - 1];
    // Skips the length byte, and leaves out the checksum and end bytes.
    c.computed = PacketChecksum(frame + 1, announced >= 2 ? announced - 2 : 0);
    c.end = frame[announced];
    if (c.received != c.computed) c.result = ReplyCheck::BadChecksum;
    else if (c.end != kFrameEnd) c.result = ReplyCheck::BadEnd;
    return c;
}

}  // namespace orv
