// The monitor's binding of the controller link library.
//
// liborvcomm.so is loaded by name on the first call of any of these
// functions, and each function is looked up on its own first call. A missing
// library or function raises RuntimeError with a readable text; nothing is
// resolved at program start. The records come from the library's public
// header; the functions are bound by name, with the header's signatures.
#pragma once

#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <tuple>

#include "orvcomm.h"

namespace OrvComm {

// The records are the library's own, from its public header.
using ::ZQ_ERROR_INFO;
using ::ZQ_IO_COUNT;
using ::ZQ_MESSAGE_INFO;
using ::ZQ_MISC_IO_COUNT;
using ::ZQ_TASK_BANK;
using ::ZQ_TRANSFER_STATS;
using ::ZQ_VREGISTER;

namespace detail {
// One library function: its name and, once looked up, its address.
struct Slot {
    const char *name = nullptr;
    std::atomic<void *> fn{nullptr};  // a transfer calls from its own thread
    std::atomic<int> calls{0};        // how often the program called it
    std::atomic<int> windowCalls{0};  // how many of these calls the window thread made
    bool listed = false;
    Slot *next = nullptr;
};
// The function's address, loading the library first when needed; raises
// RuntimeError when the library or the function is missing.
void *resolve(Slot &s);
// The caller runs on the window thread (the application's own).
bool onWindowThread();

// What a call through the binding is: a read, whose reply must carry the
// value it asked for; a call for the error or message information of the
// calls before it; or any other call.
enum class CallKind { Other, Read, Information };

// A call other than an information call begins on this thread: the read
// before it no longer speaks for the thread's error.
void beginCall();
// After a read on `connection` that returned 1: true when its reply carried
// no value (a bare acknowledgement, which the library takes as success on
// the network connections and leaves the outputs as they were); the read
// is then a failed one, and ZqGetErrorInfo on this thread says why.
bool readCarriedNoValue(int32_t connection);
// Fills `info` with the reason when this thread's last call was a read on
// `connection` whose reply carried no value.
bool noValueError(int32_t connection, ZQ_ERROR_INFO *info);
// The message information is the library's own.
inline bool noValueError(int32_t, ZQ_MESSAGE_INFO *) { return false; }

// A library function called through the binding, with the type of its
// declaration in orvcomm.h: the signature is written only there.
template <typename F, CallKind Kind = CallKind::Other> class Binding;
template <typename R, typename... A, CallKind Kind> class Binding<R(A...), Kind> {
public:
    constexpr explicit Binding(const char *name) { slot_.name = name; }
    R operator()(A... args) {
        slot_.calls.fetch_add(1, std::memory_order_relaxed);
        if (onWindowThread()) slot_.windowCalls.fetch_add(1, std::memory_order_relaxed);
        const auto fn = reinterpret_cast<R (*)(A...)>(resolve(slot_));
        if constexpr (Kind == CallKind::Information) {
            if (noValueError(args...)) return 1;
            return fn(args...);
        } else {
            beginCall();
            const R result = fn(args...);
            if constexpr (Kind == CallKind::Read) {
                if (result == 1 && readCarriedNoValue(std::get<0>(std::tuple<A...>(args...)))) return 0;
            }
            return result;
        }
    }
    // How often the program has called the function so far.
    int calls() const { return slot_.calls.load(std::memory_order_relaxed); }
    // How many of them the window thread made.
    int windowCalls() const { return slot_.windowCalls.load(std::memory_order_relaxed); }

private:
    Slot slot_;
};
}  // namespace detail

// The error code of a read whose reply carried no value: the monitor's own
// (the library's codes are never negative). The controller answered, so the
// link holds; but no value was read.
inline constexpr int32_t NoValueCode = -1;
inline constexpr const char NoValueText[] = "Reply without a value: the read was answered by a bare acknowledgement";

#define ORV_BINDING(name) inline detail::Binding<decltype(::name)> name{#name};
#define ORV_READ(name) inline detail::Binding<decltype(::name), detail::CallKind::Read> name{#name};
#define ORV_INFO(name) inline detail::Binding<decltype(::name), detail::CallKind::Information> name{#name};
// Connections.
ORV_BINDING(ZqOpenConnection)
ORV_BINDING(ZqOpenNetConnection)
ORV_BINDING(ZqInitConnection)
ORV_BINDING(ZqCloseConnection)
ORV_BINDING(ZqSetConnectionTimeout)
ORV_BINDING(ZqSetAdapter)
ORV_BINDING(ZqGetAvailableAdaptersIPList)
ORV_BINDING(ZqUnload)
// Exchange and errors.
ORV_BINDING(ZqSendData)
ORV_BINDING(ZqSendAscii)
ORV_INFO(ZqGetErrorInfo)
ORV_INFO(ZqGetMessageInfo)
// Registers.
ORV_READ(ZqGetRegister)
ORV_READ(ZqGetRegister16)
ORV_READ(ZqGetRegister50)
ORV_BINDING(ZqPutRegister)
// V-registers.
ORV_READ(ZqGetVRegister)
ORV_BINDING(ZqSetVRegister)
// Flags.
ORV_BINDING(ZqPutFlag)
// Data table.
ORV_READ(ZqGetDataTableDim)
ORV_READ(ZqGetDataTableRow)
ORV_BINDING(ZqPutDataTableRow)
// Status, configuration, model and counts.
ORV_READ(ZqGetStatus)
ORV_BINDING(ZqPutStatus)
ORV_READ(ZqGetConfig)
ORV_BINDING(ZqPutConfig)
ORV_READ(ZqGetTaskBank)
ORV_READ(ZqGetModel)
ORV_READ(ZqGetIoCount)
ORV_READ(ZqGetMiscIoCount)
// Program transfer.
ORV_BINDING(ZqCheckDownload)
ORV_BINDING(ZqDownload)
ORV_BINDING(ZqUpload)
#undef ORV_BINDING
#undef ORV_READ
#undef ORV_INFO

// The library file that was loaded (empty before the first call).
QString loadedLibraryPath();
// Loads the library now if it is not loaded yet; raises RuntimeError when it
// cannot be found or loaded.
void ensureLoaded();
// Tests: names another library file to load (a path, or a bare name searched
// as the loader does) and forgets the library and every function bound so
// far. An empty name restores the program's own search.
void useLibraryFile(const QString &fileName);

}  // namespace OrvComm
