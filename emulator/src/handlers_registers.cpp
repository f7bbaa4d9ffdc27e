// Registers: single reads and writes, blocks of 16 and 50, and lists.
#include "controller.h"

namespace orvemu {

namespace {

// Builds a reply of code `code` whose data is the echoed argument bytes followed by `count` 32-bit
// values of the registers from `first` upward. For example, a 4D request with arguments 00 09
// gives the two echo bytes and then the values of registers 10 to 25.
std::vector<std::uint8_t> readRun(const Memory &m, std::uint32_t first, int count, std::uint8_t code,
                                  std::span<const std::uint8_t> echo) {
    std::vector<std::uint8_t> data(echo.begin(), echo.end());
    for (int i = 0; i < count; ++i) {
        const auto v = m.readRegister(first + static_cast<std::uint32_t>(i));
        // A single register that cannot be read turns the whole reply into a short
        // illegal-register reply, and the values gathered so far are thrown away.
        if (!v) return shortReply(kIllegalRegister);
        put32(data, static_cast<std::uint32_t>(*v));
    }
    return replyFrame(code, data);
}

}  // namespace

void installRegisterHandlers(Controller &c) {
    // 09 register(16) -> 0A value(32).
    c.setHandler(0x09, [](Controller &ctl, const Request &r) {
        if (r.args.size() != 2) return shortReply(kUnknownPacket);
        // A single read echoes nothing: the reply's data is the one value alone.
        return readRun(ctl.memory(), u16(r.args.data()), 1, 0x0A, {});
    });
    // 4D (first - 1)(16) -> 4E, the number echoed, sixteen values.
    c.setHandler(0x4D, [](Controller &ctl, const Request &r) {
        if (r.args.size() != 2) return shortReply(kUnknownPacket);
        // The argument names the register before the first one. Widening it to 32 bits keeps 65535
        // + 1 from wrapping back to 0.
        return readRun(ctl.memory(), std::uint32_t{u16(r.args.data())} + 1, 16, 0x4E, r.args);
    });
    // 4B (block - 1)(8) -> 4C, the block echoed, fifty values.
    c.setHandler(0x4B, [](Controller &ctl, const Request &r) {
        if (r.args.size() != 1) return shortReply(kUnknownPacket);
        // Block b covers registers b*50+1 to b*50+50: block 0 reads 1 to 50, and block 2 reads 101
        // to 150.
        return readRun(ctl.memory(), std::uint32_t{r.args[0]} * 50 + 1, 50, 0x4C, r.args);
    });
    // 57 n(8), n registers(16) -> 58 n, n values.
    c.setHandler(0x57, [](Controller &ctl, const Request &r) {
        // The request holds the count byte and then two bytes per register; for example, 02 00 05
        // 00 07 asks for registers 5 and 7. The empty test comes first, so args[0] is only read
        // when it exists.
        if (r.args.empty() || r.args.size() != 1 + 2 * std::size_t{r.args[0]}) return shortReply(kUnknownPacket);
        const int n = r.args[0];
        std::vector<std::uint8_t> data{static_cast<std::uint8_t>(n)};
        for (int i = 0; i < n; ++i) {
            const auto v = ctl.memory().readRegister(u16(r.args.data() + 1 + 2 * i));
            if (!v) return shortReply(kIllegalRegister);
            put32(data, static_cast<std::uint32_t>(*v));
        }
        return replyFrame(0x58, data);
    });
    // 0B register(16) value(32) -> acknowledgement.
    c.setHandler(0x0B, [](Controller &ctl, const Request &r) {
        if (r.args.size() != 6) return shortReply(kUnknownPacket);
        // The four value bytes are read unsigned and stored as their signed 32-bit bit pattern. A
        // write the memory refuses is answered with illegal register.
        const bool ok = ctl.memory().writeRegister(u16(r.args.data()), static_cast<std::int32_t>(u32(r.args.data() + 2)));
        return shortReply(ok ? kAck : kIllegalRegister);
    });
}

void acknowledgeRegisterReads(Controller &c, std::uint32_t first, std::uint32_t last) {
    // Each read code with the first register it reads and how many.
    const struct {
        std::uint8_t code;
        std::size_t args;
        std::uint32_t (*start)(const Request &);
        std::uint32_t count;
    } reads[] = {
        {0x09, 2, [](const Request &r) { return std::uint32_t{u16(r.args.data())}; }, 1},
        {0x4D, 2, [](const Request &r) { return std::uint32_t{u16(r.args.data())} + 1; }, 16},
        {0x4B, 1, [](const Request &r) { return std::uint32_t{r.args[0]} * 50 + 1; }, 50},
    };
    for (const auto &read : reads) {
        // This takes the handler in place at the time of the call, so the register handlers must
        // already be installed. A later setHandler for the same code replaces this wrapper.
        const Handler usual = c.handler(read.code);
        c.setHandler(read.code, [=](Controller &ctl, const Request &r) {
            // A request of the wrong length goes to the usual handler, which gives its usual
            // error.
            if (r.args.size() != read.args) return usual(ctl, r);
            const std::uint32_t from = read.start(r), to = from + read.count - 1;
            // This is an overlap test of [from, to] against [first, last]. With first 20 and last
            // 30, a 4D read of 10 to 25 is acknowledged, while a block of 1 to 50 is acknowledged
            // too.
            return from <= last && to >= first ? shortReply(kAck) : usual(ctl, r);
        });
    }
}

}  // namespace orvemu
