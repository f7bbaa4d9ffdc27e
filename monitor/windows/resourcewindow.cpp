/*
 * Shared helpers of the resource windows, plus the ResourceWindow base. Window geometry is read
 * from and saved to a settings section. Typed entries are parsed as decimal, hexadecimal, "&H" or
 * whole numbers, each with a status line saying why a value is refused. A value entry runs
 * StartEntry, then TypedNumberEntered with TypedValue or TypedHexValue, then ReportWrite, which
 * ends the box's entry or puts its earlier value back; AbandonEntry covers a lost focus.
 * ToggleShown does the same for toggle buttons. The base loads the geometry before the window's
 * own load and saves it on unload, both under the optional error trap.
 */
#include "windows/resourcewindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <cstring>

#include "core/basics.h"
#include "core/controls.h"
#include "core/globals.h"
#include "core/mainwindow.h"
#include "core/msgbox.h"
#include "core/runtime_error.h"
#include "core/settings.h"
#include "core/shownvalue.h"

Geometry readGeometry(const WindowSettings &s) {
    // Starting from valueMissing means any value the section lacks keeps that default.
    Geometry g = s.valueMissing;
    const bool opened = readSettingsSection(s.section, s.section, [&](int32_t key) {
        QueryLongValue(key, QStringLiteral("Top"), g.top);
        QueryLongValue(key, QStringLiteral("Left"), g.left);
        QueryLongValue(key, QStringLiteral("Height"), g.height);
        QueryLongValue(key, QStringLiteral("Width"), g.width);
    });
    // When the section does not open, keyMissing replaces the whole geometry, values read or not.
    return opened ? g : s.keyMissing;
}

void placeWindow(Form &f, const Geometry &g) {
    f.setTop(g.top);
    f.setLeft(g.left);
    f.setHeight(g.height);
    f.setWidth(g.width);
}

void storeGeometry(Form &f, const WindowSettings &s) {
    // While minimized or maximized the fixed minMax geometry is saved, not the present one.
    const Geometry g = f.WindowState() != wsNormal ? s.minMax : Geometry{f.Top(), f.Left(), f.Height(), f.Width()};
    writeSettingsSection(s.section, s.writeWord, s.section, [&](int32_t key) {
        SetLongValue(key, QStringLiteral("Height"), g.height);
        SetLongValue(key, QStringLiteral("Left"), g.left);
        SetLongValue(key, QStringLiteral("Top"), g.top);
        SetLongValue(key, QStringLiteral("Width"), g.width);
    });
}

void ShowStatus(const QString &text) {
    MainWindow &m = mainWindow();
    m.setStatusText(text);
    m.RefreshMessage();
}

QString LastErrorText() { return controllerLink().fetchFailure(ConnectionHandle); }

QString FailureText(const QString &words) { return words + QLatin1Char('\n') + LastErrorText(); }

int32_t EntryValue(const QString &text, double lo, double hi) {
    // A number just inside a limit can round past it (2147483647.5): it
    // stays at the limit.
    const double v = std::nearbyint(leadingNumber(text));
    if (v < lo) return static_cast<int32_t>(lo);
    if (v > hi) return static_cast<int32_t>(hi);
    return static_cast<int32_t>(v);
}

std::optional<int64_t> HexEntry(const QString &text) {
    QString t = text.trimmed();
    // The sign comes before "&H", so "-&H10" gives -16, while "&H-1" fails on the '-'.
    const bool negative = t.startsWith(u'-');
    if (negative || t.startsWith(u'+')) t.remove(0, 1);
    if (t.startsWith(QStringLiteral("&H"), Qt::CaseInsensitive)) t.remove(0, 2);
    // A sign or "&H" with no digits after it is no number.
    if (t.isEmpty()) return std::nullopt;
    // Past nine digits the value only grows: it stays beyond any register.
    constexpr int64_t Beyond = int64_t(1) << 36;
    int64_t v = 0;
    for (QChar c : t) {
        const char16_t u = c.toUpper().unicode();
        const int d = u >= u'0' && u <= u'9' ? u - u'0' : u >= u'A' && u <= u'F' ? u - u'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        // Example: the ten digits "1000000000" are 16^9 = 2^36 exactly, and any longer entry stays
        // at 2^36.
        v = std::min(v * 16 + d, Beyond);
    }
    return negative ? -v : v;
}

std::optional<int32_t> TypedHexValue(QLineEdit *box, const QString &field) {
    // A register holds 32 bits: eight digits at the most, a number from
    // 80000000 up read as its two's complement, as the view shows it.
    if (const auto v = HexEntry(box->text()); v && *v >= -0x80000000LL && *v <= 0xFFFFFFFFLL)
        return static_cast<int32_t>(static_cast<uint32_t>(*v));
    ShowStatus(QStringLiteral("Nothing written: ") + field +
               QStringLiteral(" takes hexadecimal numbers from -80000000 to FFFFFFFF in the hexadecimal view, not ") +
               box->text().trimmed() + QLatin1Char('.'));
    return std::nullopt;
}

QString LinkRefusal(const QString &words) { return controllerLink().refusal(words); }

WriteOutcome ReportWrite(const std::function<int32_t()> &call, const QString &done, const QString &failureWords,
                         QLineEdit *box) {
    // Nothing is sent while the link cannot carry it: the status line says why.
    if (const QString refused = LinkRefusal(failureWords); !refused.isEmpty()) {
        // A refused write never runs call, and the box goes back to the value it showed before the
        // entry.
        ShownValue::restore(box);
        ShowStatus(refused);
        return WriteOutcome::Refused;
    }
    QString text;
    // The outcome starts as Refused, so an exception thrown by call leaves the write counted as
    // not made.
    WriteOutcome outcome = WriteOutcome::Refused;
    try {
        // Only a return of 1 counts as taken; any other value is a failure.
        if (call() == 1) {
            outcome = WriteOutcome::Taken;
            text = done;
        } else {
            const auto failed = controllerLink().failedWrite(failureWords, ConnectionHandle);
            // failedWrite decides whether the failure leaves the outcome unknown; otherwise it
            // stays Refused.
            if (failed.outcomeUnknown) outcome = WriteOutcome::Unknown;
            text = failed.text;
        }
    } catch (const RuntimeError &e) {
        // The binding found no library or function: nothing was sent.
        text = failureWords + QLatin1Char('\n') + e.description();
    }
    switch (outcome) {
    case WriteOutcome::Taken: ShownValue::endEntry(box); break;
    case WriteOutcome::Refused: ShownValue::restore(box); break;
    case WriteOutcome::Unknown:
        // The value the controller holds is not known until it is read.
        ShownValue::show(box, NoState);
        ShownValue::restore(box);
        break;
    }
    // The status line is written after the box is settled.
    ShowStatus(text);
    return outcome;
}

void ShowNoState(SSCommand *button) {
    button->setCaption(NoState);
    button->setForeColor(ColourNoValue);
    button->setFont3D(Font3DNone);
}

void ShowNoState(SSPanel *panel) {
    panel->setCaption(NoState);
    panel->setForeColor(ColourNoValue);
}

// The state is captured when the object is built, so it must be built before the click redraws the
// button.
ToggleShown::ToggleShown(SSCommand *button, QLabel *name)
    : button_(button),
      name_(name),
      caption_(button->Caption()),
      nameText_(name ? name->text() : QString()),
      colour_(button->ForeColor()),
      font3D_(button->Font3D()) {}

void ToggleShown::settle(WriteOutcome outcome, const QString &asked) const {
    // A caption other than asked means a poll or the link has drawn the button since the click,
    // and that drawing stands.
    if (outcome == WriteOutcome::Taken || button_->Caption() != asked) return;
    if (outcome == WriteOutcome::Unknown) {
        ShowNoState(button_);
        if (name_) name_->setText(NoState);
        return;
    }
    button_->setCaption(caption_);
    button_->setForeColor(colour_);
    button_->setFont3D(font3D_);
    if (name_) name_->setText(nameText_);
}

QString NumberCriteria(int32_t n) { return QStringLiteral("Number = ") + QString::number(n); }

bool FindSymbolName(SymbolSnapshot &snapshot, const QString &criteria, QString &name) {
    // Without a symbol file no search runs and name is left untouched.
    if (SymbolFilePath.isEmpty()) return false;
    // The criteria and the found name pass through the globals SymbolCriteria and SymbolNameField,
    // which keep the last successful search.
    SymbolCriteria = criteria;
    snapshot.FindFirst(SymbolCriteria);
    if (snapshot.NoMatch()) return false;
    SymbolNameField = snapshot.Name();
    name = SymbolNameField;
    return true;
}

void EmptyDdeWriteBox(const QString &name) {
    auto *box = ddeWindow().control<QLineEdit>(name);
    if (!box) return;
    // The flag's earlier value is put back rather than cleared, so a caller that already
    // suppresses writes stays suppressed.
    const bool before = DdeWriteSuppress;
    DdeWriteSuppress = true;
    box->clear();
    DdeWriteSuppress = before;
}

void StartEntry(bool &editing, int16_t &editIndex, QLineEdit *box, int row) {
    // beginEntry runs before the box is emptied, so the value it showed is kept for a later
    // restore.
    ShownValue::beginEntry(box);
    box->clear();
    editing = true;
    editIndex = static_cast<int16_t>(row);
}

bool EntryIsNumber(const QString &typed, bool hex) {
    const QString text = typed.trimmed();
    // A hexadecimal view reads hexadecimal only: a decimal number is never
    // taken in its place.
    if (hex) return HexEntry(text).has_value();
    static const QRegularExpression decimal(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eEdD][+-]?[0-9]+)?$"));
    static const QRegularExpression prefixed(QStringLiteral("^&[hH][0-9a-fA-F]{1,8}$"));
    // The "&H" form is taken in the decimal view with one to eight digits; the hexadecimal view
    // takes more through HexEntry.
    if (prefixed.match(text).hasMatch()) return true;
    if (!decimal.match(text).hasMatch()) return false;
    // A number too large for a double is no number either.
    QString t = text;
    // The D exponent becomes e because QLocale's conversion reads e only: "1d400" is read as
    // "1e400", which does not fit a double and is refused.
    t.replace(u'd', u'e').replace(u'D', u'e');
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    return ok && std::isfinite(v);
}

bool TypedNumberEntered(QLineEdit *box, bool hex) {
    const QString text = box->text().trimmed();
    // The program fills a box with setText, which leaves it unmodified.
    if (!box->isModified() || text.isEmpty()) {
        ShowStatus(QStringLiteral("Nothing written: type a new value, then press Enter."));
        return false;
    }
    if (EntryIsNumber(text, hex)) return true;
    ShowStatus(QStringLiteral("Nothing written: \"") + text +
               (hex ? QStringLiteral("\" is not a hexadecimal number.") : QStringLiteral("\" is not a number.")));
    return false;
}

namespace {
// Fixed notation with no decimals prints -2147483648 whole instead of in exponent form.
QString rangeText(double v) { return QString::number(v, 'f', 0); }
}  // namespace

double EntryNumber(const QString &text, bool register32) {
    const QString t = text.trimmed();
    if (!t.startsWith(QStringLiteral("&H"), Qt::CaseInsensitive)) return leadingNumber(t);
    // "&H" and its digits are the number they spell (&HFFFF is 65535, not a
    // 16-bit -1); a register takes 80000000 and up as the two's complement
    // a hexadecimal view shows.
    const int64_t h = HexEntry(t).value_or(0);
    // Example: "&HFFFFFFFF" gives -1 for a 32-bit register and 4294967295 otherwise; "&H7FFFFFFF"
    // gives 2147483647 either way.
    return register32 && h > int64_t(Int32High) && h <= 0xFFFFFFFFLL ? double(int32_t(uint32_t(h))) : double(h);
}

std::optional<int32_t> TypedValue(QLineEdit *box, const QString &field, double lo, double hi) {
    // A fraction is not rounded to a number nobody typed.
    const double v = EntryNumber(box->text(), lo <= Int32Low && hi >= Int32High);
    // "1e3" passes as 1000, while "2.5" fails the floor test and is refused.
    if (v >= lo && v <= hi && std::floor(v) == v) return static_cast<int32_t>(v);
    ShowStatus(QStringLiteral("Nothing written: ") + field + QStringLiteral(" takes whole numbers from ") + rangeText(lo) +
               QStringLiteral(" to ") + rangeText(hi) + QStringLiteral(", not ") + box->text().trimmed() +
               QLatin1Char('.'));
    return std::nullopt;
}

std::optional<int32_t> typedWholeNumber(QLineEdit *box, const QString &name, int32_t least, int32_t most,
                                        int32_t shown) {
    const QString text = box->text().trimmed();
    if (const auto v = wholeDecimalNumber(text); v && *v >= least && *v <= most) {
        const auto n = static_cast<int32_t>(*v);
        // The box shows the number taken (12 for 12.0).
        if (text != QString::number(n)) box->setText(QString::number(n));
        return n;
    }
    // A box the user never touched is reset without a status message.
    if (box->isModified())
        ShowStatus(QStringLiteral("Nothing changed: %1 takes whole numbers from %2 to %3, not %4.")
                       .arg(name)
                       .arg(least)
                       .arg(most)
                       .arg(text));
    box->setText(QString::number(shown));
    return std::nullopt;
}

void AbandonEntry(bool &editing, QLineEdit *box) {
    // Without an entry nothing happens, so a box that loses the focus after its write keeps what
    // the write left there.
    if (!editing) return;
    editing = false;
    ShownValue::restore(box);
}

ResourceWindow::ResourceWindow(const QString &name, Traits traits) : Form(name), traits_(std::move(traits)) {
    // The link topic is stored as the window's "LinkTopic" property.
    setProperty("LinkTopic", traits_.linkTopic);
}

void ResourceWindow::trapped(const std::function<void()> &body, const QString &failure, bool unloadAfter) {
    // Without the trap any exception reaches the caller; with it, only std::exception and its
    // subclasses are caught.
    if (!traits_.errorTrap) {
        body();
        return;
    }
    try {
        body();
    } catch (const std::exception &e) {
        MsgBox(failure + QStringLiteral("\r\n") + describeException(e));
        if (unloadAfter) Unload();
    }
}

void ResourceWindow::trapLoad(const std::function<void()> &body) {
    trapped(body, QStringLiteral("Error Opening Form"), true);
}

void ResourceWindow::trapUnload(const std::function<void()> &body) {
    trapped(body, QStringLiteral("Error unloading form"), false);
}

void ResourceWindow::Form_Load() {
    trapLoad([this] {
        // An empty section skips the geometry. Both steps run inside the trap, so a failure in
        // either one shows "Error Opening Form" and unloads the window.
        if (!traits_.settings.section.isEmpty()) placeWindow(*this, readGeometry(traits_.settings));
        loadWindow();
    });
}

void ResourceWindow::standardUnload() {
    if (!traits_.settings.section.isEmpty()) storeGeometry(*this, traits_.settings);
    if (traits_.openFlag) *traits_.openFlag = false;
    ShowStatus(traits_.unloadedText);
}

void ResourceWindow::Form_Unload(int &) {
    // The unload steps run under the trap without a second unload; cancel is left as it was passed
    // in.
    trapUnload([this] { standardUnload(); });
}
