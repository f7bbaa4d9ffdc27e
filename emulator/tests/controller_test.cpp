/*
 * Exercises the emulated controller one request at a time: frames go through handle(), whose
 * result carries the reply bytes, a drop flag and a delay that the test reads instead of waiting.
 * A memory, a log of heard requests, acknowledged read ranges, a one-shot or counted fault and a
 * turnaround all live in the one Controller, so each test builds its own. Faults and turnarounds
 * are set before the requests they should shape, and what a fault leaves behind lasts until a
 * later fault or setTurnaround changes it.
 */
#include <gtest/gtest.h>

#include "controller.h"

using namespace orvemu;
using Bytes = std::vector<std::uint8_t>;

namespace {
// Laid out as the request lambda below builds frames: start byte, length counting code, arguments
// and checksum, code 0x09, arguments {1, 0}, checksum, end byte.
const Bytes kRead1{0x01, 0x05, 0x09, 0x01, 0x00, 0xF5, 0xFF};
}

TEST(Controller, AnswersAFrameAndLogsIt) {
    Controller c;
    c.withMemory([](Memory &m) { m.registers[1] = -2; return 0; });
    auto r = c.handle(kRead1);
    // The reply mirrors that shape with code 0x0A, one above the request's code, and registers[1]
    // = -2 as the four bytes FE FF FF FF, low byte first.
    EXPECT_EQ(r.bytes, (Bytes{0x07, 0x0A, 0xFE, 0xFF, 0xFF, 0xFF, 0xFA, 0xFF}));
    EXPECT_EQ(c.lastRequest(), kRead1);
    EXPECT_EQ(c.requestCount(), 1u);

    // Each request is logged with when its first byte came.
    const auto heard = Controller::Clock::now() - std::chrono::milliseconds(5);
    c.handle(kRead1, heard);
    EXPECT_EQ(c.heardAt(1), heard);
    EXPECT_FALSE(c.heardAt(2));
    EXPECT_EQ(c.requestsSince(1), std::vector<Bytes>{kRead1});
    EXPECT_TRUE(c.requestsSince(2).empty());
}

TEST(Controller, BadFramesAndUnknownCodesGetShortReplies) {
    Controller c;
    Bytes badSum = kRead1;
    badSum[5] ^= 1;
    // A bad checksum and a bad end byte both get the short reply 0x65, while an unknown code and a
    // two-byte frame get 0x67.
    EXPECT_EQ(c.handle(badSum).bytes, (Bytes{0x03, 0x65, 0x9A, 0xFF}));
    Bytes badEnd = kRead1;
    badEnd[6] = 0xFE;
    EXPECT_EQ(c.handle(badEnd).bytes, (Bytes{0x03, 0x65, 0x9A, 0xFF}));
    EXPECT_EQ(c.handle(Bytes{0x01, 0x03, 0xEE, 0x11, 0xFF}).bytes, (Bytes{0x03, 0x67, 0x98, 0xFF}));
    EXPECT_EQ(c.handle(Bytes{0x01, 0x02}).bytes, (Bytes{0x03, 0x67, 0x98, 0xFF}));
    // Every frame is counted, even ones rejected as malformed.
    EXPECT_EQ(c.requestCount(), 4u);
}

TEST(Controller, ReadsAcknowledgedWithoutTheirValues) {
    Controller c;
    // A read that touches any register from 60 to 100 is answered with the short ack instead of
    // values; the cases below show that a range read overlapping at one end is enough.
    acknowledgeRegisterReads(c, 60, 100);
    const Bytes ack{0x03, 0x64, 0x9B, 0xFF};
    const auto request = [](std::uint8_t code, Bytes args) {
        Bytes f{0x01, static_cast<std::uint8_t>(args.size() + 3), code};
        f.insert(f.end(), args.begin(), args.end());
        f.push_back(checksum(std::span<const std::uint8_t>(f).subspan(2)));
        f.push_back(0xFF);
        return f;
    };
    EXPECT_EQ(c.handle(kRead1).bytes[1], 0x0A);                   // register 1
    EXPECT_EQ(c.handle(request(0x09, {60, 0})).bytes, ack);       // register 60
    EXPECT_EQ(c.handle(request(0x09, {101, 0})).bytes[1], 0x0A);  // register 101
    EXPECT_EQ(c.handle(request(0x4B, {0})).bytes[1], 0x4C);       // registers 1 to 50
    EXPECT_EQ(c.handle(request(0x4B, {1})).bytes, ack);           // 51 to 100
    // 45 to 60 shares only register 60 with the range, yet is acked, while 44 to 59 shares none
    // and gets its 0x4E reply.
    EXPECT_EQ(c.handle(request(0x4D, {44, 0})).bytes, ack);       // 45 to 60
    EXPECT_EQ(c.handle(request(0x4D, {43, 0})).bytes[1], 0x4E);   // 44 to 59
    // A write is answered as before.
    EXPECT_EQ(c.handle(request(0x0B, {70, 0, 5, 0, 0, 0})).bytes, ack);
    // The ack alone does not prove the write landed, so memory is checked as well.
    EXPECT_EQ(c.memory().registers[70], 5);
}

TEST(Controller, FaultsApplyToTheNextRequestsOnly) {
    Controller c;
    // Count 2 makes exactly the next two requests drop; the third is answered.
    c.setFault({FaultKind::Drop, 2});
    EXPECT_TRUE(c.handle(kRead1).drop);
    EXPECT_TRUE(c.handle(kRead1).drop);
    EXPECT_FALSE(c.handle(kRead1).drop);

    c.setFault({FaultKind::ShortError, 1, 0, 0x66});
    EXPECT_EQ(c.handle(kRead1).bytes, (Bytes{0x03, 0x66, 0x99, 0xFF}));

    c.setFault({FaultKind::CorruptChecksum});
    auto r = c.handle(kRead1).bytes;
    // Bytes 1 to 5 are code plus value, the span the reply checksum covers.
    EXPECT_NE(r[6], checksum(std::span(r).subspan(1, 5)));

    c.setFault({FaultKind::WrongLength});
    EXPECT_EQ(c.handle(kRead1).bytes[0], 0x08);

    c.setFault({FaultKind::WrongCode});
    r = c.handle(kRead1).bytes;
    EXPECT_NE(r[1], 0x0A);
    // Only the code is changed: the checksum is recomputed over it, so a client sees a well-formed
    // frame with an unexpected code.
    EXPECT_EQ(r[6], checksum(std::span(r).subspan(1, 5)));

    c.setFault({FaultKind::Garbage, 1, 0, 0, {0xDE, 0xAD}});
    EXPECT_EQ(c.handle(kRead1).bytes, (Bytes{0xDE, 0xAD}));

    // Count -1 keeps the delay for every request until clearFault.
    c.setFault({FaultKind::Delay, -1, 40});
    EXPECT_EQ(c.handle(kRead1).delay, std::chrono::milliseconds(40));
    EXPECT_EQ(c.handle(kRead1).delay, std::chrono::milliseconds(40));
    c.clearFault();
    EXPECT_EQ(c.handle(kRead1).delay.count(), 0);

    // A request never heard takes no time at all, whatever the turnaround.
    c.setReplyDelay(20, 20);
    c.setFault({FaultKind::Unheard});
    r = c.handle(kRead1).bytes;
    EXPECT_TRUE(r.empty());
    // The Unheard fault lasts one request, so the next one pays the full 20 ms turnaround again.
    EXPECT_EQ(c.handle(kRead1).delay, std::chrono::milliseconds(20));
}

TEST(Controller, AFaultForOneRequestPassesOthersBy) {
    Controller c;
    const Bytes read2{0x01, 0x05, 0x09, 0x02, 0x00, 0xF4, 0xFF};
    // With request set, the fault waits for that exact frame and is spent on its first match.
    Fault f{FaultKind::Drop};
    f.request = read2;
    c.setFault(f);
    EXPECT_FALSE(c.handle(kRead1).drop);
    EXPECT_TRUE(c.handle(read2).drop);
    EXPECT_FALSE(c.handle(read2).drop);
}

// Each way of giving a turnaround, and what the answers then take: reads
// and writes apart, a share of slow answers, a step after some requests.
TEST(Controller, TurnaroundsAsTheyAreWritten) {
    struct Case {
        const char *text;
        std::optional<Turnaround> parsed;
    };
    Turnaround rw;
    rw.reads = {3000, 3000};
    rw.writes = {30000, 50000};
    // Spreads are in microseconds, so the text "5" becomes {5000, 5000}.
    Turnaround slow = Turnaround::between(5, 5);
    slow.slowPercent = 10;
    slow.slow = {45000, 45000};
    Turnaround step = Turnaround::between(10, 10);
    step.stepAfter = 20;
    step.then = {30000, 30000};
    const Case cases[] = {
        {"20", Turnaround::between(20, 20)}, {"10-30", Turnaround::between(10, 30)}, {"3/30-50", rw},
        {"5,45@10%", slow},  {"10,30@20", step},  {"", std::nullopt},
        {"30-10", std::nullopt}, {"5,45@", std::nullopt}, {"5,@10", std::nullopt},
        {"5,45@101%", std::nullopt}, {"60001", std::nullopt}, {"1-2-3", std::nullopt}, {"a/b", std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(Turnaround::parse(c.text), c.parsed) << c.text;
    // longestUs takes the largest bound over every part, here the write range's 50 ms.
    EXPECT_EQ(rw.longestUs(), 50000);
    EXPECT_EQ(slow.longestUs(), 45000);

    Controller c;
    const Bytes write1{0x01, 0x09, 0x0B, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0xEE, 0xFF};
    c.setTurnaround(*Turnaround::parse("3/40"));
    EXPECT_EQ(c.handle(kRead1).delay, std::chrono::milliseconds(3));
    EXPECT_EQ(c.handle(write1).delay, std::chrono::milliseconds(40));
    c.setTurnaround(step);
    std::vector<long> took;
    // delay counts microseconds, so dividing by 1000 gives whole milliseconds.
    for (int i = 0; i < 22; ++i) took.push_back(static_cast<long>(c.handle(kRead1).delay.count() / 1000));
    EXPECT_EQ(took.front(), 10);
    EXPECT_EQ(took[19], 10);
    // stepAfter = 20 keeps the first twenty answers (indices 0 to 19) at 10 ms; the twenty-first
    // is the first at 30.
    EXPECT_EQ(took[20], 30);
    c.setTurnaround(slow);
    int slowOnes = 0;
    for (int i = 0; i < 1000; ++i) slowOnes += c.handle(kRead1).delay == std::chrono::milliseconds(45);
    // At 10 percent about 100 of 1000 answers are slow; the wide bounds keep random draws from
    // failing the test.
    EXPECT_GT(slowOnes, 50);
    EXPECT_LT(slowOnes, 150);

    // A fault may leave the controller slower after its own answer: for
    // good until another fault says otherwise, or for a few answers.
    auto took3 = [&](Fault f) {
        std::vector<long> ms;
        c.setFault(std::move(f));
        for (int i = 0; i < 3; ++i) ms.push_back(static_cast<long>(c.handle(kRead1).delay.count() / 1000));
        return ms;
    };
    c.setTurnaround(Turnaround::between(20, 20));
    Fault held{FaultKind::Delay, 1, 100};
    held.thenSlowerMs = 30;
    // The faulted answer pays 20 + 100; later ones pay 20 + 30, the offset being held after the
    // delay fault is spent.
    EXPECT_EQ(took3(held), (std::vector<long>{120, 50, 50}));
    Fault back{FaultKind::Drop};
    back.thenSlowerMs = 0;
    // The drop's own answer still carries the old +30; only later answers return to 20.
    EXPECT_EQ(took3(back), (std::vector<long>{50, 20, 20}));
    Fault once{FaultKind::CopyForNext};
    once.thenSlowerMs = 28;
    once.thenSlowerFor = 1;
    // thenSlowerFor = 1 limits the +28 to a single answer after the fault's own.
    EXPECT_EQ(took3(once), (std::vector<long>{20, 48, 20}));
    // Or change its pace altogether, past the time-out or quicker, with
    // the offset on top; a fault with an offset alone brings the usual
    // pace back.
    Fault past{FaultKind::CopyForNext};
    past.thenTakes = Turnaround::Spread{101000, 101000};
    // thenTakes replaces the base pace, 101 ms here, with no offset since the previous one
    // expired.
    EXPECT_EQ(took3(past), (std::vector<long>{20, 101, 101}));
    Fault quicker{FaultKind::Drop};
    quicker.thenTakes = Turnaround::Spread{3000, 3000};
    quicker.thenSlowerMs = 2;
    // New pace 3 ms plus offset 2 gives 5 ms.
    EXPECT_EQ(took3(quicker), (std::vector<long>{101, 5, 5}));
    Fault usual{FaultKind::Drop};
    usual.thenSlowerMs = 0;
    EXPECT_EQ(took3(usual), (std::vector<long>{5, 20, 20}));
    // A new turnaround forgets what the faults left.
    c.setFault(past);
    c.handle(kRead1);
    c.setTurnaround(Turnaround::between(7, 7));
    // past would leave answers at 101 ms; setTurnaround clears that.
    EXPECT_EQ(c.handle(kRead1).delay, std::chrono::milliseconds(7));
}
