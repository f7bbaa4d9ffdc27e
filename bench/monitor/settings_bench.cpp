// What the settings file costs the monitor's start: the time the main window
// takes to load (reading its four sections, as every start does) and to
// close (writing them back), how many times the file was read, and the peak
// resident size, on settings files of many sections, of many values in one
// section, of one long line, and over the size bound; each beside a file as
// a first start writes it. Each case runs in a process of its own, so that
// each peak is its own. The start-up box is printed with its length.
//
//   settings_bench [case numbers, from 1]      (default: every case)
#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "childrun.h"
#include "core/settings.h"
#include "harness/harness.h"
#include "main/frmMain.h"

namespace {

struct Figures {
    long peakKb = 0;
    double ms = 0;
    double readMs = 0;
    double loadMs = 0;
    double closeMs = 0;
    int reads = 0;
    long boxLength = 0;
    char box[160] = {};
};

using Writer = std::function<bool(const std::string &path)>;

Figures startInChild(const Writer &write) {
    return bench::inChild<Figures>([&](Figures &f) {
        int argc = 1;
        char name[] = "settings_bench";
        char *argv[] = {name, nullptr};
        QApplication app(argc, argv);
        MonitorTestEnv env;
        env.responder.answerEveryBox(mbOK);
        if (!write(env.settingsFile().toStdString())) return;
        const auto before = std::chrono::steady_clock::now();
        SettingsStore(env.settingsFile()).read();
        f.readMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
        const auto start = std::chrono::steady_clock::now();
        frmMain &m = form<frmMain>();
        m.waitForAttempt();
        const auto loaded = std::chrono::steady_clock::now();
        m.close();
        const auto closed = std::chrono::steady_clock::now();
        f.loadMs = std::chrono::duration<double, std::milli>(loaded - start).count();
        f.closeMs = std::chrono::duration<double, std::milli>(closed - loaded).count();
        f.reads = SettingsStore::instance().fileReads();
        if (!env.responder.boxes().isEmpty()) {
            const QByteArray b = env.responder.boxes().front().prompt.toUtf8();
            f.boxLength = b.size();
            std::strncpy(f.box, b.left(sizeof f.box - 1).replace('\n', ' ').constData(), sizeof f.box - 1);
        }
    });
}

QByteArray sections(long n, const QByteArray &body) {
    QByteArray out;
    for (long i = 0; i < n; ++i) out += "[Section " + QByteArray::number(i) + "]\n" + body;
    return out;
}

bool put(const std::string &path, const QByteArray &text) { return bench::writeFile(path, text, {}, 0); }

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Every section of the program, as a first start writes them.
    QByteArray main;
    for (const QString &s : SettingsStore::programSections())
        if (s != QStringLiteral("Main")) main += "[" + s.toUtf8() + "]\n";
    main += "[Main]\ndword \"Top\" 1500\n";
    const QByteArray value = "dword \"Left\" 1200\nsz \"Name\" \"some text of a setting\"\n";
    const struct {
        const char *what;
        Writer write;
    } cases[] = {
        {"a first start's file", [&](const std::string &p) { return put(p, main); }},
        {"2k sections, 2 values each", [&](const std::string &p) { return put(p, main + sections(2000, value)); }},
        {"20k sections, 2 values each", [&](const std::string &p) { return put(p, main + sections(20000, value)); }},
        {"200k sections, empty", [&](const std::string &p) { return put(p, main + sections(200000, {})); }},
        {"200k sections, 2 values each (over the bound)",
         [&](const std::string &p) { return put(p, main + sections(200000, value)); }},
        {"200k values in [Main]",
         [&](const std::string &p) {
             QByteArray t = main;
             for (int i = 0; i < 200000; ++i) t += "dword \"V" + QByteArray::number(i) + "\" 1\n";
             return put(p, t);
         }},
        {"a 2 MB line that cannot be read",
         [&](const std::string &p) { return put(p, main + "sz \"Big\" \"" + QByteArray(2 << 20, 'x') + "\n"); }},
        {"300 MB (over the bound)",
         [&](const std::string &p) { return bench::writeFile(p, main, QByteArray(1 << 20, '#') + "\n", 300); }},
    };
    std::printf("%-48s %10s %8s %10s %10s %6s %10s  %s\n", "settings file", "bytes", "read ms", "load ms", "close ms", "reads",
                "peak KiB", "start-up box (its length)");
    int number = 0;
    for (const auto &c : cases) {
        ++number;
        bool chosen = argc < 2;
        for (int i = 1; i < argc; ++i) chosen = chosen || std::atoi(argv[i]) == number;
        if (!chosen) continue;
        // The size as written, for the table.
        long bytes = 0;
        {
            const std::string probe = "/tmp/orv-settings-bench-size";
            if (c.write(probe)) bytes = long(QFile(QString::fromStdString(probe)).size());
            QFile::remove(QString::fromStdString(probe));
        }
        const Figures f = startInChild(c.write);
        std::printf("%-48s %10ld %8.1f %10.1f %10.1f %6d %10ld  %s (%ld)\n", c.what, bytes, f.readMs, f.loadMs, f.closeMs, f.reads,
                    f.peakKb, f.box, f.boxLength);
        std::fflush(stdout);
    }
    return 0;
}
