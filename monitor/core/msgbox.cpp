/*
 * MsgBox and CommonDialog::show each pack their arguments into a call record and count themselves
 * as open with a HeldBox for the whole call. They hand that record to the installed
 * DialogResponder when there is one, and build a modal QMessageBox or QFileDialog only when there
 * is none. MsgBox splits the style into a button set, an icon and a default button, then maps the
 * Qt button clicked back to an MsgBoxResult. The file dialogs write the chosen name and filter
 * back into the CommonDialog. Cancel returns false, or raises error 32755 when CancelError is set.
 */
#include "core/msgbox.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include "core/runtime_error.h"
#include "core/shell.h"

namespace {
// Not owned; while it is null, the real Qt widgets are shown.
DialogResponder *g_responder = nullptr;
// Number of HeldBox objects alive; the HeldBox constructor and destructor are the only code here
// that changes it.
int g_open = 0;

struct ButtonSpec {
    QMessageBox::StandardButton button;
    int result;
};

// The list order is both the order the buttons are added and the index the default-button bits
// choose. A button value outside 1 to 5, such as 6 or 7, gets OK alone.
std::vector<ButtonSpec> buttonsOf(int buttons) {
    switch (buttons) {
    case mbOKCancel: return {{QMessageBox::Ok, mbOK}, {QMessageBox::Cancel, mbCancel}};
    case mbAbortRetryIgnore:
        return {{QMessageBox::Abort, mbAbort}, {QMessageBox::Retry, mbRetry}, {QMessageBox::Ignore, mbIgnore}};
    case mbYesNoCancel: return {{QMessageBox::Yes, mbYes}, {QMessageBox::No, mbNo}, {QMessageBox::Cancel, mbCancel}};
    case mbYesNo: return {{QMessageBox::Yes, mbYes}, {QMessageBox::No, mbNo}};
    case mbRetryCancel: return {{QMessageBox::Retry, mbRetry}, {QMessageBox::Cancel, mbCancel}};
    default: return {{QMessageBox::Ok, mbOK}};
    }
}
}  // namespace

QString appTitle() { return QStringLiteral("ORV Monitor"); }

int openBoxes() { return g_open; }

HeldBox::HeldBox() { ++g_open; }
HeldBox::~HeldBox() { --g_open; }

void installDialogResponder(DialogResponder *r) { g_responder = r; }
DialogResponder *dialogResponder() { return g_responder; }

int MsgBox(const QString &prompt, int style, const QString &title) {
    MsgBoxCall call;
    call.prompt = prompt;
    call.title = title.isEmpty() ? appTitle() : title;
    // For style 291 (mbYesNoCancel 3 + mbQuestion 32 + mbDefaultButton2 256), buttons is 3 and
    // icon is 32.
    call.buttons = style & 7;
    call.icon = style & 0x70;
    call.style = style;
    // Held before the responder branch, so a box a test answers also counts in openBoxes until
    // MsgBox returns.
    const HeldBox open;
    // The responder's answer is returned as given, without checking it against the box's buttons.
    if (g_responder) return g_responder->answerBox(call);

    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(call.title);
    box.setText(prompt);
    switch (call.icon) {
    case mbCritical: box.setIcon(QMessageBox::Critical); break;
    case mbQuestion: box.setIcon(QMessageBox::Question); break;
    case mbExclamation: box.setIcon(QMessageBox::Warning); break;
    case mbInformation: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    const auto specs = buttonsOf(call.buttons);
    for (const auto &s : specs) box.addButton(s.button);
    // Default button 3 wins when both bits are set (768). A default past the end of the list, such
    // as the third button of OKCancel, leaves Qt's own choice.
    const size_t def = (style & mbDefaultButton3) ? 2 : (style & mbDefaultButton2) ? 1 : 0;
    if (def < specs.size()) box.setDefaultButton(specs[def].button);
    // The close box answers as Cancel where there is one, else as the only button.
    for (const auto &s : specs)
        if (s.result == mbCancel || specs.size() == 1) box.setEscapeButton(s.button);
    box.exec();
    const auto clicked = box.standardButton(box.clickedButton());
    for (const auto &s : specs)
        if (s.button == clicked) return s.result;
    // A click that matches no listed button counts as Cancel where the box has one, else as the
    // first button.
    for (const auto &s : specs)
        if (s.result == mbCancel) return mbCancel;
    return specs.front().result;
}

// Reads the filter as name/pattern pairs, so a trailing name without a pattern is dropped.
// Semicolons become the spaces Qt separates patterns with. Example: "Text Files(*.TXT)|*.TXT"
// gives "Text Files (*.TXT)".
QStringList qtNameFilters(const QString &filter) {
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i];
        const QString patterns = QString(parts[i + 1]).replace(u';', u' ');
        // Qt reads the patterns from the brackets of the name.
        name.remove(QRegularExpression(QStringLiteral("\\(.*\\)")));
        out << QStringLiteral("%1 (%2)").arg(name.trimmed(), patterns);
    }
    return out;
}

bool CommonDialog::ShowOpen(QWidget *parent) { return show(FileDialogKind::Open, parent); }
bool CommonDialog::ShowSave(QWidget *parent) { return show(FileDialogKind::Save, parent); }

// Both ShowOpen and ShowSave come here; the properties are copied into the call record so a
// responder sees what the dialog would be given.
bool CommonDialog::show(FileDialogKind kind, QWidget *parent) {
    FileDialogCall call;
    call.kind = kind;
    call.title = DialogTitle;
    call.filter = Filter;
    call.filterIndex = FilterIndex;
    call.fileName = FileName;
    call.initDir = InitDir;
    call.defaultExt = DefaultExt;

    FileDialogAnswer answer;
    const HeldBox open;
    if (g_responder) {
        answer = g_responder->answerFile(call);
    } else {
        QFileDialog dialog(parent ? parent : QApplication::activeWindow());
        dialog.setWindowTitle(DialogTitle.isEmpty() ? (kind == FileDialogKind::Open ? QStringLiteral("Open")
                                                                                   : QStringLiteral("Save As"))
                                                    : DialogTitle);
        dialog.setAcceptMode(kind == FileDialogKind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        dialog.setFileMode(kind == FileDialogKind::Open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        // The windows ask about an existing file themselves.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        const QStringList filters = qtNameFilters(Filter);
        if (!filters.isEmpty()) {
            dialog.setNameFilters(filters);
            // FilterIndex counts from 1; a value outside the list leaves Qt's initial selection.
            if (FilterIndex >= 1 && FilterIndex <= filters.size()) dialog.selectNameFilter(filters[FilterIndex - 1]);
        }
        if (!DefaultExt.isEmpty()) dialog.setDefaultSuffix(DefaultExt);
        if (!InitDir.isEmpty()) dialog.setDirectory(InitDir);
        if (!FileName.isEmpty()) dialog.selectFile(FileName);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            answer = dialog.selectedFiles().front();
            const int idx = filters.indexOf(dialog.selectedNameFilter());
            // Written back counting from 1, so the next call starts on the filter last used.
            if (idx >= 0) FilterIndex = idx + 1;
        }
    }
    // A responder's nullopt, a rejected dialog, and an accepted one with no selected file all
    // count as Cancel.
    cancelled_ = !answer.has_value();
    if (cancelled_) {
        if (CancelError) throw RuntimeError(32755, QStringLiteral("Cancel was selected."));
        return false;
    }
    // Only a chosen name replaces FileName; on Cancel it keeps its earlier value.
    FileName = *answer;
    return true;
}

// Reads neither HelpCommand nor HelpContext. An empty HelpFile returns false without calling the
// shell.
bool CommonDialog::ShowHelp() {
    if (HelpFile.isEmpty()) return false;
    return ShellOpen(HelpFile);
}
