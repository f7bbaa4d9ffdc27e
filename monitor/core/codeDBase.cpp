/*
 * Keeps the symbol database, SYMBOL.MDB in the data folder, and the in-memory snapshots read from
 * it, one per code. CreateSymbolDatabase makes an empty table, and OpenSymbolSnapshots then loads
 * each code's rows into its snapshot. A snapshot's find methods search those rows and set the
 * current row that Name reads. SymbolTable writes through a named connection, with its prepared
 * statements kept for one update between BeginUpdate and EndUpdate. An import fills a second file,
 * SYMBOL.NEW, through its own connection, and InstallSymbolImportDatabase moves it over the main
 * file; InputSymbolName and OutputSymbolName look names up in the snapshots.
 */
#include "core/codeDBase.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>
#include <utility>

#include "core/globals.h"
#include "core/msgbox.h"
#include "core/runtime_error.h"
#include "core/basics.h"

namespace {

// Helpers below default to this name, so they work on the main database unless given another
// connection.
const QString &ConnectionName = SymbolConnection;

// A database and the files SQLite keeps beside it; nothing else of the
// folder is ever removed.
QStringList databaseFiles(const QString &db = SymbolDatabasePath()) {
    // The extra names are SQLite's journal and write-ahead log files.
    return {db, db + QStringLiteral("-journal"), db + QStringLiteral("-wal"), db + QStringLiteral("-shm")};
}

[[noreturn]] void raise(const QString &what) { throw RuntimeError(RuntimeErrors::DatabaseError, what); }

void exec(QSqlQuery &q, const QString &sql) {
    // A failed statement becomes a DatabaseError carrying the driver's message.
    if (!q.exec(sql)) raise(q.lastError().text());
}

void dropConnection(const QString &name) {
    if (!QSqlDatabase::contains(name)) return;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

void closeConnection() {
    // Snapshots are emptied and the recordset is closed before the connection goes. setOpen drops
    // its prepared statements first, so none outlives the connection.
    for (SymbolSnapshot *s : symbolSnapshots()) s->close();
    SymbolsRecordset.setOpen(false);
    dropConnection(ConnectionName);
}

void removeFiles(const QString &db = SymbolDatabasePath()) {
    for (const QString &f : databaseFiles(db)) {
        // Files that do not exist are skipped. The first one that cannot be deleted raises, and
        // the files after it are left in place.
        if (QFileInfo::exists(f) && !QFile::remove(f))
            raise(QStringLiteral("Cannot delete %1: %2").arg(f, QFile(f).errorString()));
    }
}

QSqlDatabase database(const QString &name = ConnectionName) {
    // Passing false means a closed connection is returned as it is, not reopened.
    if (!QSqlDatabase::contains(name)) raise(QStringLiteral("The symbol database is not open."));
    return QSqlDatabase::database(name, false);
}

// Opens the file as that connection's database.
void openConnection(const QString &name, const QString &path) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    // SQLite creates the file if it does not exist yet.
    if (!db.open()) raise(db.lastError().text());
}

// Creates the empty table Symbols and its index in that connection's file;
// the import's also with the index by code, number and value by which a
// later line renames the row of an earlier one.
void createTable(const QString &name, bool importKey = false) {
    QSqlQuery q(database(name));
    // NOCASE makes Code and Name compare without regard to case, both in the indexes and in WHERE
    // clauses. The typeof checks refuse text or real values in Number and Value.
    exec(q, QStringLiteral("CREATE TABLE Symbols ("
                           " Code TEXT NOT NULL COLLATE NOCASE CHECK (length(Code) <= 20),"
                           " Number INTEGER NOT NULL CHECK (typeof(Number) = 'integer'"
                           "   AND Number BETWEEN -2147483648 AND 2147483647),"
                           " Value INTEGER NOT NULL CHECK (typeof(Value) = 'integer'"
                           "   AND Value BETWEEN -2147483648 AND 2147483647),"
                           " Name TEXT NOT NULL COLLATE NOCASE CHECK (length(Name) <= 40))"));
    // Rows differing only in the case of Code or Name count as duplicates here.
    exec(q, QStringLiteral("CREATE UNIQUE INDEX PrimaryKey ON Symbols (Code, Number, Value, Name)"));
    // Store's ON CONFLICT (Code, Number, Value) names exactly these columns, so a later row with
    // the same three replaces the earlier row's name.
    if (importKey) exec(q, QStringLiteral("CREATE UNIQUE INDEX ImportKey ON Symbols (Code, Number, Value)"));
}

// A text as an SQL literal.
QString literal(const QString &text) {
    QString out = text;
    // Quotes are doubled: O'Brien becomes 'O''Brien'.
    out.replace(u'\'', QStringLiteral("''"));
    return u'\'' + out + u'\'';
}

QString stripQuotes(QString s) {
    s = s.trimmed();
    // Only one matching pair of outer quotes is removed: "'ab'" gives ab, but "'ab\"" is left as
    // it is.
    if (s.size() >= 2 && ((s.startsWith(u'\'') && s.endsWith(u'\'')) || (s.startsWith(u'"') && s.endsWith(u'"'))))
        return s.mid(1, s.size() - 2);
    return s;
}

}  // namespace

QString SymbolDataFolder() {
    // A non-empty ORVMON_DATA_DIR overrides the standard location.
    const QByteArray env = qgetenv("ORVMON_DATA_DIR");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/orvmon");
}

QString SymbolDatabasePath() { return SymbolDataFolder() + QStringLiteral("/SYMBOL.MDB"); }

std::vector<SymbolSnapshot *> symbolSnapshots() {
    return {&SymAnalogInputs, &SymAnalogOutputs, &SymRegisters2, &SymFlags,         &SymDigitalInputs,
            &SymRegisters,    &SymServos,        &SymSteps,      &SymDigitalOutputs};
}

// ---- Snapshots ------------------------------------------------------------------

void SymbolSnapshot::open(std::vector<SymbolRow> rows) {
    // No row is current after opening, so Name gives an empty text until a find succeeds.
    rows_ = std::move(rows);
    open_ = true;
    noMatch_ = true;
    current_ = -1;
}

void SymbolSnapshot::close() {
    rows_.clear();
    open_ = false;
    noMatch_ = true;
    current_ = -1;
}

QString SymbolSnapshot::Name() const {
    return current_ >= 0 && current_ < static_cast<qsizetype>(rows_.size()) ? rows_[current_].name : QString();
}

bool SymbolSnapshot::findWith(const std::function<bool(const SymbolRow &)> &test) {
    // The result is reset before the search, so a failed find leaves no current row.
    current_ = -1;
    noMatch_ = true;
    if (!open_) return false;
    // The first match in stored order wins, which is Number, then rowid, as OpenSymbolSnapshots
    // loads them.
    for (size_t i = 0; i < rows_.size(); ++i)
        if (test(rows_[i])) {
            current_ = static_cast<qsizetype>(i);
            noMatch_ = false;
            return true;
        }
    return false;
}

bool SymbolSnapshot::findFirst(int32_t number) {
    return findWith([&](const SymbolRow &r) { return r.number == number; });
}

bool SymbolSnapshot::findFirst(int32_t number, int32_t value) {
    return findWith([&](const SymbolRow &r) { return r.number == number && r.value == value; });
}

// Parses criteria such as "[Number] = 5 AND Name = 'Pump'": terms joined only by AND, each a
// field, "=" and a value. Field names are matched without regard to case. Any other form, or a
// field other than the four columns, raises.
bool SymbolSnapshot::FindFirst(const QString &criteria) {
    struct Term {
        QString field;
        QString text;
    };
    std::vector<Term> terms;
    static const QRegularExpression andSplit(QStringLiteral("\\s+AND\\s+"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression term(QStringLiteral("^\\s*\\[?(\\w+)\\]?\\s*=\\s*(.+?)\\s*$"));
    for (const QString &part : criteria.split(andSplit)) {
        const auto m = term.match(part);
        if (!m.hasMatch()) raise(QStringLiteral("Syntax error in criteria: %1").arg(criteria));
        const QString field = m.captured(1).toLower();
        if (field != u"number" && field != u"value" && field != u"code" && field != u"name")
            raise(QStringLiteral("Unknown field %1 in criteria: %2").arg(m.captured(1), criteria));
        terms.push_back({field, stripQuotes(m.captured(2))});
    }
    return findWith([&](const SymbolRow &r) {
        for (const Term &t : terms) {
            if (t.field == u"number" || t.field == u"value") {
                // Numbers are read through leadingNumber, so "&H10" matches 16 and "abc" matches
                // 0. A value like 5.5 can never equal a whole column.
                const double want = leadingNumber(t.text);
                if ((t.field == u"number" ? r.number : r.value) != want) return false;
            } else if ((t.field == u"code" ? r.code : r.name).compare(t.text, Qt::CaseInsensitive) != 0) {
                return false;
            }
        }
        return true;
    });
}

// ---- Table ------------------------------------------------------------------------

struct SymbolTable::Statements {
    QSqlQuery insert;
    QSqlQuery rename;
    // Placeholders are positional, so callers must bind values in each statement's column order.
    explicit Statements(const QSqlDatabase &db) : insert(db), rename(db) {
        if (!insert.prepare(QStringLiteral("INSERT INTO Symbols (Code, Number, Value, Name) VALUES (?, ?, ?, ?)")))
            raise(insert.lastError().text());
        if (!rename.prepare(QStringLiteral("UPDATE Symbols SET Name = ? WHERE Code = ? AND Number = ? AND Value = ?")))
            raise(rename.lastError().text());
    }
};

SymbolTable::SymbolTable(const QString &connection) : connection_(connection) {}
SymbolTable::~SymbolTable() = default;

void SymbolTable::setOpen(bool on) {
    // The statements go before their connection does.
    statements_.reset();
    open_ = on;
}

SymbolTable::Statements &SymbolTable::statements() {
    if (!open_) raise(QStringLiteral("The table Symbols is not open."));
    // Prepared on first use after opening, or after an update has ended.
    if (!statements_) statements_ = std::make_unique<Statements>(database(connection_));
    return *statements_;
}

namespace {
[[noreturn]] void refused(const QSqlQuery &q) {
    // SQLite's own message, such as the constraint that failed, is preferred over Qt's combined
    // text.
    raise(q.lastError().databaseText().isEmpty() ? q.lastError().text() : q.lastError().databaseText());
}
}  // namespace

namespace {
// Runs the prepared statement with these values for its placeholders.
QSqlQuery &execWith(QSqlQuery &q, std::initializer_list<QVariant> values) {
    int i = 0;
    // Values are bound to positions 0, 1, 2 and so on, in list order; Rename therefore passes the
    // name first.
    for (const QVariant &v : values) q.bindValue(i++, v);
    if (!q.exec()) refused(q);
    return q;
}
}  // namespace

void SymbolTable::AddNew(const QString &code, int32_t number, int32_t value, const QString &name) {
    execWith(statements().insert, {code, number, value, name});
}

int SymbolTable::Rename(const QString &code, int32_t number, int32_t value, const QString &name) {
    // Gives the number of rows renamed, which is 0 when no row has that code, number and value.
    return execWith(statements().rename, {name, code, number, value}).numRowsAffected();
}

void SymbolTable::BeginUpdate() {
    // When the table is closed this does nothing and raises nothing.
    if (open_ && !database(connection_).transaction()) raise(database(connection_).lastError().text());
}

// The prepared statements live as long as one update.
void SymbolTable::EndUpdate() {
    statements_.reset();
    if (open_ && !database(connection_).commit()) raise(database(connection_).lastError().text());
}

void SymbolTable::CancelUpdate() {
    statements_.reset();
    // The rollback's result is ignored, and the call is skipped without a connection, so it can
    // run during cleanup after a failure.
    if (open_ && QSqlDatabase::contains(connection_)) database(connection_).rollback();
}

void SymbolTable::Store(const std::vector<SymbolRow> &rows) {
    if (!open_) raise(QStringLiteral("The table Symbols is not open."));
    // An empty list executes nothing, since an INSERT without VALUES rows is not valid SQL.
    if (rows.empty()) return;
    // One statement of literals: binding four values a row costs more than
    // the row itself.
    QString sql = QStringLiteral("INSERT INTO Symbols (Code, Number, Value, Name) VALUES ");
    // Roughly 80 characters are reserved per row.
    sql.reserve(sql.size() + qsizetype(rows.size()) * 80);
    bool first = true;
    for (const SymbolRow &r : rows) {
        // exchange returns true only the first time, so a comma goes before every row except the
        // first.
        if (!std::exchange(first, false)) sql += u',';
        sql += u'(' + literal(r.code) + u',' + QString::number(r.number) + u',' + QString::number(r.value) + u',' +
               literal(r.name) + u')';
    }
    // A row whose code, number and value match an existing row, or an earlier row of this same
    // statement, replaces that row's name instead of failing.
    sql += QStringLiteral(" ON CONFLICT (Code, Number, Value) DO UPDATE SET Name = excluded.Name");
    QSqlQuery q(database(connection_));
    if (!q.exec(sql)) refused(q);
}

int SymbolTable::RecordCount() const {
    if (!open_) return 0;
    QSqlQuery q(database(connection_));
    // A failed query reads as 0 rows.
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM Symbols")) || !q.next()) return 0;
    return q.value(0).toInt();
}

// ---- Creation, snapshots, removal --------------------------------------------------

bool CreateSymbolDatabase() {
    try {
        // The connection is closed before deleting, so no open handle holds the files.
        closeConnection();
        if (QFileInfo::exists(SymbolDatabasePath())) removeFiles();
        if (!QDir().mkpath(SymbolDataFolder()))
            raise(QStringLiteral("Cannot create the folder %1").arg(SymbolDataFolder()));
        openConnection(ConnectionName, SymbolDatabasePath());
        createTable(ConnectionName);
        // Only the table is opened here; snapshots stay closed until OpenSymbolSnapshots runs.
        SymbolsRecordset.setOpen(true);
        return true;
    } catch (const std::exception &e) {
        closeConnection();
        MsgBox(QStringLiteral("Failed to create Symbol Database file!"));
        MsgBox(describeException(e), mbExclamation);
        return false;
    }
}

void OpenSymbolSnapshots() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        for (SymbolSnapshot *s : symbolSnapshots()) {
            // SymbolCriteria only records a text form of the query; the prepared query below is
            // what runs. After the loop it holds the last code's text.
            SymbolCriteria = QStringLiteral("SELECT * FROM Symbols WHERE [Code] = '") + s->code() +
                             QStringLiteral("' ORDER BY Number");
            QSqlQuery q(database());
            q.setForwardOnly(true);
            // Rows of one number keep the order in which they were stored.
            q.prepare(QStringLiteral("SELECT Code, Number, Value, Name FROM Symbols WHERE Code = ? "
                                     "ORDER BY Number, rowid"));
            q.addBindValue(s->code());
            if (!q.exec()) raise(q.lastError().text());
            std::vector<SymbolRow> rows;
            while (q.next())
                rows.push_back({q.value(0).toString(), q.value(1).toInt(), q.value(2).toInt(), q.value(3).toString()});
            s->open(std::move(rows));
        }
    } catch (const std::exception &) {
        QApplication::restoreOverrideCursor();
        MsgBox(QStringLiteral("Failed to create Symbol Snapshots!"));
        return;
    }
    QApplication::restoreOverrideCursor();
}

bool CloseSymbolDatabase() {
    try {
        closeConnection();
        // Returns false, with the reason in a message box, if closing or deleting fails.
        removeFiles();
        return true;
    } catch (const std::exception &e) {
        MsgBox(QStringLiteral("Failed to delete Symbol Database file!") + u'\n' + describeException(e));
        return false;
    }
}

// ---- The import's database ----------------------------------------------------------

QString SymbolImportPath() { return SymbolDataFolder() + QStringLiteral("/SYMBOL.NEW"); }

void CreateSymbolImportDatabase() {
    // Any earlier import is discarded first.
    DiscardSymbolImportDatabase();
    if (!QDir().mkpath(SymbolDataFolder())) raise(QStringLiteral("Cannot create the folder %1").arg(SymbolDataFolder()));
    // Leftover files from an earlier import are deleted, and one that cannot be deleted raises.
    removeFiles(SymbolImportPath());
    try {
        openConnection(SymbolImportConnection, SymbolImportPath());
        createTable(SymbolImportConnection, true);
    } catch (...) {
        DiscardSymbolImportDatabase();
        throw;
    }
    SymbolImportTable.setOpen(true);
}

void InstallSymbolImportDatabase() {
    // Order matters: the import's statements and connection are released and the main files are
    // deleted before the rename, because QFile::rename fails when the target already exists.
    SymbolImportTable.setOpen(false);
    dropConnection(SymbolImportConnection);
    closeConnection();
    removeFiles();
    if (!QFile::rename(SymbolImportPath(), SymbolDatabasePath()))
        raise(QStringLiteral("Cannot rename %1 to %2").arg(SymbolImportPath(), SymbolDatabasePath()));
    // The moved file is gone from this name; this removes any side files still left under it.
    removeFiles(SymbolImportPath());
    openConnection(ConnectionName, SymbolDatabasePath());
    // The snapshots stay closed until OpenSymbolSnapshots is called again.
    SymbolsRecordset.setOpen(true);
}

void DiscardSymbolImportDatabase() {
    SymbolImportTable.CancelUpdate();
    SymbolImportTable.setOpen(false);
    dropConnection(SymbolImportConnection);
    // Failures to delete are ignored here, unlike in removeFiles.
    for (const QString &f : databaseFiles(SymbolImportPath())) QFile::remove(f);
}

// ---- Digital input and output names -----------------------------------------------------

namespace {
QString lookup(SymbolSnapshot &snapshot, int32_t n, int32_t value, const QString &fallback) {
    // While SymbolFilePath is empty, every lookup gives the fallback name without searching.
    if (SymbolFilePath.isEmpty()) return fallback;
    SymbolCriteria = QStringLiteral("Number = %1 AND Value = %2").arg(n).arg(value);
    if (!snapshot.findFirst(n, value)) return fallback;
    // The name found is also left in SymbolNameField.
    SymbolNameField = snapshot.Name();
    return SymbolNameField;
}
}  // namespace

SymbolDisplay InputSymbolName(int32_t n, int32_t state) {
    // An input that is on shows the name stored for value 0, one that is off
    // the name for value 1.
    if (state == 1)
        return {lookup(SymDigitalInputs, n, 0, QStringLiteral("in_%1A").arg(n)), QStringLiteral("On"),
                ColourDarkGreen};
    // Any state other than 1 or 0 gives an empty display. With input 3 on and no stored row, the
    // result is "in_3A", "On" in dark green.
    if (state == 0)
        return {lookup(SymDigitalInputs, n, 1, QStringLiteral("in_%1B").arg(n)), QStringLiteral("Off"), ColourRed};
    return {};
}

SymbolDisplay OutputSymbolName(int32_t n, int32_t state) {
    if (state == 1)
        return {lookup(SymDigitalOutputs, n, 1, QStringLiteral("OUT_%1_ON").arg(n)), QStringLiteral("On"),
                ColourDarkGreen};
    // Every state other than 1 shows Off: output 2 with state 5 gives "OUT_2_OFF" when no row is
    // found.
    return {lookup(SymDigitalOutputs, n, 0, QStringLiteral("OUT_%1_OFF").arg(n)), QStringLiteral("Off"), ColourRed};
}
