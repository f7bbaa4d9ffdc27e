/*
 * Lays out sixteen resource rows beside one vertical scroll bar, with a GoTo box below. Subclasses
 * add each row's controls, an optional header and extra bottom controls, and show resources
 * through loadPage and fillRow. The bar's value, offset by pageBase, numbers the first row, and
 * pageFill renumbers all sixteen rows from it. A drag that lasts longer than two seconds pages
 * while the thumb moves. The GoTo box turns a typed number into a bar value within the bar's
 * range.
 */
#include "windows/pagedwindow.h"

#include <QTime>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/basics.h"
#include "core/controls.h"
#include "core/globals.h"
#include "core/textfit.h"
#include "windows/resourcewindow.h"

// Seconds since midnight, for example 3723.5 at 01:02:03.5; VScroll1_Scroll reads it through this
// replaceable static.
std::function<double()> PagedWindow::scrollClock = [] {
    return QTime::currentTime().msecsSinceStartOfDay() / 1000.0;
};

PagedWindow::PagedWindow(const QString &name, Traits traits, Layout layout)
    : ResourceWindow(name, std::move(traits)), layout_(std::move(layout)) {}

void PagedWindow::buildControls() {
    auto *outer = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    grid->setVerticalSpacing(1);
    outer->addLayout(grid);
    int lastColumn = 0;
    // A header takes grid row 0 and moves every resource row down one.
    const int top = hasHeader() ? 1 : 0;
    for (int r = 0; r < 16; ++r) {
        int c = 0;
        if (layout_.nameLabels) {
            Label1[r] = named(new QLabel(this), QStringLiteral("Label1"), r);
            onClick(Label1[r], [this] { focusGoTo(); });
            reserveText(Label1[r], WidestSymbolName);
            grid->addWidget(Label1[r], top + r, c++);
        }
        Label2[r] = named(new QLabel(this), QStringLiteral("Label2"), r);
        onClick(Label2[r], [this] { focusGoTo(); });
        reserveText(Label2[r], WidestRowNumber);
        grid->addWidget(Label2[r], top + r, c++);
        // The header is added once, at the first column past the number labels, so it lines up
        // with the row controls below it.
        if (r == 0 && top) addHeader(grid, c);
        addRowControls(grid, r, c);
        lastColumn = std::max(lastColumn, grid->columnCount());
    }
    VScroll1 = named(new QScrollBar(Qt::Vertical, this), QStringLiteral("VScroll1"));
    // Without tracking, valueChanged fires only when the thumb is released, so the rows are not
    // refilled at every step of a drag; sliderMoved handles drags.
    VScroll1->setTracking(false);
    VScroll1->setMinimum(1);
    VScroll1->setSingleStep(1);
    VScroll1->setPageStep(layout_.largeChange);
    // The bar spans all sixteen rows, in the column past the widest row.
    grid->addWidget(VScroll1, top, lastColumn, 16, 1);
    connect(VScroll1, &QScrollBar::valueChanged, this, [this] { VScroll1_Change(); });
    connect(VScroll1, &QScrollBar::sliderMoved, this, [this](int position) { VScroll1_Scroll(position); });

    auto *bottom = new QHBoxLayout;
    outer->addLayout(bottom);
    Label3 = named(new QLabel(layout_.goToCaption, this), QStringLiteral("Label3"));
    onClick(Label3, [this] { focusGoTo(); });
    goTo_ = named(new QLineEdit(this), layout_.goToName);
    reserveText(goTo_, WidestRowNumber);
    onKeyPress(goTo_, [this](int &key) { GoTo_KeyPress(key); });
    bottom->addWidget(Label3);
    bottom->addWidget(goTo_);
    addBottomControls(bottom);
    bottom->addStretch();
}

void PagedWindow::setPagePosition(int value) {
    // Blocking signals keeps VScroll1_Change, and so pageFill, from running.
    const QSignalBlocker block(VScroll1);
    VScroll1->setValue(value);
}

void PagedWindow::loadWindow() {
    // The position is set silently, so loadPage is the only code that fills the rows.
    setPagePosition(1);
    ScrollStartTime = 0;
    GoToEditing = false;
    loadPage();
}

void PagedWindow::focusGoTo() { goTo_->setFocus(); }

bool PagedWindow::typingKey(int &keyAscii, char goToKey, QLineEdit *box, bool hex,
                            const std::function<void()> &write) {
    // Both cases of the letter jump to GoTo: 'R' and 'r' are 32 apart.
    if (keyAscii == goToKey || keyAscii == goToKey + ('a' - 'A')) {
        keyAscii = 0;
        focusGoTo();
        return false;
    }
    if (keyAscii == 13) {
        keyAscii = 0;
        // Without a link the write is refused: it says why, and the box
        // shows its value again.
        if (NoComm || TypedNumberEntered(box, hex)) write();
        return false;
    }
    // Any other key is typing, and the caller may start an entry.
    return true;
}

void PagedWindow::pageFill(int first) {
    for (int r = 0; r < 16; ++r) fillRow(r, first + r);
    if (goToFollowsPage()) goTo_->setText(QString::number(first + pageBase()));
    goTo_->setFocus();
    // Setting -1 makes the next drag move restart the two-second wait.
    ScrollStartTime = -1;
    // Disabling the bar takes the keyboard off it; not in the middle of a
    // drag, which would leave the thumb where the page is not.
    if (!VScroll1->isSliderDown()) {
        VScroll1->setEnabled(false);
        VScroll1->setEnabled(true);
    }
}

void PagedWindow::VScroll1_Change() { pageFill(VScroll1->value()); }

void PagedWindow::VScroll1_Scroll(int position) {
    const double now = scrollClock();
    // The first move of a drag only records its start; the page stays where it is.
    if (ScrollStartTime <= 0) {
        ScrollStartTime = static_cast<float>(now);
        return;
    }
    double waited = now - ScrollStartTime;
    // For example, a start at 86399 and a reading of 1 give -86398 + 86400 = 2, which is still
    // within the wait.
    if (waited < 0) waited += 24 * 3600;  // past midnight
    if (waited <= 2.0) return;
    // The value follows the thumb, so that the rows the polling loop fills
    // are the rows the labels name.
    if (position != VScroll1->value()) VScroll1->setValue(position);
    else pageFill(position);
}

void PagedWindow::GoTo_KeyPress(int &keyAscii) {
    bool &editing = goToEditing();
    // The first key of an entry clears the box, as does R in windows that allow a restart.
    if (!editing || (goToRestartKeys() && (keyAscii == 'R' || keyAscii == 'r'))) {
        goTo_->clear();
        editing = true;
    }
    if (keyAscii != 13) return;
    keyAscii = 0;
    if (const auto page = goToPage()) VScroll1->setValue(*page);
    editing = false;
    goTo_->setFocus();
}

std::optional<int> PagedWindow::goToPage() {
    const int32_t base = pageBase();
    const QString typed = goTo_->text().trimmed();
    // Enter alone goes to the first page; a whole number past either end
    // goes to that end's page. The box shows the number gone to.
    const auto asked = typed.isEmpty() ? std::optional<double>(base + 1.0) : wholeDecimalNumber(typed);
    if (!asked) {
        // Text, or a number between two resources: the page stays.
        ShowStatus(QStringLiteral("Nothing changed: GoTo takes whole numbers, not %1.").arg(typed));
        goTo_->setText(QString::number(VScroll1->value() + base));
        return std::nullopt;
    }
    // With base 32000, typing 32010 gives 10. Typing 5 gives -31995, which clamps to 1, and the
    // box then shows 32001.
    const int page = static_cast<int>(std::clamp(*asked - base, 1.0, double(VScroll1->maximum())));
    goTo_->setText(QString::number(page + base));
    return page;
}
