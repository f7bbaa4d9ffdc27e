#include "datatable/frmTableMon.h"

#include <QFormLayout>

#include "core/controls.h"
#include "core/globals.h"
#include "datatable/frmTable.h"
#include "windows/resourcewindow.h"

namespace {
// The interval's limits: an Enter takes 10 ms at the least, leaving the box
// 25 ms.
constexpr double ShortestIntervalByEnter = 10;
constexpr double ShortestIntervalOnLeaving = 25;
constexpr double LongestInterval = 32000;
}  // namespace

frmTableMon::frmTableMon() : Form(QStringLiteral("frmTableMon")) {}

void frmTableMon::buildControls() {
    setWindowTitle(QStringLiteral("Data Table Monitor Setup"));
    auto *layout = new QFormLayout(this);
    auto row = [&](QLabel *&label, const char *labelName, const QString &caption, QLineEdit *&box,
                   const char *boxName) {
        label = named(new QLabel(caption, this), QLatin1String(labelName));
        box = named(new QLineEdit(this), QLatin1String(boxName));
        layout->addRow(label, box);
    };
    row(Label1, "Label1", QStringLiteral("Starting Row to Monitor:"), txtMonStartRow, "txtMonStartRow");
    row(Label2, "Label2", QStringLiteral("Ending Row to Monitor:"), txtMonEndRow, "txtMonEndRow");
    row(Label3, "Label3", QStringLiteral("Monitor Interval (ms):"), txtMonInt, "txtMonInt");

    onKeyPress(txtMonStartRow, [this](int &key) { txtMonStartRow_KeyPress(key); });
    onKeyPress(txtMonEndRow, [this](int &key) { txtMonEndRow_KeyPress(key); });
    onKeyPress(txtMonInt, [this](int &key) { txtMonInt_KeyPress(key); });
    onLostFocus(txtMonStartRow, [this] { txtMonStartRow_LostFocus(); });
    onLostFocus(txtMonEndRow, [this] { txtMonEndRow_LostFocus(); });
    onLostFocus(txtMonInt, [this] { txtMonInt_LostFocus(); });
}

void frmTableMon::Form_Load() {
    MonTyping = false;
    txtMonInt->setText(QString::number(TableMonIntervalMs));
    txtMonStartRow->setText(QString::number(TableMonStartRow));
    txtMonEndRow->setText(QString::number(TableMonEndRow));
}

void frmTableMon::typed(QLineEdit *box, int &keyAscii, void (frmTableMon::*commit)(bool)) {
    if (keyAscii == 13) {
        keyAscii = 0;
        (this->*commit)(true);
        return;
    }
    if (!MonTyping) {
        box->clear();
        MonTyping = true;
    }
}

// A row box takes a row of the table, the interval box 10 ms to 32000 ms by
// Enter and 25 ms at the least on leaving it; any other entry changes
// nothing, and the status line says so (typedWholeNumber).
namespace {
std::optional<int16_t> monitoredRow(QLineEdit *box, const QString &name, int16_t row) {
    if (TableRows < 1) {
        if (box->isModified()) ShowStatus(QStringLiteral("Nothing changed: there is no data table to monitor."));
        box->setText(QString::number(row));
        return std::nullopt;
    }
    const auto v = typedWholeNumber(box, name, 1, std::min(TableRows, MaxTableRows), row);
    return v ? std::optional<int16_t>(int16_t(*v)) : std::nullopt;
}
}  // namespace

void frmTableMon::commitStartRow(bool) {
    if (const auto v = monitoredRow(txtMonStartRow, QStringLiteral("Starting Row to Monitor"), TableMonStartRow))
        TableMonStartRow = *v;
    MonTyping = false;
}

void frmTableMon::commitEndRow(bool) {
    if (const auto v = monitoredRow(txtMonEndRow, QStringLiteral("Ending Row to Monitor"), TableMonEndRow))
        TableMonEndRow = *v;
    MonTyping = false;
}

void frmTableMon::commitInterval(bool byEnter) {
    MonTyping = false;
    // Leaving the box with the interval in force changes nothing, whatever
    // Enter took.
    if (!byEnter && txtMonInt->text().trimmed() == QString::number(TableMonIntervalMs)) return;
    const auto v = typedWholeNumber(txtMonInt, QStringLiteral("Monitor Interval (ms)"),
                                    int32_t(byEnter ? ShortestIntervalByEnter : ShortestIntervalOnLeaving),
                                    int32_t(LongestInterval), TableMonIntervalMs);
    if (!v) return;
    TableMonIntervalMs = int16_t(*v);
    // The editor's timer, when the editor is open: touching a closed editor
    // would open it, and its next load starts again from 2000 ms anyway.
    if (formLoaded<frmTable>()) form<frmTable>().Timer1->setInterval(TableMonIntervalMs);
}

void frmTableMon::txtMonStartRow_KeyPress(int &keyAscii) { typed(txtMonStartRow, keyAscii, &frmTableMon::commitStartRow); }
void frmTableMon::txtMonEndRow_KeyPress(int &keyAscii) { typed(txtMonEndRow, keyAscii, &frmTableMon::commitEndRow); }
void frmTableMon::txtMonInt_KeyPress(int &keyAscii) { typed(txtMonInt, keyAscii, &frmTableMon::commitInterval); }
void frmTableMon::txtMonStartRow_LostFocus() { commitStartRow(false); }
void frmTableMon::txtMonEndRow_LostFocus() { commitEndRow(false); }
void frmTableMon::txtMonInt_LostFocus() { commitInterval(false); }
