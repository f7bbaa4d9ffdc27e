/*
 * Emulates the controller side of the link. Binary frames are parsed and passed to handlers keyed
 * by request code, and text goes to a single text handler. Each reply then passes through the
 * front of a fault queue and gets a drawn turnaround delay, and is returned as a Response for the
 * transport to send. One mutex guards all of this state; log, takeFault, passedOver and
 * addReplyDelay take no lock of their own and run inside handle, handleText or requests. Every
 * frame heard is logged with an answered flag and a time. Two nonblocking pipes wake the transport
 * for held answers and chatter changes.
 */
#include "controller.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <fcntl.h>
#include <unistd.h>

namespace orvemu {

// Each install function is given this controller to register its group of handlers. If pipe2
// fails, both ends of that pipe are set to -1, and every user of the pipe checks for that and
// skips it.
Controller::Controller(int model) : model_(model) {
    installRegisterHandlers(*this);
    installVRegisterHandlers(*this);
    installIoHandlers(*this);
    installDataTableHandlers(*this);
    installStatusHandlers(*this);
    installRawCommandHandlers(*this);
    installTransferHandlers(*this);
    installModuleHandlers(*this);
    for (int *p : {release_, chatterPipe_})
        if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) p[0] = p[1] = -1;
}

// Only descriptors that pipe2 actually opened are closed.
Controller::~Controller() {
    for (int fd : {release_[0], release_[1], chatterPipe_[0], chatterPipe_[1]})
        if (fd >= 0) ::close(fd);
}

void Controller::setHandler(std::uint8_t code, Handler h) {
    std::lock_guard lock(mutex_);
    handlers_[code] = std::move(h);
}

// Returns a copy of the handler, or an empty Handler when no handler is registered for the code.
Handler Controller::handler(std::uint8_t code) const {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(code);
    return it == handlers_.end() ? Handler{} : it->second;
}

void Controller::setTextHandler(TextHandler h) {
    std::lock_guard lock(mutex_);
    textHandler_ = std::move(h);
}

// The text is logged first. Without a text handler the reply echoes the text unchanged. Of the
// faults, Drop empties the reply, Garbage sends the fault's bytes in one piece, and Noise sets
// only the noise flag. Any other kind goes to applyTransportFault.
Response Controller::handleText(std::span<const std::uint8_t> text) {
    std::lock_guard lock(mutex_);
    Response r;
    r.logged = log(text);
    if (textHandler_) r.bytes = textHandler_(*this, text);
    else r.bytes.assign(text.begin(), text.end());
    if (auto f = takeFault(text)) {
        r.noise = f->noise;
        switch (f->kind) {
        case FaultKind::Drop: r.bytes.clear(); r.drop = true; break;
        case FaultKind::Garbage: r.bytes = f->garbage; r.onePiece = true; break;
        case FaultKind::Noise: break;
        default: applyTransportFault(*f, r); break;
        }
    }
    addReplyDelay(r);
    return r;
}

// A non-zero line baud set in the module wins; zero means the module has none set, so the server's
// baud is used.
std::uint32_t Controller::lineBaud(std::uint32_t serverBaud) const {
    std::lock_guard lock(mutex_);
    const std::uint32_t b = memory_.module.lineBaud();
    return b != 0 ? b : serverBaud;
}

// Has a value only while a boot is pending, and then it is always kBootQuietMs.
std::optional<std::chrono::milliseconds> Controller::quietOutputAfter() const {
    std::lock_guard lock(mutex_);
    if (!memory_.module.bootPending()) return std::nullopt;
    return std::chrono::milliseconds(ModuleState::kBootQuietMs);
}

std::vector<std::uint8_t> Controller::takeQuietOutput() {
    std::lock_guard lock(mutex_);
    return memory_.module.boot();
}

void Controller::setFault(Fault f) { setFaults({std::move(f)}); }

// Replaces the whole fault queue, so any faults still pending are discarded.
void Controller::setFaults(std::vector<Fault> faults) {
    std::lock_guard lock(mutex_);
    faults_.assign(std::make_move_iterator(faults.begin()), std::make_move_iterator(faults.end()));
}

void Controller::clearFault() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void Controller::setReplyDelay(int minMs, int maxMs) { setTurnaround(Turnaround::between(minMs, maxMs)); }

// Resets the answer counters, the late-answer counts and the slower-after state, so that the
// figures describe only the new turnaround.
void Controller::setTurnaround(const Turnaround &t) {
    std::lock_guard lock(mutex_);
    turnaround_ = t;
    answeredCount_ = 0;
    drawnSum_ = {};
    timedAnswers_ = lateAnswers_ = 0;
    slowerBy_ = {};
    slowerFor_ = 0;
    slowerTakes_.reset();
}

// A reply picks the write spread, otherwise the read spread. After stepAfter answers it switches
// to then. The slow check comes last, so it overrides both. Example: slowPercent 5 hits when the
// draw from 0 to 99 is 0 to 4, which is 5 values in 100.
std::chrono::microseconds Controller::drawTurnaround(bool write) {
    std::lock_guard lock(mutex_);
    const Turnaround &t = turnaround_;
    Turnaround::Spread s = write ? t.writes : t.reads;
    if (t.stepAfter > 0 && answeredCount_ > static_cast<std::uint64_t>(t.stepAfter)) s = t.then;
    if (t.slowPercent > 0 && std::uniform_int_distribution<int>(0, 99)(delayRng_) < t.slowPercent) s = t.slow;
    return draw(s);
}

// A spread with maxUs of zero or less gives no delay. Otherwise the draw is uniform and inclusive
// from minUs to maxUs.
std::chrono::microseconds Controller::draw(Turnaround::Spread s) {
    if (s.maxUs <= 0) return {};
    return std::chrono::microseconds(std::uniform_int_distribution<int>(s.minUs, s.maxUs)(delayRng_));
}

// burstMs is clamped to at least 1.
void Controller::setDelivery(Delivery d, int burstMs) {
    std::lock_guard lock(mutex_);
    delivery_ = d;
    burstMs_ = std::max(1, burstMs);
}

Delivery Controller::delivery() const {
    std::lock_guard lock(mutex_);
    return delivery_;
}

int Controller::burstMs() const {
    std::lock_guard lock(mutex_);
    return burstMs_;
}


void Controller::setLineTiming(bool on) {
    std::lock_guard lock(mutex_);
    lineTiming_ = on;
}

bool Controller::lineTiming() const {
    std::lock_guard lock(mutex_);
    return lineTiming_;
}

// An unheard response gets no delay and is not counted. A reply counts as a write when it is 4
// bytes long with kAck as its second byte. While slowerFor_ is non-zero, slowerBy_ (which may be
// negative) is added and the total is clamped at zero; for example, 2 ms drawn minus 3 ms gives 0.
// A positive slowerFor_ counts down, while a negative one never reaches zero.
void Controller::addReplyDelay(Response &r) {
    if (r.unheard) return;
    ++answeredCount_;
    const bool write = r.bytes.size() == 4 && r.bytes[1] == kAck;
    auto t = slowerFor_ != 0 && slowerTakes_ ? draw(*slowerTakes_) : drawTurnaround(write);
    if (slowerFor_ != 0) {
        t = std::max(t + slowerBy_, std::chrono::microseconds(0));
        if (slowerFor_ > 0) --slowerFor_;
    }
    drawnSum_ += t;
    r.delay += t;
}

std::pair<std::uint64_t, std::chrono::microseconds> Controller::turnaroundsDrawn() const {
    std::lock_guard lock(mutex_);
    return {answeredCount_, drawnSum_};
}

// An answer counts as late only when it is more than 1 ms late.
void Controller::noteAnswerLateBy(std::chrono::microseconds late) {
    std::lock_guard lock(mutex_);
    ++timedAnswers_;
    if (late > std::chrono::milliseconds(1)) ++lateAnswers_;
}

std::pair<std::uint64_t, std::uint64_t> Controller::lateAnswers() const {
    std::lock_guard lock(mutex_);
    return {lateAnswers_, timedAnswers_};
}

// For Duplicate, OldAnswerEarly and ThenOld, delayMs sets when the answer is repeated. For any
// other kind, delayMs replaces the delay, and addReplyDelay then adds the drawn turnaround on top.
void Controller::applyTransportFault(const Fault &f, Response &r) {
    r.transportFault = f.kind;
    if (f.kind == FaultKind::ThenOld || f.kind == FaultKind::OldAnswerEarly) r.then = f.garbage;
    if (f.kind == FaultKind::Duplicate || f.kind == FaultKind::OldAnswerEarly || f.kind == FaultKind::ThenOld)
        r.repeatAfter = std::chrono::milliseconds(f.delayMs);
    else r.delay = std::chrono::milliseconds(f.delayMs);
}

// Writes one byte so that whoever watches the chatter pipe wakes up and rereads chatter_. The
// result of the write is not used.
void Controller::setChatter(bool on) {
    std::lock_guard lock(mutex_);
    chatter_ = on;
    const char x = 0;
    if (chatterPipe_[1] >= 0) [[maybe_unused]] const auto n = ::write(chatterPipe_[1], &x, 1);
}

bool Controller::chattering() const {
    std::lock_guard lock(mutex_);
    return chatter_;
}

// Each call writes one byte, and each successful takeRelease consumes exactly one byte. Because
// the pipe is nonblocking, takeRelease returns false at once when no byte is waiting.
void Controller::releaseHeld() {
    const char x = 0;
    if (release_[1] >= 0) [[maybe_unused]] const auto n = ::write(release_[1], &x, 1);
}

bool Controller::takeRelease() {
    char x = 0;
    return release_[0] >= 0 && ::read(release_[0], &x, 1) == 1;
}

void Controller::noteHeldSent() {
    std::lock_guard lock(mutex_);
    ++heldSent_;
}

void Controller::noteHeld() {
    std::lock_guard lock(mutex_);
    ++heldBegun_;
}

std::size_t Controller::heldBegun() const {
    std::lock_guard lock(mutex_);
    return heldBegun_;
}

std::size_t Controller::heldSent() const {
    std::lock_guard lock(mutex_);
    return heldSent_;
}

void Controller::noteBytesHeard(std::size_t n) {
    std::lock_guard lock(mutex_);
    bytesHeard_ += n;
}

std::size_t Controller::bytesHeard() const {
    std::lock_guard lock(mutex_);
    return bytesHeard_;
}

// A frame is passed over only if it equals one of the listed frames byte for byte.
bool Controller::passedOver(std::span<const std::uint8_t> request) const {
    return std::ranges::any_of(passOver_, [&](const auto &f) { return std::ranges::equal(f, request); });
}

void Controller::passOver(std::vector<std::vector<std::uint8_t>> frames) {
    std::lock_guard lock(mutex_);
    passOver_ = std::move(frames);
}

// Faults at the front of the queue with kind None are discarded, and only the new front is ever
// tested, so faults apply strictly in order. The after field skips that many matching requests.
// With after 2 and count 1, the third matching request gets the fault and it is then removed. A
// count of zero or less keeps the fault in the queue for good.
std::optional<Fault> Controller::takeFault(std::span<const std::uint8_t> request) {
    while (!faults_.empty() && faults_.front().kind == FaultKind::None) faults_.pop_front();
    if (faults_.empty()) return std::nullopt;
    Fault &front = faults_.front();
    // A fault that names its request lands on it, passed over or not.
    if (front.request.empty() && front.anyOf.empty() && passedOver(request)) return std::nullopt;
    if (!front.request.empty() && !std::ranges::equal(front.request, request)) return std::nullopt;
    if (!front.anyOf.empty() &&
        std::ranges::none_of(front.anyOf, [&](const auto &r) { return std::ranges::equal(r, request); }))
        return std::nullopt;
    if (front.after > 0) {
        --front.after;
        return std::nullopt;
    }
    Fault f = front;
    if (front.count > 0 && --front.count == 0) faults_.pop_front();
    return f;
}

// A code with no registered handler gets the kUnknownPacket short reply.
std::vector<std::uint8_t> Controller::dispatch(const Request &r) {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(r.code);
    return it == handlers_.end() ? shortReply(kUnknownPacket) : it->second(*this, r);
}

// While the module is programming, the frame is logged and dropped with no reply. No fault is
// taken and no delay is added. A bad checksum or a bad end is answered with kBadChecksum, and any
// other parse failure with kUnknownPacket.
Response Controller::handle(std::span<const std::uint8_t> frame, std::optional<Clock::time_point> heard) {
    std::lock_guard lock(mutex_);
    Response r;
    r.logged = log(frame, heard);
    // The module's loader does not speak the binary protocol.
    if (memory_.module.programming()) {
        r.drop = true;
        return r;
    }
    Request req;
    switch (parseRequest(frame, req)) {
    case ParseResult::Ok: r.bytes = dispatch(req); break;
    case ParseResult::BadChecksum:
    case ParseResult::BadEnd: r.bytes = shortReply(kBadChecksum); break;
    default: r.bytes = shortReply(kUnknownPacket); break;
    }

    const auto f = takeFault(frame);
    if (f) {
        r.noise = f->noise;
        switch (f->kind) {
        case FaultKind::Drop: r.bytes.clear(); r.drop = true; break;
        case FaultKind::Unheard: r.bytes.clear(); r.drop = r.unheard = true; break;
        case FaultKind::Delay: r.delay = std::chrono::milliseconds(f->delayMs); break;
        // Flips the byte second from the end.
        case FaultKind::CorruptChecksum:
            if (r.bytes.size() >= 2) r.bytes[r.bytes.size() - 2] ^= 0x5A;
            break;
        // Increments the first byte.
        case FaultKind::WrongLength:
            if (!r.bytes.empty()) ++r.bytes[0];
            break;
        // Flips the top bit of byte 1 and then recomputes the byte second from the end over bytes
        // 1 to size minus 3, so that only the code is wrong. Example: for a 6-byte reply, bytes 1
        // to 3 are summed into byte 4.
        case FaultKind::WrongCode:
            if (r.bytes.size() >= 2) {
                r.bytes[1] ^= 0x80;
                r.bytes[r.bytes.size() - 2] = checksum(std::span(r.bytes).subspan(1, r.bytes.size() - 3));
            }
            break;
        case FaultKind::ShortError: r.bytes = shortReply(f->errorCode); break;
        case FaultKind::Garbage: r.bytes = f->garbage; r.onePiece = true; break;
        case FaultKind::Noise: break;
        default: applyTransportFault(*f, r); break;
        }
    }
    addReplyDelay(r);
    // The answers after this one take longer (or as long as before again).
    if (f && (f->thenSlowerMs || f->thenTakes)) {
        slowerBy_ = std::chrono::milliseconds(f->thenSlowerMs.value_or(0));
        slowerTakes_ = f->thenTakes;
        slowerFor_ = f->thenSlowerFor;
    }
    return r;
}

// Three parallel vectors grow together. The heard time defaults to now. The returned index is what
// noteAnswered and heardAt take.
std::size_t Controller::log(std::span<const std::uint8_t> request, std::optional<Clock::time_point> heard) {
    log_.emplace_back(request.begin(), request.end());
    answered_.push_back(false);
    heard_.push_back(heard.value_or(Clock::now()));
    return log_.size() - 1;
}

// An index from before clearLog may fall outside the log, and the bounds check ignores it.
void Controller::noteAnswered(std::size_t logged) {
    std::lock_guard lock(mutex_);
    if (logged < answered_.size()) answered_[logged] = true;
}

// Searches newest first, so a request that was sent again reports the answered flag of its latest
// copy.
bool Controller::answerSent(std::span<const std::uint8_t> request) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = log_.size(); i-- > 0;)
        if (std::ranges::equal(log_[i], request)) return answered_[i];
    return false;
}

std::vector<std::vector<std::uint8_t>> Controller::requests() const {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::uint8_t>> shown;
    std::ranges::copy_if(log_, std::back_inserter(shown), [&](const auto &r) { return !passedOver(r); });
    return shown;
}

// Unlike requests, the result is not filtered, because from is an index into the full log.
std::vector<std::vector<std::uint8_t>> Controller::requestsSince(std::size_t from) const {
    std::lock_guard lock(mutex_);
    if (from >= log_.size()) return {};
    return {log_.begin() + static_cast<std::ptrdiff_t>(from), log_.end()};
}

std::optional<Controller::Clock::time_point> Controller::heardAt(std::size_t logged) const {
    std::lock_guard lock(mutex_);
    if (logged >= heard_.size()) return std::nullopt;
    return heard_[logged];
}

// Built from the filtered list, so a passed-over frame is never the last request.
std::vector<std::uint8_t> Controller::lastRequest() const {
    const auto shown = requests();
    return shown.empty() ? std::vector<std::uint8_t>{} : shown.back();
}

std::size_t Controller::requestCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(log_, [&](const auto &r) { return !passedOver(r); }));
}

void Controller::clearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
    answered_.clear();
    heard_.clear();
}

// Accepts "paced", "once", or "bursts:N" with N from 1 to 1000. The four-digit limit keeps stoi in
// range. For example, "bursts:20" gives Bursts and 20, while "bursts:0" is refused.
std::optional<std::pair<Delivery, int>> parseDelivery(const std::string &text) {
    if (text == "paced") return std::pair{Delivery::Paced, 0};
    if (text == "once") return std::pair{Delivery::AtOnce, 0};
    const std::string ms = text.rfind("bursts:", 0) == 0 ? text.substr(7) : std::string();
    if (ms.empty() || ms.size() > 4 || ms.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int n = std::stoi(ms);
    if (n < 1 || n > 1000) return std::nullopt;
    return std::pair{Delivery::Bursts, n};
}

// A negative minimum becomes 0, and the maximum is raised to the minimum. For example, between(5,
// 3) gives 5000 to 5000 µs for both reads and writes.
Turnaround Turnaround::between(int minMs, int maxMs) {
    Turnaround t;
    const int low = std::max(0, minMs), high = std::max(low, maxMs);
    t.reads = t.writes = {low * 1000, high * 1000};
    return t;
}

// The slow spread counts only when slowPercent is set, and the then spread only when stepAfter is
// set.
int Turnaround::longestUs() const {
    int most = std::max(reads.maxUs, writes.maxUs);
    if (slowPercent > 0) most = std::max(most, slow.maxUs);
    if (stepAfter > 0) most = std::max(most, then.maxUs);
    return most;
}

namespace {

// "MS" or "MIN-MAX", whole milliseconds up to a minute.
std::optional<Turnaround::Spread> parseSpread(const std::string &text) {
    // Each number has at most five digits and may not exceed 60000 ms. "20-50" gives 20000 to
    // 50000 µs, a value without a dash uses the same number for both ends, and "50-20" is refused.
    constexpr long kLongest = 60000;
    const auto dash = text.find('-');
    auto number = [&](const std::string &s) -> long {
        if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return -1;
        const long n = std::stol(s);
        return n <= kLongest ? n : -1;
    };
    const long low = number(text.substr(0, dash));
    const long high = dash == std::string::npos ? low : number(text.substr(dash + 1));
    if (low < 0 || high < low) return std::nullopt;
    return Turnaround::Spread{static_cast<int>(low * 1000), static_cast<int>(high * 1000)};
}

}  // namespace

// Takes "R[/W]" on its own, or "R[/W],S@N", where N counts answers before S applies, or
// "R[/W],S@N%", where S applies to N percent of answers. For example, "2-5/10,200@50" gives reads
// of 2 to 5 ms, writes of 10 ms, and 200 ms after 50 answers.
std::optional<Turnaround> Turnaround::parse(const std::string &text) {
    Turnaround t;
    auto both = [](const std::string &s) -> std::optional<std::pair<Spread, Spread>> {
        const auto slash = s.find('/');
        const auto reads = parseSpread(s.substr(0, slash));
        const auto writes = slash == std::string::npos ? reads : parseSpread(s.substr(slash + 1));
        if (!reads || !writes) return std::nullopt;
        return std::pair{*reads, *writes};
    };
    const auto at = text.find('@');
    const auto comma = text.find(',');
    if (at == std::string::npos) {
        const auto rw = both(text);
        if (!rw) return std::nullopt;
        std::tie(t.reads, t.writes) = *rw;
        return t;
    }
    // The comma must come before the '@'.
    if (comma == std::string::npos || comma > at) return std::nullopt;
    const auto first = both(text.substr(0, comma));
    const auto second = parseSpread(text.substr(comma + 1, at - comma - 1));
    std::string count = text.substr(at + 1);
    const bool percent = !count.empty() && count.back() == '%';
    if (percent) count.pop_back();
    if (!first || !second || count.empty() || count.size() > 6 ||
        count.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int n = std::stoi(count);
    std::tie(t.reads, t.writes) = *first;
    if (percent) {
        // A percentage above 100 is refused.
        if (n > 100) return std::nullopt;
        t.slowPercent = n;
        t.slow = *second;
    } else {
        t.stepAfter = n;
        t.then = *second;
    }
    return t;
}

}  // namespace orvemu
