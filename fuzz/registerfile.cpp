// The register text file through its reader and number rules.
#include "core/runtime_error.h"
#include "core/registerfile.h"
#include "monitor_env.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::monitor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Each entry's number and value are fed to both number parsers, every parser call catching its
    // own RuntimeError so one rejection does not stop the rest of the file being read.
    RegisterFileReader reader;
    try {
        reader.open(fuzz::inputFile(QStringLiteral("registers.txt"), data, size));
        while (!reader.atEnd()) {
            const RegisterFileEntry e = reader.next();
            try {
                RegisterFileReader::wholeNumber(e.number);
            } catch (const RuntimeError &) {
            }
            // A failed read has no value to parse, so only its number is tried.
            if (e.failedRead()) continue;
            try {
                RegisterFileReader::wholeNumber(e.value);
            } catch (const RuntimeError &) {
            }
            try {
                RegisterFileReader::realNumber(e.value);
            } catch (const RuntimeError &) {
            }
        }
    } catch (const RuntimeError &) {
    }
    // Runs even when open or next threw, so the reader is closed on every input.
    reader.close();
    return 0;
}
