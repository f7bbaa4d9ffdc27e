// What importing a large symbol file costs the monitor: the time of File >
// Open Symbol File on a file of LINES lines (the database built and the
// snapshots opened), the peak resident size, and how DDE fares meanwhile:
// a thread asks the monitor for an item through orvdde, one request after
// another, and the longest wait for an answer is printed with the count of
// requests answered and not answered (orvdde gives up after 30 s).
//
//   symbolimport_bench [lines] [orvdde]      (defaults 1000000, orvdde beside it)
//
// The file names registers 1 to 5000 (code 1024), inputs (code 128) and
// outputs (code 131072) 1 to 1000, and gives the rest to code 16, which no
// window shows, so that the snapshots stay small whatever the file's size.
#include <sys/resource.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "core/codeDBase.h"
#include "core/dde.h"
#include "harness/harness.h"
#include "main/frmMain.h"

namespace {

using Clock = std::chrono::steady_clock;

bool writeSymbols(const QString &path, long lines) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray chunk;
    for (long n = 1; n <= lines; ++n) {
        QByteArray code = "16";
        long number = n;
        if (n <= 5000) code = "1024";
        else if (n <= 7000) code = n % 2 ? "128" : "131072", number = (n - 5000) / 2;
        chunk += code + ' ' + QByteArray::number(qlonglong(number)) + ' ' + QByteArray::number(int(n % 2)) +
                 " Symbol_" + QByteArray::number(qlonglong(n)) + "\r\n";
        if (chunk.size() > (1 << 20)) {
            if (f.write(chunk) != chunk.size()) return false;
            chunk.clear();
        }
    }
    return f.write(chunk) == chunk.size();
}

struct Asker {
    std::string command;
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::atomic<long> answered{0};
    long unanswered = 0;
    double longestMs = 0, totalMs = 0;
    void run() {
        while (!stop) {
            const auto start = Clock::now();
            const int rc = std::system(command.c_str());
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            longestMs = std::max(longestMs, ms);
            totalMs += ms;
            if (rc == 0) ++answered;
            else ++unanswered;
        }
        finished = true;
    }
};

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
    QApplication app(argc, argv);
    const QString orvdde = argc > 2 ? QString::fromLocal8Bit(argv[2])
                                    : QCoreApplication::applicationDirPath() + QStringLiteral("/orvdde");
    if (lines < 1 || !QFileInfo(orvdde).isExecutable()) {
        std::fprintf(stderr, "usage: %s [lines, from 1] [orvdde]\n", argv[0]);
        return 2;
    }
    MonitorTestEnv env;
    env.writeSettings(QString());
    env.responder.answerEveryBox(mbOK);
    if (!DdeServer::instance().start()) {
        std::fprintf(stderr, "no DDE service: %s\n", qPrintable(DdeServer::instance().why()));
        return 1;
    }
    frmMain &m = form<frmMain>();
    m.waitForAttempt();
    const QString path = env.dir() + QStringLiteral("/BIG.SYM");
    if (!writeSymbols(path, lines)) return 1;

    Asker asker;
    asker.command = (orvdde + QStringLiteral(" --timeout 30000 ORVmain request Message >/dev/null 2>&1")).toStdString();
    std::thread thread([&] { asker.run(); });
    // Ten requests to an idle monitor first: what an answer costs anyway.
    for (int i = 0; i < 4000 && asker.answered < 10; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    const double idleLongest = std::exchange(asker.longestMs, 0.0);
    const double idleMean = std::exchange(asker.totalMs, 0.0) / std::max(1L, asker.answered + asker.unanswered);
    const long before = asker.answered;
    const long idleAsked = asker.answered + asker.unanswered;

    env.responder.expectFile(path);
    const auto start = Clock::now();
    m.ImportSymbolFile();
    const auto returned = Clock::now();
    const QString created = QStringLiteral("New Symbol Database created.");
    while (m.Message->text() != created && !m.Message->text().startsWith(QStringLiteral("Failed"))) {
        QCoreApplication::processEvents();
        QThread::usleep(200);
    }
    const auto done = Clock::now();
    asker.stop = true;
    // The asker's last request is answered from this loop.
    while (!asker.finished) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    thread.join();
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::printf("lines %ld (%.0f MB): %s\n", lines, QFileInfo(path).size() / 1e6, qPrintable(m.Message->text()));
    std::printf("import %.1f s (the command returned after %.1f s), rows %d, peak %ld MiB\n",
                ms(start, done) / 1000, ms(start, returned) / 1000, SymbolsRecordset.RecordCount(), u.ru_maxrss / 1024);
    const long asked = asker.answered + asker.unanswered - idleAsked;
    std::printf("DDE requests to the idle monitor: %ld; longest %.0f ms, mean %.0f ms\n", idleAsked, idleLongest,
                idleMean);
    std::printf("DDE requests (orvdde, each its own process) during the import: %ld answered, %ld not answered; "
                "longest %.0f ms, mean %.0f ms\n",
                asker.answered - before, asker.unanswered, asker.longestMs, asked ? asker.totalMs / asked : 0.0);
    CloseSymbolDatabase();
    return 0;
}
