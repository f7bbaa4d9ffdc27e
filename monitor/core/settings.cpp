#include "core/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <memory>
#include <sys/stat.h>
#include <utility>

#include "core/msgbox.h"
#include "core/textlines.h"

namespace {

QString defaultPath() {
    const QByteArray env = qgetenv("ORVMON_SETTINGS");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/orvmon/settings.txt");
}

std::unique_ptr<SettingsStore> &programStore() {
    static std::unique_ptr<SettingsStore> s;
    return s;
}

QString quote(const QString &s) {
    QString out = QStringLiteral("\"");
    for (QChar c : s) {
        const ushort u = c.unicode();
        if (c == u'\\') out += QStringLiteral("\\\\");
        else if (c == u'"') out += QStringLiteral("\\\"");
        else if (c == u'\n') out += QStringLiteral("\\n");
        else if (c == u'\r') out += QStringLiteral("\\r");
        else if (c == u'\t') out += QStringLiteral("\\t");
        else if (u < 0x20 || u == 0x7F) out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else out += c;
    }
    out += u'"';
    return out;
}

// Reads a quoted text at pos; advances pos past it.
std::optional<QString> unquote(const QString &line, int &pos) {
    if (pos >= line.size() || line.at(pos) != u'"') return std::nullopt;
    QString out;
    for (++pos; pos < line.size(); ++pos) {
        const QChar c = line.at(pos);
        if (c == u'"') {
            ++pos;
            return out;
        }
        if (c != u'\\') {
            out += c;
            continue;
        }
        if (++pos >= line.size()) return std::nullopt;
        const QChar e = line.at(pos);
        if (e == u'\\' || e == u'"') out += e;
        else if (e == u'n') out += u'\n';
        else if (e == u'r') out += u'\r';
        else if (e == u't') out += u'\t';
        else if (e == u'x') {
            if (pos + 2 >= line.size()) return std::nullopt;
            bool ok = false;
            const int v = line.mid(pos + 1, 2).toInt(&ok, 16);
            if (!ok) return std::nullopt;
            out += QChar(v);
            pos += 2;
        } else return std::nullopt;
    }
    return std::nullopt;
}

void skipBlanks(const QString &line, int &pos) {
    while (pos < line.size() && (line.at(pos) == u' ' || line.at(pos) == u'\t')) ++pos;
}

// The key under which a section or value name is found, whatever its case.
QString foldedName(const QString &name) {
    // Names are mostly plain ASCII: their case folds without the Unicode tables.
    for (const QChar c : name)
        if (c.unicode() >= 0x80) return name.toCaseFolded();
    QString out = name;
    for (qsizetype i = 0; i < name.size(); ++i)
        if (name.at(i) >= u'A' && name.at(i) <= u'Z') out[i] = QChar(name.at(i).unicode() + 32);
    return out;
}

const QString FileHeading = QStringLiteral("# orvmon settings");

// The text of a line; nullopt for bytes that are not UTF-8.
std::optional<QString> utf8Text(const QByteArray &bytes) {
    bool ascii = true;
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) return QString::fromLatin1(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) return std::nullopt;
    return text;
}

// At most this many unreadable lines are named in the box.
constexpr qsizetype NamedUnreadableLines = 10;

// A stored number: an optional sign and decimal digits, nothing else (no NUL
// byte, no blank, no other letter among them), within 32 bits.
std::optional<int32_t> storedNumber(const QString &text) {
    const qsizetype digits = text.startsWith(u'-') || text.startsWith(u'+') ? 1 : 0;
    if (digits == text.size() || text.size() > 12) return std::nullopt;
    for (qsizetype k = digits; k < text.size(); ++k)
        if (text.at(k) < u'0' || text.at(k) > u'9') return std::nullopt;
    const qlonglong n = text.toLongLong();
    if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(n);
}

// The value of a line that is neither a comment nor a section line; nullopt
// with the reason when it cannot be read.
std::optional<SettingsStore::Value> parseValue(const QString &trimmed, QString &why) {
    using Type = SettingsStore::Type;
    int pos = 0;
    while (pos < trimmed.size() && trimmed.at(pos).isLetterOrNumber()) ++pos;
    const QString type = trimmed.left(pos);
    if (type.isEmpty()) {
        why = QStringLiteral("missing type");
        return std::nullopt;
    }
    skipBlanks(trimmed, pos);
    const auto name = unquote(trimmed, pos);
    if (!name) {
        why = QStringLiteral("bad value name");
        return std::nullopt;
    }
    skipBlanks(trimmed, pos);
    SettingsStore::Value v;
    v.name = *name;
    if (type == QLatin1String("dword")) {
        const auto n = storedNumber(trimmed.mid(pos).trimmed());
        if (!n) {
            why = QStringLiteral("bad number");
            return std::nullopt;
        }
        v.type = Type::Dword;
        v.number = *n;
    } else if (type == QLatin1String("sz")) {
        const auto text = unquote(trimmed, pos);
        skipBlanks(trimmed, pos);
        if (!text || pos != trimmed.size()) {
            why = QStringLiteral("bad text");
            return std::nullopt;
        }
        v.type = Type::Text;
        v.text = *text;
    } else {
        v.type = Type::Other;
        v.text = trimmed;
    }
    return v;
}

}  // namespace

QStringList SettingsStore::programSections() {
    return {QStringLiteral("Communications"), QStringLiteral("DDE Setup"), QStringLiteral("Files"),
            QStringLiteral("Main"),           QStringLiteral("Registers"), QStringLiteral("NVram"),
            QStringLiteral("Analin"),         QStringLiteral("Analout"),   QStringLiteral("Custom1"),
            QStringLiteral("Custom2"),        QStringLiteral("Flags"),     QStringLiteral("Digin"),
            QStringLiteral("Digout"),         QStringLiteral("Servo"),     QStringLiteral("Status"),
            QStringLiteral("Dtable")};
}

SettingsStore &SettingsStore::instance() {
    auto &s = programStore();
    if (!s) s = std::make_unique<SettingsStore>(defaultPath());
    return *s;
}

void SettingsStore::setFileForProgram(const QString &path) {
    programStore() = std::make_unique<SettingsStore>(path.isEmpty() ? defaultPath() : path);
}

SettingsStore::SettingsStore(const QString &path) : path_(path) {}

// ---- Writing the file -------------------------------------------------------------

// Writes the sections as this store holds them, through a temporary file that
// replaces the file; the file so written is the one the store has read.
bool SettingsStore::write() {
    ++fileWrites_;
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        error_ = QStringLiteral("cannot write %1: %2").arg(path_, file.errorString());
        return false;
    }
    QByteArray out = FileHeading.toUtf8() + '\n';
    for (const Section &s : sections_) {
        if (!s.name.isEmpty()) out += QStringLiteral("[%1]\n").arg(s.name).toUtf8();
        for (const Value &v : s.values) {
            switch (v.type) {
            case Type::Dword: out += QStringLiteral("dword %1 %2\n").arg(quote(v.name)).arg(v.number).toUtf8(); break;
            case Type::Text: out += QStringLiteral("sz %1 %2\n").arg(quote(v.name), quote(v.text)).toUtf8(); break;
            case Type::Other: out += v.text.toUtf8() + '\n'; break;
            case Type::Line: out += v.raw + '\n'; break;
            }
        }
    }
    file.write(out);
    if (!file.commit()) {
        error_ = QStringLiteral("cannot write %1: %2").arg(path_, file.errorString());
        // Read again at the next use: what stands in the file is not known.
        stamp_.reset();
        return false;
    }
    stamp_ = stampOf(path_);
    return true;
}

// ---- Reading the file -------------------------------------------------------------

SettingsStore::Stamp SettingsStore::stampOf(const QString &path) {
    Stamp st;
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return st;
    st.exists = true;
    st.regular = S_ISREG(info.st_mode);
    st.device = qint64(info.st_dev);
    st.inode = qint64(info.st_ino);
    st.size = qint64(info.st_size);
    st.modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    st.changed = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return st;
}

// Brings the sections up to the file as it stands: reads it only when this
// store has not seen it in that state. False (error_ set) when the file
// cannot be read or is refused.
bool SettingsStore::load() {
    const Stamp now = stampOf(path_);
    if (stamp_ && *stamp_ == now) {
        error_ = fileError_;
        return fileError_.isEmpty();
    }
    sections_.clear();
    sectionIndex_.clear();
    unreadable_.clear();
    unreadableCount_ = 0;
    fileError_.clear();
    if (!now.exists) {
        // Only a file that is surely absent is laid out anew.
        if (QFileInfo(path_).isSymLink() || QFileInfo::exists(path_) || !createFresh()) {
            if (error_.isEmpty()) error_ = QStringLiteral("cannot read %1").arg(path_);
            fileError_ = error_;
            stamp_ = stampOf(path_);
            return false;
        }
        return true;
    }
    stamp_ = now;
    ++fileReads_;
    const auto content = readBounded(now);
    if (!content) {
        fileError_ = error_;
        return false;
    }
    parse(*content);
    return true;
}

// A first start: lays the file out as an installation would.
bool SettingsStore::createFresh() {
    for (const QString &name : programSections()) sections_.append(Section{name, {}, {}});
    indexSections();
    QDir().mkpath(QFileInfo(path_).absolutePath());
    if (!write()) return false;
    return true;
}

// The whole file, unless it is no regular file or larger than any settings
// file: then it is not read at all.
std::optional<QByteArray> SettingsStore::readBounded(const Stamp &stamp) {
    const QString keep = QStringLiteral("; it is left as it is");
    if (!stamp.regular) {
        error_ = QStringLiteral("cannot read %1: it is not a regular file").arg(path_) + keep;
        return std::nullopt;
    }
    const QString tooLarge = QStringLiteral("cannot read %1: it holds more than the %2 bytes of the largest settings "
                                            "file the monitor reads")
                                 .arg(path_)
                                 .arg(MaxSettingsFileBytes) +
                             keep;
    if (stamp.size > MaxSettingsFileBytes) {
        error_ = tooLarge;
        return std::nullopt;
    }
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        error_ = QStringLiteral("cannot read %1: %2").arg(path_, file.errorString());
        return std::nullopt;
    }
    // A file that grew since its status was taken is read no further.
    QByteArray content = file.read(MaxSettingsFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        error_ = QStringLiteral("cannot read %1: %2").arg(path_, file.errorString());
        return std::nullopt;
    }
    if (content.size() > MaxSettingsFileBytes) {
        error_ = tooLarge;
        return std::nullopt;
    }
    return content;
}

// Lines before the first section, and those under a section line that cannot
// be read, belong to no section: they are kept in one of no name, which no key
// opens. A line ends at LF, CR LF or CR.
void SettingsStore::parse(const QByteArray &content) {
    sections_.append(Section{});
    qsizetype current = 0;
    qsizetype lineNo = 0;
    const char *d = content.constData();
    const qsizetype size = content.size();
    for (qsizetype pos = 0; pos < size;) {
        qsizetype end = pos;
        while (end < size && d[end] != '\n' && d[end] != '\r') ++end;
        parseLine(content.mid(pos, end - pos), ++lineNo, current);
        pos = end;
        if (pos < size) pos += d[pos] == '\r' && pos + 1 < size && d[pos + 1] == '\n' ? 2 : 1;
    }
    if (sections_.front().values.isEmpty()) {
        sections_.removeFirst();
        for (qsizetype &i : sectionIndex_) --i;
    }
}

void SettingsStore::indexSections() {
    sectionIndex_.clear();
    for (qsizetype i = 0; i < sections_.size(); ++i)
        if (!sections_[i].name.isEmpty() && !sectionIndex_.contains(foldedName(sections_[i].name)))
            sectionIndex_.insert(foldedName(sections_[i].name), i);
}

SettingsStore::Section *SettingsStore::sectionNamed(const QString &name) {
    const auto it = sectionIndex_.constFind(foldedName(name));
    return it == sectionIndex_.constEnd() ? nullptr : &sections_[*it];
}

// A line that cannot be read is kept as it stands (and so written back as it
// stands) and reads as missing; the values on other lines keep theirs.
void SettingsStore::keepLine(const QByteArray &raw, qsizetype lineNo, qsizetype current, const QString &why) {
    Value v;
    v.type = Type::Line;
    v.raw = raw;
    sections_[current].values.append(v);
    if (!why.isEmpty()) noteUnreadable(raw, lineNo, why);
}

void SettingsStore::noteUnreadable(const QByteArray &raw, qsizetype lineNo, const QString &why) {
    if (unreadableCount_++ >= NamedUnreadableLines) return;
    // Enough bytes for the quote's characters, however long the line.
    const QByteArray head = raw.left(4 * MaxQuotedLength + 4);
    const auto text = utf8Text(head).value_or(QString::fromLatin1(head));
    unreadable_.append(QStringLiteral("line %1 (%2): ").arg(lineNo).arg(why) + QuotedLine(text));
}

void SettingsStore::parseLine(const QByteArray &raw, qsizetype lineNo, qsizetype &current) {
    if (raw.size() > MaxSettingsLineBytes) {
        keepLine(raw, lineNo, current, QStringLiteral("longer than %1 bytes").arg(MaxSettingsLineBytes));
        return;
    }
    const auto line = utf8Text(raw);
    if (!line) {
        keepLine(raw, lineNo, current, QStringLiteral("not UTF-8 text"));
        return;
    }
    const QString trimmed = line->trimmed();
    if (trimmed.isEmpty()) return;
    if (trimmed.startsWith(u'#')) {
        // The file's own first line is written anew each time.
        if (!(lineNo == 1 && trimmed == FileHeading)) keepLine(raw, lineNo, current, QString());
        return;
    }
    if (trimmed.startsWith(u'[')) {
        if (!trimmed.endsWith(u']') || trimmed.size() < 3) {
            current = sections_.size();
            sections_.append(Section{});
            keepLine(raw, lineNo, current, QStringLiteral("bad section line; the values under it are not used"));
            return;
        }
        const QString name = trimmed.mid(1, trimmed.size() - 2);
        // A section named again goes on with the first of that name.
        const auto found = sectionIndex_.constFind(foldedName(name));
        if (found != sectionIndex_.constEnd()) {
            current = *found;
        } else {
            current = sections_.size();
            sections_.append(Section{name, {}, {}});
            sectionIndex_.insert(foldedName(name), current);
        }
        return;
    }
    QString why;
    const std::optional<Value> v = parseValue(trimmed, why);
    if (!v) {
        keepLine(raw, lineNo, current, why);
        return;
    }
    if (current == 0 || sections_[current].name.isEmpty()) {
        // A value in no section: kept, not used.
        keepLine(raw, lineNo, current, current == 0 ? QStringLiteral("value outside a section") : QString());
        return;
    }
    Section &target = sections_[current];
    const QString key = foldedName(v->name);
    const auto old = target.index.constFind(key);
    if (old != target.index.constEnd()) {
        target.values[*old] = *v;
    } else {
        target.index.insert(key, target.values.size());
        target.values.append(*v);
    }
}

std::optional<QList<SettingsStore::Section>> SettingsStore::read() {
    error_.clear();
    if (!load()) return std::nullopt;
    QList<Section> out = sections_;
    return out;
}

std::optional<QString> SettingsStore::sectionOf(int32_t root, const QString &keyPath) const {
    if (root != HKEY_CURRENT_USER) return std::nullopt;
    if (!keyPath.startsWith(SettingsRoot, Qt::CaseInsensitive)) return std::nullopt;
    const QString section = keyPath.mid(SettingsRoot.size());
    if (section.isEmpty() || section.contains(u'\\')) return std::nullopt;
    return section;
}

const QString *SettingsStore::handleSection(int32_t handle) const {
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : &it->second;
}

bool SettingsStore::openKey(int32_t root, const QString &keyPath, int32_t &handle) {
    error_.clear();
    const auto section = sectionOf(root, keyPath);
    if (!section || !load()) return false;
    const Section *found = sectionNamed(*section);
    if (!found) return false;
    const int32_t h = nextHandle_++;
    if (nextHandle_ <= 0) nextHandle_ = 1;
    handles_[h] = found->name;
    handle = h;
    return true;
}

bool SettingsStore::closeKey(int32_t handle) { return handles_.erase(handle) == 1; }

std::optional<SettingsStore::Value> SettingsStore::findValue(int32_t handle, const QString &name) {
    error_.clear();
    const QString *section = handleSection(handle);
    if (!section || !load()) return std::nullopt;
    const Section *s = sectionNamed(*section);
    if (!s) return std::nullopt;
    const auto it = s->index.constFind(foldedName(name));
    if (it == s->index.constEnd()) return std::nullopt;
    return s->values[*it];
}

bool SettingsStore::queryLong(int32_t handle, const QString &name, int32_t &value) {
    const auto v = findValue(handle, name);
    if (!v || v->type != Type::Dword) return false;
    value = v->number;
    return true;
}

bool SettingsStore::queryString(int32_t handle, const QString &name, QString &text) {
    const auto v = findValue(handle, name);
    if (!v || v->type != Type::Text) return false;
    const int nul = v->text.indexOf(QChar(0));
    text = nul < 0 ? v->text : v->text.left(nul);
    return true;
}

// Stores the value and writes the file, unless the value stands there
// already: the windows write back every value they read, and only a change
// costs a write.
bool SettingsStore::setValue(int32_t handle, const QString &name, const Value &nv) {
    error_.clear();
    const QString *section = handleSection(handle);
    if (!section || !load()) return false;
    Section *s = sectionNamed(*section);
    if (!s) {
        error_ = QStringLiteral("section %1 is gone from %2").arg(*section, path_);
        return false;
    }
    // A value is never stored on a line that the next start could not read.
    const qsizetype lineBytes = (quote(name) + quote(nv.text)).toUtf8().size() + 16;
    if (lineBytes > MaxSettingsLineBytes) {
        error_ = QStringLiteral("the value %1 is longer than a line of %2 may be (%3 bytes)")
                     .arg(QuotedLine(name), path_)
                     .arg(MaxSettingsLineBytes);
        return false;
    }
    const QString key = foldedName(name);
    const auto it = s->index.constFind(key);
    if (it == s->index.constEnd()) {
        s->index.insert(key, s->values.size());
        s->values.append(nv);
        if (held_) return dirty_ = true;
        if (write()) return true;
        s->values.removeLast();
        s->index.remove(key);
        return false;
    }
    Value &v = s->values[*it];
    if (v.type == nv.type && v.number == nv.number && v.text == nv.text) return true;
    const Value before = v;
    v = nv;
    v.name = before.name;  // the stored spelling stays
    if (held_) return dirty_ = true;
    if (write()) return true;
    s->values[*it] = before;
    return false;
}

void SettingsStore::holdWrites() { held_ = true; }

bool SettingsStore::releaseWrites() {
    held_ = false;
    if (!std::exchange(dirty_, false)) return true;
    error_.clear();
    if (write()) return true;
    // What the file holds is read again at the next use.
    stamp_.reset();
    return false;
}

bool SettingsStore::setLong(int32_t handle, const QString &name, int32_t value) {
    Value v;
    v.name = name;
    v.type = Type::Dword;
    v.number = value;
    return setValue(handle, name, v);
}

bool SettingsStore::setString(int32_t handle, const QString &name, const QString &text) {
    if (handle == 0) return false;
    Value v;
    v.name = name;
    v.type = Type::Text;
    v.text = text;
    return setValue(handle, name, v);
}

bool OpenKey(int32_t root, const QString &keyPath, int32_t &keyHandle) {
    return SettingsStore::instance().openKey(root, keyPath, keyHandle);
}
bool CloseKey(int32_t keyHandle) { return SettingsStore::instance().closeKey(keyHandle); }
bool QueryLongValue(int32_t keyHandle, const QString &valueName, int32_t &value) {
    return SettingsStore::instance().queryLong(keyHandle, valueName, value);
}
bool SetLongValue(int32_t keyHandle, const QString &valueName, int32_t value) {
    return SettingsStore::instance().setLong(keyHandle, valueName, value);
}
bool QueryStringValue(int32_t keyHandle, const QString &valueName, QString &text) {
    return SettingsStore::instance().queryString(keyHandle, valueName, text);
}
bool SetStringValue(int32_t keyHandle, const QString &valueName, const QString &text) {
    return SettingsStore::instance().setString(keyHandle, valueName, text);
}

bool SettingsStore::firstReport(Problem p) {
    if (reported_.contains(p)) return false;
    reported_.append(p);
    return true;
}

namespace {
void reportReadProblems() {
    SettingsStore &store = SettingsStore::instance();
    if (!store.lastError().isEmpty()) {
        if (store.firstReport(SettingsStore::Problem::UnreadableFile))
            MsgBox(QStringLiteral("The settings file cannot be read, so every setting takes its default.\n") +
                       store.lastError(),
                   mbExclamation);
        return;
    }
    const QStringList &lines = store.unreadableLines();
    if (lines.isEmpty() || !store.firstReport(SettingsStore::Problem::UnreadableLines)) return;
    QString text = QStringLiteral("These lines of the settings file %1 cannot be read:\n").arg(store.path());
    text += lines.join(u'\n');
    if (store.unreadableCount() > lines.size())
        text += QStringLiteral("\n... and %1 more.").arg(store.unreadableCount() - lines.size());
    text += QStringLiteral("\nTheir settings take their defaults; every other line is used, and the lines are kept "
                           "in the file as they stand.");
    MsgBox(text, mbExclamation);
}
}  // namespace

bool readSettingsSection(const QString &section, const QString &closeWord,
                         const std::function<void(int32_t key)> &read) {
    int32_t key = 0;
    const bool opened = OpenKey(HKEY_CURRENT_USER, SettingsRoot + section, key);
    reportReadProblems();
    if (!opened) return false;
    if (read) read(key);
    if (!CloseKey(key)) MsgBox(QStringLiteral("Cannot CLOSE ") + closeWord + QStringLiteral(" key in Registry !"));
    return true;
}

bool writeSettingsSection(const QString &section, const QString &writeWord, const QString &closeWord,
                          const std::function<void(int32_t key)> &write) {
    int32_t key = 0;
    SettingsStore &store = SettingsStore::instance();
    if (!OpenKey(HKEY_CURRENT_USER, SettingsRoot + section, key)) {
        const QString words = QStringLiteral("Cannot WRITE ") + writeWord + QStringLiteral(" settings to Registry !");
        // A file that cannot be read is not one missing section but all of
        // them: one box says so.
        if (store.lastError().isEmpty()) MsgBox(words);
        else if (store.firstReport(SettingsStore::Problem::UnwritableFile)) MsgBox(words + u'\n' + store.lastError());
        return false;
    }
    // The section's values go to the file in one write.
    store.holdWrites();
    if (write) write(key);
    store.releaseWrites();
    // A failed value is not reported on its own; a file that takes no
    // value at all is, once.
    if (!store.lastError().isEmpty() && store.firstReport(SettingsStore::Problem::UnwritableFile))
        MsgBox(QStringLiteral("Cannot WRITE ") + writeWord + QStringLiteral(" settings to Registry !\n") +
               store.lastError());
    if (!CloseKey(key)) MsgBox(QStringLiteral("Cannot CLOSE ") + closeWord + QStringLiteral(" key in Registry !"));
    return true;
}
