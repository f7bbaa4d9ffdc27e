/*
 * Turns text into numbers the way the program's boxes and files need them, and formats and splits
 * text. leadingNumber reads only the leading number of a text, including &H and &O forms, and
 * gives 0 for anything it cannot read. decimalNumber, wholeDecimalNumber and typedWhole accept a
 * text only when the whole of it is one number. roundToWhole fits a value into 16 or 32 bits, and
 * tryBoxNumber and boxNumber apply it to leadingNumber's result. No state is shared between calls.
 */
#include "core/basics.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>

#include "core/runtime_error.h"

namespace {
// These are dropped everywhere before reading, not just at the ends, so "1 2" reads as 12.
bool skippable(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }
}  // namespace

double leadingNumber(const QString &text) {
    // Collect the characters that matter, dropping the blanks first.
    QString s;
    s.reserve(text.size());
    for (QChar c : text)
        if (!skippable(c)) s.append(c);
    // A lone "&" falls through to the decimal reading below, which finds no digit and gives 0.
    if (s.startsWith(u'&') && s.size() > 1) {
        const QChar kind = s.at(1).toUpper();
        int base = 0;
        int pos = 2;
        if (kind == u'H') base = 16;
        else if (kind == u'O') base = 8;
        else if (kind.isDigit()) { base = 8; pos = 1; }
        // Any other letter after "&", such as "&X1", reads as 0.
        if (base == 0) return 0;
        uint64_t v = 0;
        int digits = 0;
        for (; pos < s.size(); ++pos) {
            const int d = s.at(pos).isDigit() ? s.at(pos).digitValue()
                          : (base == 16 && s.at(pos).toUpper() >= u'A' && s.at(pos).toUpper() <= u'F')
                              ? s.at(pos).toUpper().unicode() - 'A' + 10
                              : -1;
            // In octal, 8 or 9 ends the number: "&O178" reads as octal 17, which is 15.
            if (d < 0 || d >= base) break;
            v = v * base + static_cast<uint64_t>(d);
            ++digits;
            // Past 32 bits the whole text reads as 0 rather than as a truncated value.
            if (v > 0xFFFFFFFFull) return 0;  // too long to be a number at all
        }
        if (digits == 0) return 0;
        // Short numbers are 16-bit, longer ones 32-bit, both signed.
        if (v <= 0xFFFF && ((base == 16 && digits <= 4) || (base == 8 && v <= 0xFFFF)))
            return static_cast<int16_t>(static_cast<uint16_t>(v));
        // "&H0FFFF" has five digits, so it arrives here as 65535. "&HFFFF" is taken above as
        // 16-bit -1, and "&HFFFFFFFF" here gives -1.
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    }
    // For the decimal form, an optional sign, digits and an optional point with more digits are
    // collected; at least one digit must appear.
    int i = 0;
    QString num;
    if (i < s.size() && (s.at(i) == u'-' || s.at(i) == u'+')) num.append(s.at(i++));
    bool any = false;
    // QChar::isDigit also accepts digits of other scripts, so the unicode check keeps only ASCII
    // digits.
    while (i < s.size() && s.at(i).isDigit() && s.at(i).unicode() < 128) { num.append(s.at(i++)); any = true; }
    if (i < s.size() && s.at(i) == u'.') {
        num.append(s.at(i++));
        while (i < s.size() && s.at(i).isDigit() && s.at(i).unicode() < 128) { num.append(s.at(i++)); any = true; }
    }
    // "-", "+", "." or text with no digit in front all read as 0.
    if (!any) return 0;
    // D is taken as an exponent like E: "1.5D2" becomes "1.5e2", which is 150. "12E" has no
    // exponent digits, so it reads as 12.
    if (i < s.size() && (s.at(i).toUpper() == u'E' || s.at(i).toUpper() == u'D')) {
        int j = i + 1;
        QString exp = QStringLiteral("e");
        if (j < s.size() && (s.at(j) == u'-' || s.at(j) == u'+')) exp.append(s.at(j++));
        bool expDigits = false;
        while (j < s.size() && s.at(j).isDigit() && s.at(j).unicode() < 128) { exp.append(s.at(j++)); expDigits = true; }
        if (expDigits) num.append(exp);
    }
    bool ok = false;
    const double v = num.toDouble(&ok);
    // An overflowing value such as "1e999" is infinite and reads as 0.
    if (!ok || !std::isfinite(v)) return 0;
    return v;
}

namespace {

bool numberBlank(QChar c) { return c == u' ' || c == u'\t'; }
bool numberDigit(QChar c) { return c >= u'0' && c <= u'9'; }

}  // namespace

std::optional<double> decimalNumber(QStringView text) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && numberBlank(text[i])) ++i;
    const qsizetype start = i;
    const bool negative = i < n && text[i] == u'-';
    if (i < n && (text[i] == u'-' || text[i] == u'+')) ++i;
    // A whole number of up to 15 digits is taken as it is; any other through
    // the text's conversion.
    qint64 whole = 0;
    qsizetype digits = 0;
    for (; i < n && numberDigit(text[i]); ++i, ++digits)
        if (digits < 15) whole = whole * 10 + (text[i].unicode() - u'0');
    qsizetype fraction = 0;
    const bool point = i < n && text[i] == u'.';
    if (point)
        for (++i; i < n && numberDigit(text[i]); ++i) ++fraction;
    // A bare sign or a bare "." is refused; "5." is accepted.
    if (digits == 0 && fraction == 0) return std::nullopt;
    const qsizetype end = i;
    while (i < n && numberBlank(text[i])) ++i;
    // Anything after the number and its trailing blanks refuses the whole text: "12abc" gives
    // nullopt.
    if (i != n) return std::nullopt;
    // Fifteen decimal digits are always below 2^53, so this conversion is exact.
    if (!point && digits <= 15) return negative ? -double(whole) : double(whole);
    bool ok = false;
    // The slice runs from the sign to the last digit, leaving out the surrounding blanks.
    const double v = text.sliced(start, end - start).toDouble(&ok);
    if (!ok) return std::nullopt;
    return v;
}

std::optional<double> wholeDecimalNumber(QStringView text) {
    const auto v = decimalNumber(text);
    // "12.0" gives 12; "7.5" gives nullopt.
    return v && std::floor(*v) == *v ? v : std::nullopt;
}

std::optional<int32_t> typedWhole(const QString &text, int32_t least, int32_t most) {
    // Unlike decimalNumber, this also accepts an exponent; "5." and ".5" match too.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    const QString t = text.trimmed();
    if (!decimal.match(t).hasMatch()) return std::nullopt;
    bool ok = false;
    // The C locale makes "." the decimal point whatever the system locale is.
    const double v = QLocale::c().toDouble(t, &ok);
    // Both bounds are inclusive. "1e3" with a range of 0 to 100 gives nullopt.
    if (!ok || !std::isfinite(v) || std::floor(v) != v || v < least || v > most) return std::nullopt;
    return static_cast<int32_t>(v);
}

std::optional<int32_t> roundToWhole(double value, BoxBits bits) {
    if (!std::isfinite(value)) return std::nullopt;
    // 2.5 becomes 2 and 3.5 becomes 4.
    const double r = std::nearbyint(value);  // the default rounding mode: halves to even
    const double lo = bits == BoxBits::Bits16 ? -32768.0 : -2147483648.0;
    const double hi = bits == BoxBits::Bits16 ? 32767.0 : 2147483647.0;
    // In 16 bits, 32767.4 gives 32767, while 32767.5 rounds to 32768 and gives nullopt.
    if (r < lo || r > hi) return std::nullopt;
    return static_cast<int32_t>(r);
}

std::optional<int32_t> tryBoxNumber(const QString &text, BoxBits bits) {
    // Unreadable text reads as 0, so it yields 0 rather than nullopt.
    return roundToWhole(leadingNumber(text), bits);
}

int32_t boxNumber(const QString &text, BoxBits bits) {
    if (auto v = tryBoxNumber(text, bits)) return *v;
    throw RuntimeError(RuntimeErrors::Overflow, QStringLiteral("Overflow"));
}

QString numberWithBlank(double value) {
    // 'g' with 15 significant digits: 17 gives " 17", -3 gives "-3", 0.1 gives " 0.1".
    const QString t = QString::number(value, 'g', 15);
    return value >= 0 ? QStringLiteral(" ") + t : t;
}

QStringList splitFields(const QString &line) {
    QStringList out;
    QString field;
    for (QChar c : line) {
        // A run of separators adds no empty field: "a,,b" gives "a" and "b".
        if (c == u' ' || c == u',' || c == u'\t') {
            if (!field.isEmpty()) out << field;
            field.clear();
        } else if (c != u'\r' && c != u'\n') {
            field += c;
        }
    }
    if (!field.isEmpty()) out << field;
    return out;
}
