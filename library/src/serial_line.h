// What a serial line can be trusted with between two exchanges, and the
// rules that move it. Kept apart from the port and its reads, so that the
// rule can be read (and tested) as the rule it is. The whole rule, each
// part once, is in docs/serial-line.md; in short:
//
// A serial line carries no sequence numbers, and no time proves it in step
// (a controller may answer later than any time-out). What proves it is the
// form of a reply: after any doubt (a fault the line saw, a new connection,
// a reply at a time this controller never answers in, bytes waiting, and at
// least every kCheckEvery exchanges) the line sends a check, a status or a
// configuration read whose answer's form no doubted answer can have
// (checksFor). Only the check's own answer proves the line; a reply of
// another form before it is an owed answer, thrown away (the controller
// answers in order). The learnt answer times (AnswerTimes) only decide when
// to doubt (judge), how long a request is held back (sendNoSooner) and how
// long a reply is watched. Requests sent as they stand get no check and
// keep the rule of the time-out (byQuietLine).
//
// The line is in one of four states: in step (the last reply was its
// request's own as far as the line can tell), owing (an answer may be owed
// at a time nobody knows: the next request goes after a check), behind (an
// answer the line owed came or is coming whole: the next check reads past
// it) and dirty (bytes that answer nothing may be on their way: the next
// request first waits for a quiet line).
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace orv {

class SerialLine {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = Clock::duration;
    using TimePoint = Clock::time_point;
    enum class State { InStep, Owing, Behind, Dirty };

    // Whether the line keeps its rate, as its replies' bytes showed: 8
    // replies in a row whose bytes came one by one at the character time.
    // Once it has, it does for the connection's life (a busy machine that
    // reads late sees bytes together; a line cannot hand them over paced
    // unless it keeps its rate).
    class RateJudge {
    public:
        bool keepsRate() const { return paced_ >= kSeen; }
        // A reply of 1 + `rest` bytes: the rest came over `span` after the
        // first, the most at one look `largestChunk`.
        void note(std::size_t rest, Duration span, std::size_t largestChunk, Duration character);

    private:
        static constexpr int kSeen = 8;
        int paced_ = 0;
    };

    // How long this controller takes to answer: from the moment its
    // request's last byte is in to its answer's first byte going out, as
    // trusted replies showed it, for each request code and for all codes
    // together, over the last 256 to 319 answers (the current run of 64 and
    // the four before it: a slow or a quick answer now and then, seen three
    // times, stays the controller's for a while).
    class AnswerTimes {
    public:
        void note(std::uint8_t code, Duration took);
        // The longest an answer to a request of this code took: its own
        // replies' once it has 16, all codes' before. nullopt when no reply
        // has been trusted.
        std::optional<Duration> longest(std::uint8_t code) const;
        // The quickest, from the first reply of its code on.
        std::optional<Duration> quickest(std::uint8_t code) const;
        // The longest seen twice (at least the longest): a controller that
        // answers slowly only now and then shows it before the slow answers
        // count three. All codes' while the code has fewer than 64 answers
        // of its own.
        std::optional<Duration> slowest(std::uint8_t code) const;
        // What the controller may still exceed the longest by unseen: half
        // a millisecond (an answer that near the longest counts alike to
        // it), a sixteenth of the longest and a sixteenth of the spread
        // between the longest and the quickest.
        Duration margin(std::uint8_t code) const;
        // Whether answers to this code took about `took`: at least three of
        // those the quickest counts over are alike to it. A controller whose
        // answers come at a few times (mostly quick, now and then slow)
        // never answers between them, and an old answer sent again there is
        // told; a lone answer a busy controller sent late does not make its
        // time usual. A code with fewer than three answers of its own is
        // judged by all codes'.
        bool usual(std::uint8_t code, Duration took) const;
        // How many answers were learnt from, of all codes.
        std::size_t learnt() const { return all_.seen; }
        // How many answers to requests of this code were learnt from.
        std::size_t count(std::uint8_t code) const {
            const auto it = byCode_.find(code);
            return it == byCode_.end() ? 0 : it->second.seen;
        }

    private:
        // The last 256 to 319 answers (the current run of 64 and the four
        // before it), and what they tell, worked out as each is noted.
        struct Kept {
            static constexpr std::size_t kRun = 64, kRuns = 5;
            std::array<Duration, kRun * kRuns> times{};
            std::size_t seen = 0;
            // The answers counted, quickest first.
            std::vector<Duration> sorted;
            // How near two answers come to be alike (half a millisecond, or
            // a 64th of the spread), and the longest and quickest of those
            // with at least two others alike: a lone answer a busy
            // controller sent late, or a busy machine saw early, bounds
            // nothing for long (checks prove the replies beyond them).
            Duration alike{}, most{}, least{};
            // The longest with one other alike.
            Duration twice{};
            void note(Duration d);
            // How many counted answers are alike to `d`.
            std::size_t near(Duration d) const;
        };
        const Kept *forLongest(std::uint8_t code) const;
        const Kept *forQuickest(std::uint8_t code) const;
        static constexpr std::size_t kOwnLongest = 16, kOwnSlowest = 64;
        Kept all_;
        std::map<std::uint8_t, Kept> byCode_;
    };

    // A request about to go out, or gone out.
    struct Request {
        std::uint8_t code = 0;
        // The time its bytes and its answer's first byte take on the line
        // (the controller cannot answer sooner than the bytes' time).
        Duration crossing{}, character{};
    };
    // A reply read whole.
    struct Reply {
        TimePoint sent, first, last;
        // Its length and code bytes.
        std::uint8_t length = 0, code = 0;
        // On a line that keeps its rate, the latest its first byte can have
        // come, by the bytes that were already behind it at each look (a
        // busy machine looks late, and the reply looks later than it was).
        std::optional<TimePoint> firstBy;
        // Its bytes after the first were all there at the first look.
        bool atOnce = false;
        // The line was seen quiet from the last trusted reply up to this
        // moment (none: not known to be).
        std::optional<TimePoint> quietUntil;
    };
    // What a reply needs before it is trusted: nothing, the line quiet
    // until `watchUntil`, or a check after it; and whether, once trusted,
    // it proves the line in step (only on the rule of the time-out).
    struct Verdict {
        std::optional<TimePoint> watchUntil;
        bool check = false;
        bool proof = false;
    };
    // The two checks: the status and the configuration read, as requested
    // (01 03 code ~code FF) and as answered (04 reply value checksum FF).
    struct Check {
        std::uint8_t request, reply;
    };
    static constexpr std::array<Check, 2> kChecks{{{0x3D, 0x3E}, {0x41, 0x42}}};
    static constexpr std::uint8_t kCheckReplyLength = 4;
    // A check comes at least this often, so that no run of stale values
    // that the learnt times let through outlasts it: one short exchange in
    // this many.
    static constexpr int kCheckEvery = 32;
    // Without checks, the proof by a quiet line comes this often.
    static constexpr int kQuietProofEvery = 64;

    State state() const { return state_; }
    // An exchange did not end cleanly: the line may carry bytes that
    // answer nothing.
    void dirty() { state_ = State::Dirty; }
    // An answer the line owed came, or is on its way, whole.
    void behind() {
        if (state_ != State::Dirty) state_ = State::Behind;
    }
    // A request had no reply within its time-out. Its answer may still come,
    // as late again as the time-out or later.
    void timedOut() {
        state_ = State::Dirty;
        ++timedOut_;
    }
    // The line has been quiet for a whole quiet period: what was on its way
    // has come, but an answer held longer may still be owed.
    void quiet() { state_ = State::Owing; }
    // A text exchange ran: its reply is nobody's proof of the line's step.
    void textExchanged();
    // A port opened on a device whose line was left dirty, owing answers
    // within `owed`.
    void openedDirty(std::chrono::milliseconds owed);

    // A request of `code` goes out under `timeout`: its answer may take
    // that long, however short a time-out is set later.
    void sending(std::uint8_t code, std::chrono::milliseconds timeout);
    // A reply came whole: one answer of its form fewer is owed.
    void seen(const Reply &r);
    // How many answers of the check's form the line owes: a form with any
    // is no single check's (checksFor).
    int owed(const Check &k) const { return checksOwed_[index(k)]; }
    // The line's rate or framing changed: what was owed at the old cannot
    // come as a whole frame at the new (the controller hears garbled
    // requests, or sends answers that arrive garbled).
    void framingChanged() { checksOwed_ = {}; }
    // How long the line must stay quiet to have nothing more on its way:
    // the time-out, or the longest one that a request went out under since
    // the line was last in step.
    std::chrono::milliseconds quietPeriod(std::chrono::milliseconds timeout) const;

    // The checks that prove the line: before a request of `code`, or after
    // the reply to one (`after`). A check's form is never one of the forms
    // in doubt: that of `code` (the reply proven may be an old answer and
    // its own still come; a check answered by a copy leaves its own answer
    // for the request that follows) and those of the last two replies
    // taken, checks' included (a copy of either may come as the check
    // goes), nor one of which an answer is counted owed. The status read
    // where both are free. Where neither is, two checks go: first one of a
    // form in doubt (`code`'s, or the latest reply's) or with more answers
    // counted owed, then one of the other form. Each takes the first answer
    // of its form (none is free of doubt, and answers counted owed may never
    // come: a request the controller never heard, an answer broken on the
    // way); the second takes no answer at all before its own. Should an old
    // or owed answer have taken the first's place, the first's own answer
    // comes ahead of the second's and fails the call.
    struct CheckPlan {
        const Check *first = nullptr, *second = nullptr;
    };
    CheckPlan checksFor(std::uint8_t code, bool after) const;
    // The check's own answer came: the line is in step, and the check is
    // the last exchange.
    void proved(const Request &check, const Reply &r);

    // In step: when the line has stayed quiet long enough after the last
    // reply for a reply to be trusted as it comes. Otherwise none.
    // `checks`: whether the exchange may have a check.
    std::optional<TimePoint> trustedAfter(std::chrono::milliseconds quietPeriod, bool checks) const;
    // In step: the moment before which the request must not go out, so that
    // its own answer cannot come before trustedAfter(). Otherwise none.
    std::optional<TimePoint> sendNoSooner(const Request &r, std::chrono::milliseconds quietPeriod,
                                          bool checks) const;
    // Whether a reply on a line that keeps its rate came before its request
    // could have crossed it (another request's answer, a repeated one).
    bool tooSoon(const Request &q, const Reply &r) const;
    Verdict judge(const Request &q, const Reply &r, std::chrono::milliseconds quietPeriod, bool checks) const;
    // The reply was its request's own, and the exchange took it as its
    // answer: the line is in step, and the reply's time is learnt.
    void trusted(const Request &q, const Reply &r, bool proof);

    RateJudge &rate() { return rate_; }
    const RateJudge &rate() const { return rate_; }
    const AnswerTimes &answers() const { return answers_; }

private:
    // Whether the reply tells when its first byte came. On a line that
    // keeps its rate, one whose bytes were all there at the first look was
    // looked at late by more than its own time on the line: how much more,
    // nothing tells.
    bool timed(const Reply &r) const { return !(r.atOnce && rate_.keepsRate()); }
    // When the reply's first byte came on the line, as well as can be told.
    TimePoint firstOnLine(const Reply &r) const {
        return r.firstBy && rate_.keepsRate() ? std::min(r.first, *r.firstBy) : r.first;
    }
    // The controller's part of a reply's time: less the request's bytes and
    // the reply's first byte on the line.
    Duration answeredAfter(const Request &q, const Reply &r) const {
        return firstOnLine(r) - r.sent - q.crossing - q.character;
    }
    // The most an answer to a request like q can take after the reply
    // before it is out, first byte in, with the margin its learning leaves;
    // none while unknown.
    std::optional<Duration> answerWithin(const Request &q) const;
    // How long after a reply to q the line is watched whatever the reply's
    // time: the slowest answer time seen twice, where the quickest answer
    // (and a character) is at most a quarter of that. None: not watched so.
    std::optional<Duration> watchAfterReply(const Request &q) const;
    // How long the line is waited on or watched for an answer that may
    // come within `answer`: never past the quiet period, after which
    // nothing more is on its way (as long as the controller keeps to the
    // time-out; a check tells what comes later by its form).
    static Duration upToQuiet(Duration answer, std::chrono::milliseconds quietPeriod) {
        return std::min<Duration>(answer, quietPeriod);
    }
    // The rule of the time-out (no checks): the reply is watched for the
    // whole quiet period, or twice that after a time-out.
    Verdict byQuietLine(const Reply &r, std::chrono::milliseconds quietPeriod) const;
    // The next exchange is to prove the line in step.
    bool proofDue(bool checks) const { return sinceProof_ + 1 >= (checks ? kCheckEvery : kQuietProofEvery); }
    int checkOf(std::uint8_t requestCode) const;
    static std::size_t index(const Check &k) { return k.request == kChecks[1].request ? 1 : 0; }

    State state_ = State::Owing;
    // The longest time-out that a request went out under since the line
    // was last in step.
    std::chrono::milliseconds owed_{0};
    // The last trusted reply's end, and its request; whether that was a
    // check's own answer (nothing was owed then).
    TimePoint lastEnd_{};
    Request last_{};
    bool lastProved_ = false;
    int sinceProof_ = 0;
    // Requests timed out in a row since the last trusted reply.
    int timedOut_ = 0;
    // Without checks: the last trusted reply came after two time-outs in a
    // row or more, and the second answer may be held past any watch.
    bool twoMayBeOwed_ = false;
    // For each check, how many requests of its form went out since the
    // last proof whose answers have not come; and the forms of the last two
    // replies taken, the latest first (-1: none, or of neither check's form).
    std::array<int, 2> checksOwed_{};
    std::array<int, 2> lastForms_{-1, -1};
    RateJudge rate_;
    AnswerTimes answers_;
};

}  // namespace orv
