#include "crashlog.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "dev.hpp"
#include "engine/platform/env.hpp"
#include "engine/platform/utf8.hpp"

#if defined(PELMORA_HAVE_BACKWARD)
#include <backward.hpp>
#endif

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <csignal>
#else
#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#endif

namespace crashlog {
namespace {

namespace fs = std::filesystem;

// --- the two handles -------------------------------------------------------

// The panic handle is a plain descriptor written with one system call per
// record, so the fatal-error hook needs no buffered stream. Its lock is a flag
// rather than a mutex: the hook only ever tries it, and trying is defined even
// on the thread that already holds it (a fault inside a banner write).
class TryLock {
public:
    bool try_lock() noexcept { return !flag_.test_and_set(std::memory_order_acquire); }
    void lock() noexcept {
        while (!try_lock()) std::this_thread::yield();
    }
    void unlock() noexcept { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

TryLock g_panic_lock;
int g_panic_fd = -1;  // PANIC_LOG
// Without a log file, panic records go to standard error and to the first of
// these would-be log files that can be written when the fault comes. Both
// are guarded by g_panic_lock.
bool g_stderr_only = false;
std::vector<fs::path> g_crash_places;

// Where the first panic record creates the file, in the records-only mode
// (empty otherwise). Set before the hook is installed, read under the lock.
fs::path g_on_demand;

std::mutex g_layer_mutex;
std::FILE* g_layer_file = nullptr;  // LAYER_FILE

int dup_fd(int fd) {
#if defined(_WIN32)
    return _dup(fd);
#else
    return ::dup(fd);
#endif
}

void close_fd(int fd) {
    if (fd < 0) return;
#if defined(_WIN32)
    _close(fd);
#else
    ::close(fd);
#endif
}

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
#if defined(_WIN32)
        int n = _write(fd, text.data(), static_cast<unsigned>(std::min<std::size_t>(text.size(), 1u << 30)));
#else
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n <= 0) return;  // write errors are ignored
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::FILE* open_for_writing(const fs::path& path) {
#if defined(_WIN32)
    return _wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

// A plain descriptor, as the panic handle is; -1 when it cannot be opened.
int open_fd_for_writing(const fs::path& path) {
#if defined(_WIN32)
    return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
#endif
}

int file_descriptor(std::FILE* f) {
#if defined(_WIN32)
    return _fileno(f);
#else
    return ::fileno(f);
#endif
}

// --- the file layer --------------------------------------------------------

// Writes each formatted event to the log file and flushes it at once, so that
// the banner and panic records (written through the duplicate handle) stay in
// order with it. The base sink's default formatter is spdlog's full text
// format; no colour codes are ever added.
class FileLayer final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit FileLayer(std::FILE* file) : file_(file) {}
    ~FileLayer() override {
        if (file_) std::fclose(file_);
    }
    FileLayer(const FileLayer&) = delete;
    FileLayer& operator=(const FileLayer&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        std::fwrite(buf.data(), 1, buf.size(), file_);
        std::fflush(file_);
    }
    void flush_() override { std::fflush(file_); }

private:
    std::FILE* file_;
};

// --- the fatal-error hook --------------------------------------------------

std::atomic<bool> g_hook_installed{false};
// Set once a panic record has been written (or skipped), so that the abort
// that follows a terminate report does not add a second record.
std::atomic<bool> g_reported{false};
std::terminate_handler g_previous_terminate = nullptr;

// The first of the places that takes the record keeps it.
void write_to_first_writable_place(const std::string& record) {
    for (const fs::path& place : g_crash_places) {
        std::error_code ec;
        fs::create_directories(place.parent_path(), ec);
        if (std::FILE* f = open_for_writing(place)) {
            write_all(file_descriptor(f), record);
            std::fclose(f);
            return;
        }
    }
}

void write_panic_record(const std::string& description, const std::string& backtrace) {
    std::string record = panic_record(description, backtrace);
    // Never wait for the lock: the faulting thread may hold it itself. A few
    // tries let a write on another thread finish first.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (g_panic_lock.try_lock()) {
            if (g_panic_fd < 0 && !g_on_demand.empty()) g_panic_fd = open_fd_for_writing(g_on_demand);
            if (g_panic_fd >= 0) {
                write_all(g_panic_fd, record);
            } else if (g_stderr_only) {
                write_all(file_descriptor(stderr), record);
                write_to_first_writable_place(record);
            }
            g_panic_lock.unlock();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string describe_current_exception() {
    std::exception_ptr current = std::current_exception();
    if (!current) return "terminate called without an active exception";
    try {
        std::rethrow_exception(current);
    } catch (const FatalError& e) {
        return fmt::format("{}\nat {}:{}:{} in {}", e.what(), e.where().file_name(), e.where().line(),
                           e.where().column(), e.where().function_name());
    } catch (const std::exception& e) {
        return fmt::format("uncaught exception: {}", e.what());
    } catch (...) {
        return "uncaught exception of unknown type";
    }
}

[[noreturn]] void on_terminate() {
    if (!g_reported.exchange(true)) {
        write_panic_record(describe_current_exception(), capture_backtrace(1));
    }
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

#if defined(_WIN32)

LPTOP_LEVEL_EXCEPTION_FILTER g_previous_filter = nullptr;

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
    if (!g_reported.exchange(true)) {
        const EXCEPTION_RECORD* rec = info ? info->ExceptionRecord : nullptr;
        std::string description =
            rec ? fmt::format("unhandled exception 0x{:08X} at address {}", static_cast<unsigned>(rec->ExceptionCode),
                              fmt::ptr(rec->ExceptionAddress))
                : std::string("unhandled exception");
        write_panic_record(description, capture_backtrace(1));
    }
    if (g_previous_filter) return g_previous_filter(info);
    return EXCEPTION_CONTINUE_SEARCH;
}

// std::abort() raises SIGABRT in the C runtime and ends the process without
// an exception, so the filter never sees it.
using SignalHandler = void (*)(int);
SignalHandler g_previous_abort = SIG_DFL;

void on_abort_signal(int sig) {
    if (!g_reported.exchange(true)) write_panic_record("fatal signal SIGABRT (aborted)", capture_backtrace(1));
    // The runtime has put back the default action; when this returns, abort()
    // goes on to end the process with its usual report.
    if (g_previous_abort != SIG_DFL && g_previous_abort != SIG_IGN && g_previous_abort != SIG_ERR) {
        g_previous_abort(sig);
    }
}

void install_platform_hooks() {
    g_previous_filter = SetUnhandledExceptionFilter(on_unhandled_exception);
    g_previous_abort = std::signal(SIGABRT, on_abort_signal);
    // A stack overflow leaves the filter only the guard page: keep room on
    // this thread (the main one) for the record and its back-trace, as the
    // alternate signal stack does on Linux.
    ULONG reserve = 256 * 1024;
    SetThreadStackGuarantee(&reserve);
}

#else

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previous_actions[sizeof(FATAL_SIGNALS) / sizeof(FATAL_SIGNALS[0])];

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV (invalid memory access)";
        case SIGBUS:
            return "SIGBUS (bus error)";
        case SIGFPE:
            return "SIGFPE (arithmetic fault)";
        case SIGILL:
            return "SIGILL (illegal instruction)";
        case SIGABRT:
            return "SIGABRT (aborted)";
        default:
            return "unknown signal";
    }
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
    if (!g_reported.exchange(true)) {
        std::string description = fmt::format("fatal signal {}", signal_name(sig));
        if (info && info->si_code > 0) description += fmt::format(" at address {}", fmt::ptr(info->si_addr));
        write_panic_record(description, capture_backtrace(2));
    }
    // Hand the signal back to whoever had it before (normally the default
    // action, which ends the process with the usual report).
    for (std::size_t i = 0; i < std::size(FATAL_SIGNALS); ++i) {
        if (FATAL_SIGNALS[i] == sig) sigaction(sig, &g_previous_actions[i], nullptr);
    }
    raise(sig);
}

void install_platform_hooks() {
    // An alternate stack, so that a stack overflow still reaches the handler.
    // Resolving a back-trace with debug information needs a few hundred KiB.
    static std::vector<char> alt_stack(std::max<std::size_t>(SIGSTKSZ, 4 * 1024 * 1024));
    stack_t ss{};
    ss.ss_sp = alt_stack.data();
    ss.ss_size = alt_stack.size();
    sigaltstack(&ss, nullptr);

    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(FATAL_SIGNALS); ++i) {
        sigaction(FATAL_SIGNALS[i], &action, &g_previous_actions[i]);
    }
}

#endif

// The entry's file name as UTF-8, when it is valid text.
bool valid_utf8_name(const fs::path& p, std::string& out) {
    try {
        auto u8 = p.filename().u8string();
        out.assign(u8.begin(), u8.end());
    } catch (...) {
        return false;  // Windows names that are not valid UTF-16
    }
    return engine::is_valid_utf8(out);
}

// A path as UTF-8 for a message to the user.
std::string display(const fs::path& p) {
    try {
        auto u8 = p.u8string();
        return std::string(u8.begin(), u8.end());
    } catch (...) {
        return "(a path that is not valid text)";
    }
}

}  // namespace

// --- stamps and names ------------------------------------------------------

std::string format_stamp(std::chrono::sys_seconds now, std::optional<std::chrono::seconds> utc_offset) {
    using namespace std::chrono;
    auto format_fields = [](sys_seconds t) -> std::optional<std::string> {
        auto day = floor<days>(t);
        year_month_day ymd{day};
        if (!ymd.ok() || int(ymd.year()) < 0 || int(ymd.year()) > 9999) return std::nullopt;
        hh_mm_ss<seconds> hms{t - day};
        return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", int(ymd.year()), unsigned(ymd.month()),
                           unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
    };
    const sys_seconds t = now;
    if (utc_offset && abs(*utc_offset) < hours(26)) {
        return format_fields(t + *utc_offset).value_or("unknown");
    }
    return format_fields(t).value_or("") + "Z";
}

std::optional<std::chrono::seconds> local_utc_offset(std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
#if defined(_WIN32)
    if (localtime_s(&local, &t) != 0) return std::nullopt;
    std::time_t as_utc = _mkgmtime(&local);
    if (as_utc == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::seconds(static_cast<long long>(as_utc) - static_cast<long long>(t));
#else
    if (!localtime_r(&t, &local)) return std::nullopt;
    return std::chrono::seconds(local.tm_gmtoff);
#endif
}

std::string log_file_name(std::string_view stamp, std::string_view program) {
    return fmt::format("{}_{}.log", program, stamp);
}

// --- init ------------------------------------------------------------------

namespace {

std::string run_stamp() {
    auto now = std::chrono::system_clock::now();
    return format_stamp(std::chrono::floor<std::chrono::seconds>(now), local_utc_offset(now));
}

std::vector<fs::path> log_bases() {
    std::vector<fs::path> bases;
    if (auto exe = engine::executable_dir()) bases.push_back(*exe);
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec) bases.push_back(cwd);
    bases.emplace_back(".");
    return bases;
}

}  // namespace

std::optional<fs::path> init() { return init_in(log_bases(), run_stamp()); }

std::optional<fs::path> init_records_only(std::string_view program) {
    return init_records_only_in(log_bases(), run_stamp(), program);
}

std::optional<fs::path> init_records_only_in(std::span<const fs::path> bases, std::string_view stamp,
                                             std::string_view program) {
    for (const fs::path& base : bases) {
        fs::path dir = base / "logs";
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec || !fs::is_directory(dir, ec)) continue;
        fs::path path = dir / log_file_name(stamp, program);
        g_panic_lock.lock();
        close_fd(g_panic_fd);
        g_panic_fd = -1;
        g_on_demand = path;
        g_panic_lock.unlock();
        prune_logs(dir, program);
        install_panic_hook();
        return path;
    }
    return std::nullopt;
}

std::optional<fs::path> init_in(std::span<const fs::path> bases, std::string_view stamp) {
    std::vector<fs::path> places;
    std::string reasons;
    const auto refused = [&](const fs::path& what, const std::string& why) {
        if (!reasons.empty()) reasons += "; ";
        reasons += fmt::format("{}: {}", display(what), why);
    };
    for (const fs::path& base : bases) {
        fs::path dir = base / "logs";
        fs::path path = dir / log_file_name(stamp);
        places.push_back(path);
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec || !fs::is_directory(dir, ec)) {
            refused(dir, ec ? ec.message() : std::string("not a directory"));
            continue;
        }
        std::FILE* file = open_for_writing(path);
        if (!file) {
            refused(path, std::error_code(errno, std::generic_category()).message());
            continue;
        }

        int duplicate = dup_fd(file_descriptor(file));
        g_panic_lock.lock();
        g_on_demand.clear();
        close_fd(g_panic_fd);
        g_panic_fd = duplicate;  // stays -1 when duplication failed
        g_stderr_only = false;
        g_crash_places.clear();
        g_panic_lock.unlock();
        {
            std::lock_guard lock(g_layer_mutex);
            if (g_layer_file) std::fclose(g_layer_file);
            g_layer_file = file;
        }
        prune_logs(dir);
        install_panic_hook();
        return path;
    }
    // Nothing says so later, and a crash would otherwise leave no trace.
    g_panic_lock.lock();
    g_stderr_only = true;
    g_crash_places = std::move(places);
    g_panic_lock.unlock();
    std::fputs(fmt::format("logging to standard error only: no log file could be opened ({})\n",
                           reasons.empty() ? std::string("no place to put one") : reasons)
                   .c_str(),
               stderr);
    install_panic_hook();
    return std::nullopt;
}

void reset_for_tests() {
    g_panic_lock.lock();
    close_fd(g_panic_fd);
    g_panic_fd = -1;
    g_stderr_only = false;
    g_crash_places.clear();
    g_on_demand.clear();
    g_panic_lock.unlock();
    std::lock_guard lock(g_layer_mutex);
    if (g_layer_file) std::fclose(g_layer_file);
    g_layer_file = nullptr;
}

// --- banner, layer ---------------------------------------------------------

void banner(std::string_view text) {
    std::string line(text);
    line += '\n';
    g_panic_lock.lock();
    if (g_panic_fd >= 0) write_all(g_panic_fd, line);
    g_panic_lock.unlock();
}

std::optional<LogLayer> log_layer() {
    std::FILE* file = nullptr;
    {
        std::lock_guard lock(g_layer_mutex);
        std::swap(file, g_layer_file);
    }
    if (!file) return std::nullopt;
    return LogLayer{std::make_shared<FileLayer>(file), dev::timing_layer()};
}

void log_to_stderr() {
    auto& sinks = spdlog::default_logger()->sinks();
    sinks.clear();
    sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
}

// --- pruning ---------------------------------------------------------------

void prune_logs(const fs::path& dir, std::string_view program) {
    const std::string prefix = fmt::format("{}_", program);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    std::vector<fs::path> logs;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::string name;
        if (!valid_utf8_name(it->path(), name)) continue;
        if (name.size() >= prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".log")) {
            logs.push_back(it->path());
        }
    }
    if (logs.size() <= KEEP_LOGS) return;
    std::sort(logs.begin(), logs.end());
    for (std::size_t i = 0; i + KEEP_LOGS < logs.size(); ++i) {
        fs::remove(logs[i], ec);
    }
}

// --- the hook --------------------------------------------------------------

void install_panic_hook() {
    if (g_hook_installed.exchange(true)) return;
    g_previous_terminate = std::set_terminate(on_terminate);
    install_platform_hooks();
}

std::string panic_record(std::string_view description, std::string_view backtrace) {
    return fmt::format("\n===== PANIC =====\n{}\n===== BACKTRACE =====\n{}\n", description, backtrace);
}

std::string capture_backtrace(std::size_t skip) {
#if defined(PELMORA_HAVE_BACKWARD)
    backward::StackTrace trace;
    trace.load_here(64);
    // This function and backward's own frames.
    trace.skip_n_firsts(skip + 2);
    backward::Printer printer;
    printer.snippet = false;
    printer.color_mode = backward::ColorMode::never;
    printer.address = true;
    std::ostringstream out;
    printer.print(trace, out);
    std::string text = out.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
#else
    (void)skip;
    return "(no back-trace support in this build)";
#endif
}

// --- fatal errors ----------------------------------------------------------

FatalError::FatalError(const std::string& message, std::source_location where)
    : std::runtime_error(message), where_(where) {}

void fatal(const std::string& message, std::source_location where) {
    // Terminate from inside the handler so the hook can see the exception,
    // whatever the callers catch.
    try {
        throw FatalError(message, where);
    } catch (...) {
        std::terminate();
    }
}

}  // namespace crashlog
