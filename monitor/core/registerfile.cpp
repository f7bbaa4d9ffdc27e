/*
 * Writes and reads register files: text lines holding a register number and a value laid out in
 * print zones, after a two-line header. RegisterFileWriter gathers lines in memory after open()
 * and writes them through QSaveFile only in finish or finishAs; discard or the destructor cancel
 * the save, so the target is left as it was. RegisterFileReader reads and checks the whole file
 * inside open(), keeps the lines as entries, and then hands them out one at a time through next().
 * Its lastLine_ gives the line number that RegisterFileFailure puts into messages. RegisterWrites
 * tallies a download's register writes, keeping the details of the first refusal only.
 */
#include "core/registerfile.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "core/basics.h"
#include "core/controls.h"
#include "core/eventpump.h"
#include "core/globals.h"
#include "core/link.h"
#include "core/msgbox.h"
#include "core/orvcomm_binding.h"
#include "core/runtime_error.h"

namespace {
constexpr int InputPastEnd = 62;
constexpr int TypeMismatch = 13;
constexpr int DeviceError = 57;
constexpr int BadFileFormat = 321;
}  // namespace

// ---- Format ---------------------------------------------------------------------

QString printZones(const QStringList &items) {
    // Each item after the first starts at the next multiple of PrintZoneWidth past the current
    // length. A line exactly one zone long is padded to two zones, so items are always separated
    // by at least one space.
    QString line;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0) {
            const qsizetype next = (line.size() / PrintZoneWidth + 1) * PrintZoneWidth;
            line += QString(next - line.size(), u' ');
        }
        line += items[i];
    }
    return line;
}

// to_chars in scientific form without a precision gives the shortest digits that read back to the
// same double. Exponents from -5 to 14 are written out positionally; others are left in scientific
// form. Examples: 1234.5 is "1.2345e+03", giving digits "12345", exponent 3 and text "1234.5". 100
// is "1e+02", padded to "100". 0.001 is "1e-03", giving "0." plus two zeros plus "1". 1e15 stays
// "1e+15".
QString shortestNumberText(double value) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    if (value == 0) return QStringLiteral("0");
    // The shortest digits that read back exactly, and their exponent.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const auto e = sci.find('e');
    const bool negative = sci[0] == '-';
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < e; ++i)
        if (sci[i] != '.') digits += sci[i];
    const int exponent = std::stoi(sci.substr(e + 1));
    if (exponent < -5 || exponent >= 15) return QString::fromStdString(sci);
    std::string text;
    if (exponent >= 0) {
        if (digits.size() < size_t(exponent) + 1) digits.append(size_t(exponent) + 1 - digits.size(), '0');
        text = digits.substr(0, size_t(exponent) + 1);
        if (digits.size() > size_t(exponent) + 1) text += "." + digits.substr(size_t(exponent) + 1);
    } else {
        text = "0." + std::string(size_t(-exponent - 1), '0') + digits;
    }
    return QString::fromStdString((negative ? "-" : "") + text);
}

QString printedNumber(double value) {
    // -0.0 compares equal to 0; the assignment makes it +0, so signbit is false below.
    if (value == 0) value = 0;  // no "-0"
    const QString t = shortestNumberText(value);
    // A non-negative number gets a space where a sign would be, and every number gets a trailing
    // space: 5 becomes " 5 ", and -5 becomes "-5 ".
    return (std::signbit(value) ? t : QStringLiteral(" ") + t) + QStringLiteral(" ");
}

QString printedNumber(int32_t value) { return printedNumber(static_cast<double>(value)); }

// ---- Writer ---------------------------------------------------------------------

RegisterFileWriter::RegisterFileWriter(const QString &path) : path_(path) {}

// A writer that was never finished cancels its save, so the existing file at path_ is left
// unchanged.
RegisterFileWriter::~RegisterFileWriter() { discard(); }

void RegisterFileWriter::open() {
    hadEarlierFile_ = QFileInfo::exists(path_);
    file_ = std::make_unique<QSaveFile>(path_);
    // On failure file_ is reset, so a later writeLine raises error 52 instead of collecting lines.
    if (!file_->open(QIODevice::WriteOnly)) {
        const QString reason = file_->errorString();
        file_.reset();
        throw RuntimeError(75, QStringLiteral("Path/File access error: ") + path_ + QStringLiteral(" (") + reason +
                                   QStringLiteral(")"));
    }
}

// Nothing reaches the disk here: lines collect in lines_ as Latin-1 with CRLF endings. Header
// lines pass register 0 and so leave last_ unchanged.
void RegisterFileWriter::writeLine(int32_t reg, const QString &line) {
    if (!file_) throw RuntimeError(52, QStringLiteral("Bad file name or number"));
    lines_ += line.toLatin1() + "\r\n";
    if (reg > 0) last_ = reg;
}

void RegisterFileWriter::writeHeader() {
    writeLine(0, printZones({QStringLiteral("Reg#"), QStringLiteral("Value")}));
    writeLine(0, QString());
}

void RegisterFileWriter::writeValueAsNumber(int32_t reg, int32_t value) {
    writeLine(reg, printZones({QString::number(reg), printedNumber(value)}));
    ++values_;
}

void RegisterFileWriter::writeValueAsNumber(int32_t reg, double value) {
    writeLine(reg, printZones({QString::number(reg), printedNumber(value)}));
    ++values_;
}

// Written as plain digits, without the sign space and trailing space that printedNumber adds.
void RegisterFileWriter::writeValueAsText(int32_t reg, int32_t value) {
    writeLine(reg, printZones({QString::number(reg), QString::number(value)}));
    ++values_;
}

// The reader accepts FailedReadMark in the value field without parsing it as a number.
void RegisterFileWriter::writeFailedRead(int32_t reg) {
    writeLine(reg, printZones({QString::number(reg), FailedReadMark}));
    ++failed_;
}

// A short write or a failed commit raises error 57; QSaveFile then leaves the target as it was.
void RegisterFileWriter::commit(QSaveFile &file, const QByteArray &bytes, const QString &path) {
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw RuntimeError(57, QStringLiteral("Device I/O error: ") + path + QStringLiteral(" (") + file.errorString() +
                                   QStringLiteral(")"));
}

void RegisterFileWriter::finish() {
    if (!file_) return;
    // Moved out first, so the writer counts as closed even when commit throws, and a second finish
    // or the destructor does nothing further.
    const std::unique_ptr<QSaveFile> file = std::move(file_);
    commit(*file, lines_, path_);
}

// Cancels any pending save to path_ and writes the same collected lines to the other file instead.
void RegisterFileWriter::finishAs(const QString &other) {
    discard();
    QSaveFile file(other);
    if (!file.open(QIODevice::WriteOnly))
        throw RuntimeError(75, QStringLiteral("Path/File access error: ") + other + QStringLiteral(" (") +
                                   file.errorString() + QStringLiteral(")"));
    commit(file, lines_, other);
}

void RegisterFileWriter::discard() {
    if (!file_) return;
    std::unique_ptr<QSaveFile> file = std::move(file_);
    // Cancelling makes the QSaveFile, destroyed at the end of this scope, drop its temporary file.
    file->cancelWriting();
}

// ---- Reader ---------------------------------------------------------------------

void RegisterFileReader::open(const QString &path, const RegisterFileShape &shape) {
    // close() first, so entries and counters from an earlier file cannot mix with this one.
    close();
    path_ = path;
    if (!lines_.open(path))
        throw RuntimeError(RuntimeErrors::FileNotFound, QStringLiteral("File not found: ") + path);
    // On any error the entries are cleared, so a refused file yields no partial result.
    try {
        readWhole(shape);
    } catch (...) {
        // Nothing of a refused file is left to take.
        lines_.close();
        entries_.clear();
        throw;
    }
}

void RegisterFileReader::readWhole(const RegisterFileShape &shape) {
    // The whole file is read and checked here: one that will be refused is
    // refused before anything is taken from it.
    QByteArray line;
    while (nextLine(line)) {
        // Updated before each check, so every error raised for this line names it.
        lastLine_ = lines_.lineNumber();
        if (lastLine_ > MaxRegisterFileLines)
            throw RuntimeError(BadFileFormat,
                               QStringLiteral("More lines than a register file holds (%1)").arg(MaxRegisterFileLines));
        if (BlankLine(line)) continue;
        // The end of the file may have cut the last value short: 101000
        // would be written as 10.
        if (!lines_.lineEnded())
            throw RuntimeError(InputPastEnd,
                               QStringLiteral("The last line is cut off (no line end): ") + QuotedLine(line));
        if (lastLine_ > 2) take(line, shape);
    }
    // The line after the last one read, used as the position when entries are too few.
    const qsizetype end = lines_.lineNumber() + 1;
    lines_.close();
    // Example: with leastLines 3 and a single entry, the message is "Input past end of file: 1
    // register line, a register file holds at least 3".
    if (entries_.size() < shape.leastLines) {
        lastLine_ = end;
        throw RuntimeError(InputPastEnd,
                           QStringLiteral("Input past end of file: %1 register %2, a register file "
                                          "holds at least %3")
                               .arg(entries_.size())
                               .arg(entries_.size() == 1 ? QStringLiteral("line") : QStringLiteral("lines"))
                               .arg(shape.leastLines));
    }
    // Reset after a successful read; next() sets it again for each entry taken.
    lastLine_ = 0;
}

void RegisterFileReader::take(const QByteArray &bytes, const RegisterFileShape &shape) {
    if (entries_.size() >= MaxRegisterLines)
        throw RuntimeError(BadFileFormat,
                           QStringLiteral("More register lines than a register file holds (%1)").arg(MaxRegisterLines));
    const QString line = QString::fromLatin1(bytes);
    const QStringList fields = splitFields(line);
    if (fields.size() != 2)
        throw RuntimeError(TypeMismatch, QStringLiteral("Not a register line: ") + QuotedLine(line));
    // A register number travels as 16 bits: another number would reach
    // another register.
    const std::optional<int32_t> reg = roundToWhole(realNumber(fields[0]), BoxBits::Bits32);
    // The field must equal its rounded value and lie from 1 to 65535. "12.5" is refused because no
    // whole number equals it; "0" and "70000" fall outside the range.
    if (!reg || *reg < 1 || *reg > 65535 || double(*reg) != realNumber(fields[0]))
        throw RuntimeError(BadFileFormat, QStringLiteral("No such register: ") + QuotedLine(fields[0]));
    if (fields[1] != FailedReadMark) {
        // The first shape.wholeLines entries must fit in 32 bits and later ones may be any real
        // number. Values are only checked here and kept as text.
        if (entries_.size() < shape.wholeLines) wholeNumber(fields[1]);
        else realNumber(fields[1]);
    }
    entries_.append({fields[0], fields[1], lastLine_});
}

bool RegisterFileReader::nextLine(QByteArray &line) {
    switch (lines_.next(line)) {
    case TextLineReader::Read::Line: return true;
    case TextLineReader::Read::End: return false;
    case TextLineReader::Read::TooLong:
        lastLine_ = lines_.lineNumber();
        throw RuntimeError(BadFileFormat, QStringLiteral("Line longer than %1 characters: ").arg(MaxRegisterLineLength) +
                                              QuotedLine(line));
    case TextLineReader::Read::Error: break;
    }
    // Points at the line that could not be read, one past the last line returned.
    lastLine_ = lines_.lineNumber() + 1;
    throw RuntimeError(DeviceError, QStringLiteral("Device I/O error: ") + path_ + QStringLiteral(" (") +
                                        lines_.errorString() + QStringLiteral(")"));
}

RegisterFileEntry RegisterFileReader::next() {
    if (atEnd()) throw RuntimeError(InputPastEnd, QStringLiteral("Input past end of file"));
    // The entry's own line goes into lastLine_, so a caller's error about this value can name
    // where it came from.
    const RegisterFileEntry &e = entries_[taken_++];
    lastLine_ = e.line;
    return e;
}

void RegisterFileReader::close() {
    lines_.close();
    entries_.clear();
    taken_ = 0;
    lastLine_ = 0;
}

QString RegisterFileFailure(const QString &words, const QString &path, qsizetype line, const std::exception &e) {
    const QString error = describeException(e);
    QString where = path;
    if (line > 0) where += QStringLiteral(", line ") + QString::number(line);
    // A file error names its file itself.
    if (where.isEmpty() || (line == 0 && error.contains(path))) return words + QLatin1Char('\n') + error;
    return words + QLatin1Char('\n') + where + QStringLiteral(": ") + error;
}

double RegisterFileReader::realNumber(const QString &field) {
    bool ok = false;
    // The C locale always reads '.' as the decimal point, whatever the user's locale is.
    const double v = QLocale::c().toDouble(field, &ok);
    if (!ok) throw RuntimeError(TypeMismatch, QStringLiteral("Type mismatch: ") + QuotedLine(field));
    return v;
}

int32_t RegisterFileReader::wholeNumber(const QString &field) {
    // A value that roundToWhole cannot give as a 32-bit whole number raises Overflow.
    if (const auto v = roundToWhole(realNumber(field), BoxBits::Bits32)) return *v;
    throw RuntimeError(RuntimeErrors::Overflow,
                       QStringLiteral("Overflow: ") + QuotedLine(field) + QStringLiteral(" does not fit in 32 bits"));
}

// ---- What a download did ------------------------------------------------------------

void RegisterWrites::refusal(int32_t reg, qsizetype line, const QString &reason) {
    // refused counts every refusal, but only the first one (seen while refused is still 0) keeps
    // its register, line and reason.
    if (refused++ > 0) return;
    firstRegister = reg;
    firstLine = line;
    firstReason = reason;
}

RegisterWrites::Outcome RegisterWrites::write(int32_t connection, int32_t reg, qsizetype line,
                                              const std::function<int32_t()> &call) {
    // Out-of-range registers are refused before call runs, so nothing is sent for them.
    if (reg < 1 || reg > 65535) {
        refusal(reg, line, QStringLiteral("no such register, not sent"));
        return Outcome::Refused;
    }
    if (call() == 1) {
        ++written;
        return Outcome::Written;
    }
    ControllerLink &link = controllerLink();
    // A failure that loses the link sets lostReason and leaves both written and refused unchanged.
    if (link.failureLosesLink(connection)) {
        lostReason = link.lastFailure();
        return Outcome::LinkLost;
    }
    refusal(reg, line, link.lastFailure());
    return Outcome::Refused;
}

QString RegisterWrites::summary() const {
    QString text = QStringLiteral("%1 %2 written, %3 refused")
                       .arg(written)
                       .arg(written == 1 ? QStringLiteral("line") : QStringLiteral("lines"))
                       .arg(refused);
    if (refused > 0)
        text += QStringLiteral(" (the first: register %1 at line %2, %3)").arg(firstRegister).arg(firstLine).arg(firstReason);
    return text + QLatin1Char('.');
}
