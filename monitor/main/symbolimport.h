// Reading a symbol file (.SYM) into the symbol database: the line parser,
// the progress window and the import itself.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/msgbox.h"
#include "core/textlines.h"

#include "core/codeDBase.h"
#include "core/controls.h"
#include "core/forms.h"

// The longest line a symbol file may hold.
inline constexpr qsizetype MaxSymbolLineLength = 65536;

// Reads a text file line by line and splits each line into fields at blanks,
// commas and tabs (a run of them is one separator; separators at the start
// or end of a line make no empty field). A line ends at CR LF, LF or CR.
// Start() raises Begin once, Line once per line that has a field and End
// once, all before it returns; Open() and then Read() until it gives False do
// the same a slice at a time. During Line, Field(k) is field k (from 1,
// empty past the last), LineNumber() its line and Percent() how much of the
// file has been read.
class SymbolFileParser {
public:
    QString FileName;
    std::function<void()> Begin;
    std::function<void()> Line;
    std::function<void()> End;

    // Raises RuntimeError when the file cannot be read, and for a line it
    // cannot take whole: a NUL byte, a line longer than MaxSymbolLineLength,
    // a last line cut off before its four fields. An error raised by Line
    // is raised again with the file and the line in front of its text.
    void Start();
    // Opens the file and raises Begin.
    void Open();
    // Reads on until maxLines lines or maxBytes bytes more have been read;
    // False once the file is read through (End raised).
    bool Read(qsizetype maxLines, qint64 maxBytes);
    QString Field(int k) const;
    int NumFields() const { return int(fields_.size()); }
    int16_t Percent() const { return percent_; }
    qsizetype LineNumber() const { return line_; }

    static QStringList split(const QString &line);

private:
    void take(const QByteArray &bytes, bool ended);
    bool readLine(QByteArray &bytes);

    std::unique_ptr<TextLineReader> lines_;
    qint64 size_ = 1;
    QStringList fields_;
    int16_t percent_ = 0;
    qsizetype line_ = 0;
};

// One symbol of a line: its code as the decimal text of field 1's number,
// the number and value as 32-bit integers, the name cut to 40 characters.
struct SymbolLine {
    QString code;
    int32_t number = 0;
    int32_t value = 0;
    QString name;
};
// Raises RuntimeError for a code longer than the Code field's 20
// characters, and for a number or value that does not fit in 32 bits.
SymbolLine ReadSymbolLine(const SymbolFileParser &parser);

// The progress window of a symbol file import, with its Cancel button;
// closing it cancels too.
class frmSymbol : public Form {
    Q_OBJECT
public:
    frmSymbol();
    SSPanel *VSElastic1 = nullptr;
    SSCommand *cmdCancel = nullptr;

protected:
    void buildControls() override;
    void Form_Unload(int &cancel) override;
};

// Parses the symbol file into the open symbol database at once: one row per
// code, number and value, the file's last name for them winning. Raises
// RuntimeError on a file or database failure, leaving nothing of this parse
// in the database.
void ParseSymbolFile(const QString &path);

// An import of a symbol file, a slice at a time, so that the windows, the
// polling and DDE go on meanwhile (DDE commands and pokes are answered busy,
// as while a box is open). It builds a database of its own beside the one
// in use; only a complete import takes that one's place, and a refused file,
// a failure or Cancel leave the symbols in use as they were. One import
// runs at a time.
class SymbolImport : public QObject {
    Q_OBJECT
public:
    enum class Origin {
        Command,  // File > Open Symbol File: the status line tells the outcome
        StartUp,  // the symbol file in use at start: nothing is reported
    };
    enum class Outcome { Running, Done, Failed, Cancelled };

    // What one slice reads at most: some milliseconds' work.
    static constexpr qsizetype SliceLines = 2000;
    static constexpr qint64 SliceBytes = 256 * 1024;

    // Starts importing the file; the slices run from the event loop. Null,
    // with the reason, when another import runs or the database for it
    // cannot be made.
    static SymbolImport *start(const QString &path, Origin origin, QString &why);
    // The import that runs now, if any.
    static SymbolImport *running();

    const QString &path() const { return path_; }
    Outcome outcome() const { return outcome_; }
    // Slices run so far.
    long slices() const { return slices_; }
    // Reads and stores the next slice now; False once the import has ended.
    bool step();
    // Ends the import now, leaving the symbols in use as they were.
    void cancel();

Q_SIGNALS:
    void ended(SymbolImport::Outcome outcome);

private:
    SymbolImport(const QString &path, Origin origin);
    ~SymbolImport() override;
    void scheduleNext();
    void finish();
    void fail(const QString &why);
    void end(Outcome outcome, const QString &status);

    QString path_;
    Origin origin_;
    Outcome outcome_ = Outcome::Running;
    SymbolFileParser parser_;
    std::vector<SymbolRow> rows_;  // the slice's rows, stored together
    bool read_ = false;  // the parser has read the file through
    long slices_ = 0;
    std::optional<HeldBox> held_;  // DDE commands wait as while a box is open
};
