// The settings store: typed values, sections opened and never created, the
// calling pattern's messages, files shared by two stores, and files that are
// damaged, odd or too large.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest/QTest>

#include "core/settings.h"
#include "harness/harness.h"
#include "main/frmMain.h"

namespace {
// Builds the full path that OpenKey expects for one of the program's sections; namesIgnoreCase
// spells its path out by hand instead, to test a lowercase spelling.
QString key(const QString &section) { return SettingsRoot + section; }

// The open result is not checked: if the file cannot be opened, readAll gives an empty array, so a
// later comparison fails instead of the read stopping the test.
QByteArray readFile(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Truncate makes the new content replace the whole file even when it is shorter, which the tests
// need when they overwrite a file the store has already read.
void writeFile(const QString &path, const QByteArray &content) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// What a file is, without reading more of it than its status.
QString fileState(const QString &path) {
    // Builds a status string from the link flag, the folder flag and the size; comparing it before
    // and after a start and exit shows whether the file was touched.
    const QFileInfo info(path);
    QString state = QStringLiteral("%1 %2 %3").arg(info.isSymLink()).arg(info.isDir()).arg(info.size());
    // Only regular files under 64 MiB that are not links are hashed, so the /dev/zero link and the
    // 8 GiB sparse file are described by their status alone and are never read through.
    if (info.isFile() && !info.isSymLink() && info.size() < 64 * 1024 * 1024) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        state += u' ' + QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex());
    }
    return state;
}
}  // namespace

// Each private slot is one test run by Qt Test; a slot ending in _data supplies rows to the slot
// of the same name. Each test builds its own MonitorTestEnv, so no test sees another's settings
// file.
class TestSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstStartCreatesEverySectionEmpty();
    void typesAreKeptApart();
    void namesIgnoreCase();
    void textReadsUpToNul();
    void missingSectionTakesKeyMissingPath();
    void emptySectionsSurviveRewrite();
    void secondStoreSeesWrites();
    void badLinesAreSkippedNamedOnceAndKept();
    void startAndExitWithABadLine();
    void closeOfUnknownHandleFails();
    void linesAndNumbersAreReadWhole_data();
    void linesAndNumbersAreReadWhole();
    void fileIsReadOncePerStart();
    void manySectionsAndValuesAllRead();
    void oddOrLargeFilesAreRefusedAndKept_data();
    void oddOrLargeFilesAreRefusedAndKept();
};

// Starts with no file: the first open of a known section must create the file, and with it every
// section the program uses.
void TestSettings::firstStartCreatesEverySectionEmpty() {
    MonitorTestEnv env;
    QVERIFY(!QFile::exists(env.settingsFile()));
    int32_t h = 0;
    QVERIFY(OpenKey(HKEY_CURRENT_USER, key(QStringLiteral("Communications")), h));
    int32_t baud = 1234;
    QVERIFY(!QueryLongValue(h, QStringLiteral("BAUD Rate"), baud));  // the value-missing path
    // A failed query leaves the output untouched, so callers can preset a default (1234 here) and
    // keep it when the value is missing.
    QCOMPARE(baud, 1234);
    QVERIFY(CloseKey(h));
    QVERIFY(QFile::exists(env.settingsFile()));
    // Sections are never created by opening, so this loop passing proves that the first start
    // wrote all of programSections into the file.
    for (const QString &s : SettingsStore::programSections()) {
        QVERIFY2(OpenKey(HKEY_CURRENT_USER, key(s), h), qPrintable(s));
        QVERIFY(CloseKey(h));
    }
    // Only the program's own sections under its own root.
    QVERIFY(!OpenKey(HKEY_CURRENT_USER, key(QStringLiteral("Nonsense")), h));
    // The same section name under another root key, or a path outside the program's own root, is
    // refused just like an unknown name.
    QVERIFY(!OpenKey(HKEY_LOCAL_MACHINE, key(QStringLiteral("Main")), h));
    QVERIFY(!OpenKey(HKEY_CURRENT_USER, QStringLiteral("Software\\Other\\Main"), h));
}

// A dword and a text value with the same name are not converted into each other; a query of the
// wrong type fails and leaves the preset output (7, "keep") as it was.
void TestSettings::typesAreKeptApart() {
    MonitorTestEnv env;
    int32_t h = 0;
    QVERIFY(OpenKey(HKEY_CURRENT_USER, key(QStringLiteral("Main")), h));
    QVERIFY(SetLongValue(h, QStringLiteral("Top"), -1008));
    QVERIFY(SetStringValue(h, QStringLiteral("Name"), QStringLiteral("12")));
    int32_t n = 7;
    QVERIFY(!QueryLongValue(h, QStringLiteral("Name"), n));
    QCOMPARE(n, 7);
    QString t = QStringLiteral("keep");
    QVERIFY(!QueryStringValue(h, QStringLiteral("Top"), t));
    QCOMPARE(t, QStringLiteral("keep"));
    QVERIFY(QueryLongValue(h, QStringLiteral("Top"), n));
    QCOMPARE(n, -1008);
    // A write of the other type replaces the value and its type.
    QVERIFY(SetStringValue(h, QStringLiteral("Top"), QString()));
    QVERIFY(!QueryLongValue(h, QStringLiteral("Top"), n));
    QVERIFY(QueryStringValue(h, QStringLiteral("Top"), t));
    QCOMPARE(t, QString());
    // Handle 0 is never handed out by OpenKey, so a write through it must fail.
    QVERIFY(!SetStringValue(0, QStringLiteral("Top"), QStringLiteral("x")));
    // A text too long for a line the next start reads is not stored.
    QVERIFY(!SetStringValue(h, QStringLiteral("Top"), QString(MaxSettingsLineBytes, u'x')));
    QVERIFY(QueryStringValue(h, QStringLiteral("Top"), t));
    QCOMPARE(t, QString());
    // A text half the line bound long still fits, so the previous refusal came from length alone.
    QVERIFY(SetStringValue(h, QStringLiteral("Top"), QString(MaxSettingsLineBytes / 2, u'x')));
    QVERIFY(CloseKey(h));
}

// The path, the section and the value name all match regardless of case; the two writes land on
// one value, and the second write (30) wins.
void TestSettings::namesIgnoreCase() {
    MonitorTestEnv env;
    int32_t h = 0;
    QVERIFY(OpenKey(HKEY_CURRENT_USER, QStringLiteral("software\\veltrane\\orv monitor\\dde setup"), h));
    QVERIFY(SetLongValue(h, QStringLiteral("Update"), 25));
    QVERIFY(SetLongValue(h, QStringLiteral("UPDATE"), 30));
    int32_t v = 0;
    QVERIFY(QueryLongValue(h, QStringLiteral("update"), v));
    QCOMPARE(v, 30);
    QVERIFY(CloseKey(h));
    // One value, under its first spelling.
    QCOMPARE(readFile(env.settingsFile()).count("pdate"), 1);
    QVERIFY(readFile(env.settingsFile()).contains("dword \"Update\" 30"));
}

void TestSettings::textReadsUpToNul() {
    MonitorTestEnv env;
    int32_t h = 0;
    QVERIFY(OpenKey(HKEY_CURRENT_USER, key(QStringLiteral("Files")), h));
    // QChar(0) sits inside the string; the query must return only "abc", the text before it.
    const QString odd = QStringLiteral("abc") + QChar(0) + QStringLiteral("def");
    QVERIFY(SetStringValue(h, QStringLiteral("Data Table"), odd));
    // Backslash, quotes, a newline, a tab, control byte 0x01 and a non-ASCII letter must all come
    // back unchanged, even though the file stores one value to a line.
    const QString tricky = QStringLiteral("C:\\a \"b\"\n\ttab \x01 \u00e9");
    QVERIFY(SetStringValue(h, QStringLiteral("Symbol Table"), tricky));
    QString t;
    QVERIFY(QueryStringValue(h, QStringLiteral("Data Table"), t));
    QCOMPARE(t, QStringLiteral("abc"));
    QVERIFY(QueryStringValue(h, QStringLiteral("Symbol Table"), t));
    QCOMPARE(t, tricky);
    QVERIFY(CloseKey(h));
}

// The file holds only [Main], so Registers is a section that was never created; reading it fails
// silently and never runs the callback.
void TestSettings::missingSectionTakesKeyMissingPath() {
    MonitorTestEnv env;
    writeFile(env.settingsFile(), "[Main]\ndword \"Top\" 5\n");
    bool ran = false;
    QVERIFY(!readSettingsSection(QStringLiteral("Registers"), QStringLiteral("Registers"),
                                 [&](int32_t) { ran = true; }));
    QVERIFY(!ran);
    QVERIFY(env.responder.boxes().isEmpty());  // silently

    // The box must be expected before the call that raises it; done() then checks that exactly
    // this box was shown.
    env.responder.expectBox(QStringLiteral("Cannot WRITE Registers settings to Registry !"));
    QVERIFY(!writeSettingsSection(QStringLiteral("Registers"), QStringLiteral("Registers"),
                                  QStringLiteral("Registers"), [&](int32_t) { ran = true; }));
    QVERIFY(!ran);
    QVERIFY(env.responder.done());
    QCOMPARE(env.responder.boxes().front().buttons, int(mbOKOnly));
    // The failed write leaves the file byte for byte as written above.
    QCOMPARE(readFile(env.settingsFile()), QByteArray("[Main]\ndword \"Top\" 5\n"));

    // The section that exists reads and writes without a message.
    int32_t top = 0;
    QVERIFY(readSettingsSection(QStringLiteral("Main"), QStringLiteral("Main"), [&](int32_t k) {
        QVERIFY(QueryLongValue(k, QStringLiteral("Top"), top));
    }));
    QCOMPARE(top, 5);
    QVERIFY(writeSettingsSection(QStringLiteral("Main"), QStringLiteral("Main"), QStringLiteral("Main"),
                                 [&](int32_t k) { SetLongValue(k, QStringLiteral("Top"), 6); }));
    // Still the one box from the failed write: reading and writing an existing section shows no
    // message.
    QCOMPARE(env.responder.boxes().size(), 1);
}

void TestSettings::emptySectionsSurviveRewrite() {
    MonitorTestEnv env;
    int32_t h = 0;
    QVERIFY(OpenKey(HKEY_CURRENT_USER, key(QStringLiteral("Flags")), h));
    QVERIFY(SetLongValue(h, QStringLiteral("Top"), 1));
    QVERIFY(CloseKey(h));
    // A second store reading the same file stands for the next start: every program section must
    // still be there even though only Flags holds a value.
    SettingsStore other(env.settingsFile());
    const auto sections = other.read();
    QVERIFY(sections);
    QCOMPARE(sections->size(), SettingsStore::programSections().size());
    int withValues = 0;
    for (const auto &s : *sections) withValues += s.values.isEmpty() ? 0 : 1;
    QCOMPARE(withValues, 1);
}

// Two stores share one file. b must see a's write without reopening, and a's later write must keep
// the value b wrote meanwhile rather than overwrite it from a's own view.
void TestSettings::secondStoreSeesWrites() {
    MonitorTestEnv env;
    SettingsStore a(env.settingsFile());
    SettingsStore b(env.settingsFile());
    int32_t ha = 0, hb = 0;
    QVERIFY(a.openKey(HKEY_CURRENT_USER, key(QStringLiteral("Status")), ha));
    QVERIFY(b.openKey(HKEY_CURRENT_USER, key(QStringLiteral("Status")), hb));
    QVERIFY(a.setLong(ha, QStringLiteral("Left"), 42));
    int32_t v = 0;
    QVERIFY(b.queryLong(hb, QStringLiteral("Left"), v));
    QCOMPARE(v, 42);
    QVERIFY(b.setString(hb, QStringLiteral("Note"), QStringLiteral("from b")));
    QVERIFY(a.setLong(ha, QStringLiteral("Top"), 1));  // a's write keeps b's value
    QString t;
    QVERIFY(a.queryString(ha, QStringLiteral("Note"), t));
    QCOMPARE(t, QStringLiteral("from b"));
}

void TestSettings::badLinesAreSkippedNamedOnceAndKept() {
    MonitorTestEnv env;
    // Counting from 1, the bad lines are the third (letter in a number), fifth (unclosed quote),
    // seventh (unclosed section) and tenth (byte 0xE9, not UTF-8); the binary line is not among
    // those named.
    const QByteArray text = "# my own note\n"
                            "[Communications]\n"
                            "dword \"Timeout\" 3x00\n"
                            "dword \"BAUD Rate\" 9600\n"
                            "sz \"IP Address\" \"unclosed\n"
                            "binary \"Blob\" 0a0b\n"
                            "[Main\n"
                            "dword \"Top\" 99\n"
                            "[Files]\n"
                            "sz \"Symbol Table\" \"caf\xe9.SYM\"\n"
                            "sz \"Data Table\" \"plant.tab\"\n";
    writeFile(env.settingsFile(), text);
    // Any box that appears is answered with OK, so the bad-line box does not stop the read.
    env.responder.answerEveryBox(mbOK);
    // Every good line keeps its value; the bad ones read as missing.
    int32_t baud = 0, timeout = 7;
    QString path;
    QVERIFY(readSettingsSection(QStringLiteral("Communications"), QStringLiteral("Communications"), [&](int32_t k) {
        QVERIFY(QueryLongValue(k, QStringLiteral("BAUD Rate"), baud));
        QVERIFY(!QueryLongValue(k, QStringLiteral("Timeout"), timeout));
        QVERIFY(!QueryStringValue(k, QStringLiteral("IP Address"), path));
    }));
    QCOMPARE(baud, 9600);
    QCOMPARE(timeout, 7);
    // Named once, in one box, at the first read.
    QCOMPARE(env.responder.boxes().size(), 1);
    const QString box = env.responder.boxes().front().prompt;
    for (const char *named : {"line 3 (bad number): dword \"Timeout\" 3x00", "line 5 (bad text)", "line 7 (bad section",
                              "line 10 (not UTF-8 text)"})
        QVERIFY2(box.contains(QLatin1String(named)), qPrintable(box));
    QVERIFY(!box.contains(QStringLiteral("Blob")));
    QVERIFY(readSettingsSection(QStringLiteral("Files"), QStringLiteral("Files"), [&](int32_t k) {
        QVERIFY(QueryStringValue(k, QStringLiteral("Data Table"), path));
    }));
    QCOMPARE(path, QStringLiteral("plant.tab"));
    QCOMPARE(env.responder.boxes().size(), 1);
    // The section under the broken line is no section.
    QVERIFY(!readSettingsSection(QStringLiteral("Main"), QStringLiteral("Main"), {}));

    // Writing the sections that exist asks nothing, and keeps every line
    // the user wrote.
    QVERIFY(writeSettingsSection(QStringLiteral("Communications"), QStringLiteral("Communications"),
                                 QStringLiteral("Communications"),
                                 [](int32_t k) { SetLongValue(k, QStringLiteral("Timeout"), 300); }));
    QCOMPARE(env.responder.boxes().size(), 1);
    const QByteArray after = readFile(env.settingsFile());
    // Each line of the original text must still be in the rewritten file, including the comment,
    // the bad lines and the binary line; the empty piece after the last newline is always
    // contained.
    for (const QByteArray &kept : text.split('\n'))
        QVERIFY2(after.contains(kept), kept.constData());
    int32_t h = 0;
    QVERIFY(OpenKey(HKEY_CURRENT_USER, key(QStringLiteral("Communications")), h));
    // The new Timeout 300 is read back, although the old bad Timeout line is still kept in the
    // file.
    QVERIFY(QueryLongValue(h, QStringLiteral("Timeout"), timeout));
    QCOMPARE(timeout, 300);
    QVERIFY(CloseKey(h));
}

// The program's start and exit with a bad line: one box, at start; the
// geometry and the remembered files of the good lines are used.
void TestSettings::startAndExitWithABadLine() {
    // Set before the environment is built, so the main window's connection fails at once instead
    // of waiting on a real line.
    qputenv("ORVCOMM_COM1", "/nonexistent/orvmon-test-line");  // the connection fails at once
    MonitorTestEnv env;
    env.responder.answerEveryBox(mbOK);
    // Only the Communications line is bad; Top and Left in [Main] must still reach the window.
    frmMain &m = quietMain(env, QStringLiteral("[Communications]\ndword \"Timeout\" 3x00\n"
                                               "[Main]\ndword \"Top\" 1500\ndword \"Left\" 1650\n"));
    QCOMPARE(env.responder.boxes().size(), 1);
    QVERIFY(env.responder.boxes().front().prompt.contains(QStringLiteral("dword \"Timeout\" 3x00")));
    QCOMPARE(m.Top(), 1500);
    QCOMPARE(m.Left(), 1650);
    QVERIFY(m.close());
    // The exit writes without any "Cannot WRITE" box, and the bad line survives it unchanged.
    for (const MsgBoxCall &b : env.responder.boxes())
        QVERIFY2(!b.prompt.startsWith(QStringLiteral("Cannot WRITE")), qPrintable(b.prompt));
    QVERIFY(readFile(env.settingsFile()).contains("dword \"Timeout\" 3x00"));
}

// A handle is no longer valid once closed: a second close, a query and a write through it all
// fail.
void TestSettings::closeOfUnknownHandleFails() {
    MonitorTestEnv env;
    int32_t h = 0;
    QVERIFY(OpenKey(HKEY_CURRENT_USER, key(QStringLiteral("Main")), h));
    QVERIFY(CloseKey(h));
    QVERIFY(!CloseKey(h));
    int32_t v = 0;
    QVERIFY(!QueryLongValue(h, QStringLiteral("Top"), v));
    QVERIFY(!SetLongValue(h, QStringLiteral("Top"), 1));
}

// How a line ends, how long it is and what stands in a number decide what it
// gives: the Left value of [Main] (nullopt: missing) and the box at start
// (empty: none).
void TestSettings::linesAndNumbersAreReadWhole_data() {
    // Each row gives the file text, the Left value expected (-1 when it is missing) and a part of
    // the box text (empty when no box is expected).
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("left");  // -1: missing
    QTest::addColumn<QString>("box");
    const QByteArray longLine = "# " + QByteArray(2 * 1024 * 1024, 'x');
    // The explicit length 25 keeps the NUL inside the array; the box shows it as \x00 followed by
    // the digits 20, so the NUL does not cut the quote short.
    QTest::newRow("NUL inside a number") << QByteArray("[Main]\ndword \"Left\" 1\0" "20\n", 25) << -1
                                         << QStringLiteral("line 2 (bad number): dword \"Left\" 1\\x0020");
    QTest::newRow("blank inside a number") << QByteArray("[Main]\ndword \"Left\" 1 20\n") << -1
                                           << QStringLiteral("line 2 (bad number): dword \"Left\" 1 20");
    QTest::newRow("hex number") << QByteArray("[Main]\ndword \"Left\" 0x10\n") << -1
                                << QStringLiteral("line 2 (bad number)");
    QTest::newRow("beyond 32 bits") << QByteArray("[Main]\ndword \"Left\" 99999999999999999999\n") << -1
                                    << QStringLiteral("line 2 (bad number)");
    // Both signs are accepted, and the later Left line (+13) replaces the earlier (-12).
    QTest::newRow("signs") << QByteArray("[Main]\ndword \"Left\" -12\ndword \"Left\" +13\n") << 13 << QString();
    // A bare CR ends a line just as LF and CR LF do, and a last line with no line end is still
    // read.
    QTest::newRow("CR line ends") << QByteArray("[Main]\rdword \"Top\" 1\rdword \"Left\" 5\r") << 5 << QString();
    QTest::newRow("CR LF line ends") << QByteArray("[Main]\r\ndword \"Left\" 6\r\n") << 6 << QString();
    QTest::newRow("mixed line ends, no last") << QByteArray("# note\r[Main]\n\r\ndword \"Left\" 7") << 7 << QString();
    // The third line is "# " plus 2 MiB of x; the box quotes its first 37 characters ("# " and 35
    // x) and then "...", and the Left value read before it is still used.
    QTest::newRow("a 2 MB line") << QByteArray("[Main]\ndword \"Left\" 8\n" + longLine + "\ndword \"Top\" 2\n") << 8
                                 << QStringLiteral("line 3 (longer than 16384 bytes): # ") + QString(35, u'x') + QStringLiteral("...");
}

void TestSettings::linesAndNumbersAreReadWhole() {
    QFETCH(QByteArray, content);
    QFETCH(int, left);
    QFETCH(QString, box);
    MonitorTestEnv env;
    writeFile(env.settingsFile(), content);
    env.responder.answerEveryBox(mbOK);
    // Starts at -1 so a missing value reads as -1; the query result is ignored because missing is
    // one of the expected outcomes.
    int32_t read = -1;
    QVERIFY(readSettingsSection(QStringLiteral("Main"), QStringLiteral("Main"), [&](int32_t k) {
        QueryLongValue(k, QStringLiteral("Left"), read);
    }));
    QCOMPARE(read, left);
    if (box.isEmpty()) {
        QCOMPARE(env.responder.boxes().size(), 0);
    } else {
        QCOMPARE(env.responder.boxes().size(), 1);
        const QString prompt = env.responder.boxes().front().prompt;
        QVERIFY2(prompt.contains(box), qPrintable(prompt));
        // The box quotes a line as the other readers do, whatever its length.
        QVERIFY2(prompt.size() < 400, qPrintable(prompt.left(400)));
    }
    // A write keeps every line that could not be read, as it stands.
    QVERIFY(writeSettingsSection(QStringLiteral("Main"), QStringLiteral("Main"), QStringLiteral("Main"),
                                 [](int32_t k) { SetLongValue(k, QStringLiteral("Height"), 4321); }));
    const QByteArray after = readFile(env.settingsFile());
    QVERIFY(after.contains("dword \"Height\" 4321"));
    if (!box.isEmpty()) {
        // The line to check is the one the box named: the third line (index 2) for the long-line
        // row, otherwise the second line (index 1).
        const QByteArray kept = content.split('\n').at(box.startsWith(QStringLiteral("line 3")) ? 2 : 1);
        QVERIFY2(after.contains(kept), kept.left(60).constData());
    }
}

// The start reads the file once, whatever the windows ask, and the exit
// writes only what changed, without reading it again.
void TestSettings::fileIsReadOncePerStart() {
    qputenv("ORVCOMM_COM1", "/nonexistent/orvmon-test-line");
    MonitorTestEnv env;
    env.responder.answerEveryBox(mbOK);
    // The window asks for several sections at start, yet the file must be read only once.
    frmMain &m = quietMain(env, QStringLiteral("[Main]\ndword \"Top\" 1500\n"));
    QCOMPARE(m.Top(), 1500);
    QCOMPARE(SettingsStore::instance().fileReads(), 1);
    const int writes = SettingsStore::instance().fileWrites();
    QVERIFY(m.close());
    QCOMPARE(SettingsStore::instance().fileReads(), 1);
    // One write for each of the main window's four sections, not one a value.
    QCOMPARE(SettingsStore::instance().fileWrites() - writes, 4);
    // Another program's change is seen at the next open.
    writeFile(env.settingsFile(), "[Main]\ndword \"Top\" 7\n");
    int32_t top = 0;
    QVERIFY(readSettingsSection(QStringLiteral("Main"), QStringLiteral("Main"),
                                [&](int32_t k) { QVERIFY(QueryLongValue(k, QStringLiteral("Top"), top)); }));
    QCOMPARE(top, 7);
    QCOMPARE(SettingsStore::instance().fileReads(), 2);
}

// Tens of thousands of sections, and of values in one section, are all read:
// the last of each name counts, and a section named twice is one.
void TestSettings::manySectionsAndValuesAllRead() {
    MonitorTestEnv env;
    // Builds 20000 values in [Main], then 20000 one-value sections S0 to S19999, then [main] again
    // with a lowercase v19999 of -1.
    QByteArray text = "[Main]\n";
    for (int i = 0; i < 20000; ++i) text += "dword \"V" + QByteArray::number(i) + "\" " + QByteArray::number(i) + "\n";
    for (int i = 0; i < 20000; ++i) text += "[S" + QByteArray::number(i) + "]\ndword \"N\" " + QByteArray::number(i) + "\n";
    text += "[main]\ndword \"v19999\" -1\n";
    writeFile(env.settingsFile(), text);
    SettingsStore store(env.settingsFile());
    const auto sections = store.read();
    QVERIFY(sections);
    // 20001 sections: the repeated [main] merges into [Main] rather than adding a section, and its
    // v19999 replaces V19999 instead of adding a 20001st value.
    QCOMPARE(sections->size(), 20001);
    QCOMPARE(sections->front().values.size(), 20000);
    int32_t h = 0, v = 0;
    QVERIFY(store.openKey(HKEY_CURRENT_USER, key(QStringLiteral("MAIN")), h));
    QVERIFY(store.queryLong(h, QStringLiteral("V19999"), v));
    QCOMPARE(v, -1);
    QVERIFY(store.queryLong(h, QStringLiteral("v5"), v));
    QCOMPARE(v, 5);
    QVERIFY(store.openKey(HKEY_CURRENT_USER, key(QStringLiteral("s12345")), h));
    QVERIFY(store.queryLong(h, QStringLiteral("n"), v));
    QCOMPARE(v, 12345);
    // read() and every open and query afterward are served from one read of the file.
    QCOMPARE(store.fileReads(), 1);
}

// A file larger than any settings file, or one that is not a regular file,
// is not read: the box names it, the windows take their defaults, and the
// exit leaves it as it was.
void TestSettings::oddOrLargeFilesAreRefusedAndKept_data() {
    // Two rows exceed the size bound (one byte over it, and 8 GiB); two rows are not regular files
    // (a link to a device, and a folder).
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("one byte over the bound") << QStringLiteral("large") << QStringLiteral("bytes of the largest");
    QTest::newRow("sparse, 8 GiB") << QStringLiteral("sparse") << QStringLiteral("bytes of the largest");
    QTest::newRow("a device") << QStringLiteral("device") << QStringLiteral("not a regular file");
    QTest::newRow("a folder") << QStringLiteral("folder") << QStringLiteral("not a regular file");
}

void TestSettings::oddOrLargeFilesAreRefusedAndKept() {
    QFETCH(QString, kind);
    QFETCH(QString, why);
    qputenv("ORVCOMM_COM1", "/nonexistent/orvmon-test-line");
    MonitorTestEnv env;
    const QString path = env.settingsFile();
    if (kind == u"large") {
        QByteArray text = "[Main]\ndword \"Top\" 1500\n# ";
        // Pads with x so the file is exactly MaxSettingsFileBytes + 1 bytes, with a valid [Main]
        // at its start.
        text += QByteArray(MaxSettingsFileBytes + 1 - text.size(), 'x');
        writeFile(path, text);
    } else if (kind == u"sparse") {
        writeFile(path, "[Main]\ndword \"Top\" 1500\n");
        QFile f(path);
        // Grows the file to 8 << 30 = 8589934592 bytes without writing them; the size check must
        // refuse it before any attempt to read.
        QVERIFY(f.resize(qint64(8) << 30));
    } else if (kind == u"device") {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else {
        QVERIFY(QDir().mkdir(path));
    }
    // Taken before the start, so that after the exit any change to link, folder, size or content
    // shows up.
    const QString before = fileState(path);
    env.responder.answerEveryBox(mbOK);
    frmMain &m = quietMainAsStored();
    QCOMPARE(m.Top(), 1008);  // the default
    QVERIFY(!env.responder.boxes().isEmpty());
    const QString box = env.responder.boxes().front().prompt;
    // The box names the path, the reason for the refusal and that the file was not changed.
    QVERIFY2(box.contains(path) && box.contains(why) && box.contains(QStringLiteral("left as it is")), qPrintable(box));
    QVERIFY(m.close());
    // Neither the start nor the exit may change, replace or remove what stands at the path.
    QCOMPARE(fileState(path), before);
    // One box at start and one at exit, not one a section.
    QVERIFY2(env.responder.boxes().size() <= 2, qPrintable(env.responder.prompts().join(u'|')));
    // The refused file still counts as one read attempt, and the exit does not try again.
    QCOMPARE(SettingsStore::instance().fileReads(), 1);
}

// Creates main to run every slot; the moc include below is needed because the Q_OBJECT class is
// declared in this source file.
QTEST_MAIN(TestSettings)
#include "test_settings.moc"
