#include "main/symbolimport.h"

#include <QFile>
#include <QVBoxLayout>
#include <cstdio>

#include "core/basics.h"
#include "core/codeDBase.h"
#include "core/globals.h"
#include "core/runtime_error.h"
#include "core/textlines.h"
#include "main/frmMain.h"

// ---- Parser -------------------------------------------------------------------------

QStringList SymbolFileParser::split(const QString &line) { return splitFields(line); }

QString SymbolFileParser::Field(int k) const {
    return k >= 1 && k <= fields_.size() ? fields_[k - 1] : QStringLiteral("");
}

namespace {
constexpr int BadFileFormat = 321;
[[noreturn]] void refuse(const QString &why) { throw RuntimeError(BadFileFormat, why); }
}  // namespace

void SymbolFileParser::take(const QByteArray &bytes, bool ended) {
    if (bytes.contains('\0')) refuse(QStringLiteral("a NUL byte: ") + QuotedLine(bytes));
    fields_ = split(QString::fromLatin1(bytes));
    // A line that the end of the file cut off before its name may have lost
    // a digit of its numbers too.
    if (!ended && !fields_.isEmpty() && fields_.size() < 4)
        refuse(QStringLiteral("the last line is cut off (no line end, %1 of the 4 fields): ").arg(fields_.size()) +
               QuotedLine(bytes));
}

void SymbolFileParser::Open() {
    lines_ = std::make_unique<TextLineReader>(MaxSymbolLineLength);
    if (!lines_->open(FileName))
        throw RuntimeError(RuntimeErrors::FileNotFound, QStringLiteral("File not found: ") + FileName);
    size_ = std::max<qint64>(1, lines_->size());
    percent_ = 0;
    line_ = 0;
    fields_.clear();
    if (Begin) Begin();
}

// The next line into bytes; False at the end of the file.
bool SymbolFileParser::readLine(QByteArray &bytes) {
    const TextLineReader::Read read = lines_->next(bytes);
    line_ = lines_->lineNumber();
    if (read == TextLineReader::Read::End) return false;
    if (read == TextLineReader::Read::Error)
        throw RuntimeError(57, QStringLiteral("Device I/O error (") + lines_->errorString() + u')');
    if (read == TextLineReader::Read::TooLong) {
        if (bytes.contains('\0')) take(bytes, true);
        refuse(QStringLiteral("longer than %1 characters: ").arg(MaxSymbolLineLength) + QuotedLine(bytes));
    }
    return true;
}

bool SymbolFileParser::Read(qsizetype maxLines, qint64 maxBytes) {
    if (!lines_) return false;
    const qint64 from = lines_->position();
    QByteArray bytes;
    try {
        for (qsizetype n = 0; n < maxLines && lines_->position() - from < maxBytes; ++n) {
            if (!readLine(bytes)) {
                lines_.reset();
                fields_.clear();
                percent_ = 100;
                if (End) End();
                return false;
            }
            take(bytes, lines_->lineEnded());
            percent_ = int16_t(std::min<qint64>(100, lines_->position() * 100 / size_));
            // A blank line names nothing.
            if (!fields_.isEmpty() && Line) Line();
        }
    } catch (const RuntimeError &e) {
        lines_.reset();
        fields_.clear();
        throw RuntimeError(e.number(), FileName + QStringLiteral(", line %1: ").arg(line_) + e.description());
    }
    return true;
}

void SymbolFileParser::Start() {
    Open();
    while (Read(SymbolImport::SliceLines, SymbolImport::SliceBytes)) {
    }
}

// ---- Progress window ----------------------------------------------------------------------

frmSymbol::frmSymbol() : Form(QStringLiteral("frmSymbol")) {}

void frmSymbol::buildControls() {
    setWindowTitle(QStringLiteral("Scanning Symbol File"));
    auto *layout = new QVBoxLayout(this);
    VSElastic1 = named(new SSPanel(QString(), this), QStringLiteral("VSElastic1"));
    VSElastic1->setFloodType(1);
    VSElastic1->setMinimumSize(360, 40);
    layout->addWidget(VSElastic1);
    cmdCancel = named(new SSCommand(QStringLiteral("Cancel"), this), QStringLiteral("cmdCancel"));
    layout->addWidget(cmdCancel, 0, Qt::AlignHCenter);
    connect(cmdCancel, &QPushButton::clicked, this, [] {
        if (SymbolImport *import = SymbolImport::running()) import->cancel();
    });
}

void frmSymbol::Form_Unload(int &cancel) {
    (void)cancel;
    // Closing the window cancels the import it shows.
    if (SymbolImport *import = SymbolImport::running()) import->cancel();
}

// ---- The parse ------------------------------------------------------------------------------

namespace {
// A field's number as a 32-bit whole number.
int32_t wholeField(const QString &field, const char *what) {
    const auto v = roundToWhole(leadingNumber(field), BoxBits::Bits32);
    if (!v) refuse(QStringLiteral("the %1 %2 does not fit in 32 bits").arg(QLatin1String(what), QuotedLine(field)));
    return *v;
}

QString plainNumber(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15G", v);
    return QString::fromLatin1(buf);
}

// The Code field's size in the symbol database.
constexpr qsizetype CodeFieldLength = 20;
}  // namespace

SymbolLine ReadSymbolLine(const SymbolFileParser &parser) {
    SymbolLine s;
    s.code = plainNumber(leadingNumber(parser.Field(1)));
    if (s.code.size() > CodeFieldLength)
        refuse(QStringLiteral("the code %1 (%2) is longer than the %3 characters of its field")
                   .arg(QuotedLine(parser.Field(1)), s.code)
                   .arg(CodeFieldLength));
    s.number = wholeField(parser.Field(2), "number");
    s.value = wholeField(parser.Field(3), "value");
    s.name = parser.Field(4).left(40);
    return s;
}

namespace {
// The criterion of the rows of a line's code, number and value.
QString criterionOf(const QString &code, int32_t number, int32_t value) {
    return QStringLiteral("[Code] = ") + code + QStringLiteral(" AND [Number] = ") + QString::number(number) +
           QStringLiteral(" AND [Value] = ") + QString::number(value);
}

// A line of the symbol file into the table: the rows of its code, number
// and value take its name, or it adds one.
void storeSymbolLine(SymbolTable &table, const SymbolFileParser &parser) {
    const auto [code, number, value, name] = ReadSymbolLine(parser);
    SymbolCriteria = criterionOf(code, number, value);
    if (table.Rename(code, number, value, name) == 0) table.AddNew(code, number, value, name);
}

void showProgress(int16_t percent) {
    frmSymbol &progress = form<frmSymbol>();
    progress.VSElastic1->setFloodPercent(percent);
    progress.VSElastic1->setCaption(numberWithBlank(percent) +
                                    QStringLiteral("% of symbol file processed ... please wait."));
}

QPointer<SymbolImport> &runningImport() {
    static QPointer<SymbolImport> running;
    return running;
}
}  // namespace

void ParseSymbolFile(const QString &path) {
    SymbolFileParser parser;
    parser.FileName = path;
    parser.Begin = [] { SymbolsRecordset.BeginUpdate(); };
    parser.Line = [&parser] { storeSymbolLine(SymbolsRecordset, parser); };
    parser.End = [] { SymbolsRecordset.EndUpdate(); };
    try {
        parser.Start();
    } catch (...) {
        SymbolsRecordset.CancelUpdate();
        throw;
    }
}

// ---- The import a slice at a time ---------------------------------------------------

SymbolImport *SymbolImport::running() { return runningImport().data(); }

SymbolImport *SymbolImport::start(const QString &path, Origin origin, QString &why) {
    if (running()) {
        why = QStringLiteral("The symbol file %1 is being imported: wait for it, or cancel it, first.")
                  .arg(running()->path());
        return nullptr;
    }
    auto *import = new SymbolImport(path, origin);
    try {
        CreateSymbolImportDatabase();
        import->parser_.Open();
    } catch (const std::exception &e) {
        DiscardSymbolImportDatabase();
        why = describeException(e);
        delete import;
        return nullptr;
    }
    runningImport() = import;
    import->held_.emplace();
    showProgress(0);
    form<frmSymbol>().Show();
    import->scheduleNext();
    return import;
}

SymbolImport::SymbolImport(const QString &path, Origin origin) : path_(path), origin_(origin) {
    parser_.FileName = path;
    parser_.Begin = [] { SymbolImportTable.BeginUpdate(); };
    parser_.Line = [this] {
        const auto [code, number, value, name] = ReadSymbolLine(parser_);
        rows_.push_back({code, number, value, name});
    };
    parser_.End = [this] { read_ = true; };
}

SymbolImport::~SymbolImport() = default;

// The next slice runs from the event loop, after what waits there: a
// repaint, a polling tick, a DDE request.
void SymbolImport::scheduleNext() {
    QMetaObject::invokeMethod(this, [this] { step(); }, Qt::QueuedConnection);
}

bool SymbolImport::step() {
    if (outcome_ != Outcome::Running) return false;
    ++slices_;
    try {
        const bool more = parser_.Read(SliceLines, SliceBytes);
        SymbolImportTable.Store(rows_);
        if (!rows_.empty()) SymbolCriteria = criterionOf(rows_.back().code, rows_.back().number, rows_.back().value);
        rows_.clear();
        if (more) {
            showProgress(parser_.Percent());
            scheduleNext();
            return true;
        }
    } catch (const std::exception &e) {
        fail(describeException(e));
        return false;
    }
    finish();
    return false;
}

void SymbolImport::finish() {
    try {
        SymbolImportTable.EndUpdate();
    } catch (const std::exception &e) {
        fail(describeException(e));
        return;
    }
    try {
        InstallSymbolImportDatabase();
    } catch (const std::exception &e) {
        // The symbols in use are gone by now: none are shown until another
        // file is imported.
        DiscardSymbolImportDatabase();
        for (SymbolSnapshot *s : symbolSnapshots()) s->close();
        SymbolFilePath.clear();
        end(Outcome::Failed, QStringLiteral("Failed to create symbol database!\n") + describeException(e));
        return;
    }
    SymbolFilePath = path_;
    OpenSymbolSnapshots();
    end(Outcome::Done, QStringLiteral("New Symbol Database created."));
}

void SymbolImport::fail(const QString &why) {
    DiscardSymbolImportDatabase();
    end(Outcome::Failed, QStringLiteral("Failed to create symbol database!\n") + why);
}

void SymbolImport::cancel() {
    if (outcome_ != Outcome::Running) return;
    DiscardSymbolImportDatabase();
    end(Outcome::Cancelled, QStringLiteral("Symbol file import cancelled: the symbols in use are kept."));
}

// Ends the import: the progress window goes, DDE commands run again, and
// the import is deleted once the event loop is back.
void SymbolImport::end(Outcome outcome, const QString &status) {
    outcome_ = outcome;
    held_.reset();
    if (runningImport() == this) runningImport() = nullptr;
    if (formLoaded<frmSymbol>()) form<frmSymbol>().Hide();
    if (formLoaded<frmMain>()) {
        frmMain &m = form<frmMain>();
        if (origin_ == Origin::Command) m.setStatus(status);
        m.update();
    }
    Q_EMIT ended(outcome);
    deleteLater();
}

void frmMain::ImportSymbolFile() {
    if (SymbolImport *import = SymbolImport::running()) {
        setStatus(QStringLiteral("The symbol file %1 is being imported: wait for it, or cancel it, first.")
                      .arg(import->path()));
        return;
    }
    CMDialog1.DefaultExt = QStringLiteral("SYM");
    CMDialog1.Filter = QStringLiteral("Symbol Files(*.SYM)|*.SYM|All Files(*.*)|*.*");
    CMDialog1.FilterIndex = 1;
    // The dialog is shared with the other file commands and still holds
    // their last name: a cancel chooses no file and changes nothing.
    if (!CMDialog1.ShowOpen(this) || CMDialog1.FileName.isEmpty()) return;
    // The dialog's loop may have let another import start.
    if (SymbolImport::running()) return;
    setStatus(QStringLiteral("Creating database, please wait ..."));
    // The file is read into a database of its own: one that cannot be taken
    // whole, or a cancel, leaves the symbols and the symbol file in use as
    // they were.
    QString why;
    if (!SymbolImport::start(CMDialog1.FileName, SymbolImport::Origin::Command, why))
        setStatus(QStringLiteral("Failed to create symbol database!\n") + why);
}
