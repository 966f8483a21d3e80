// Running the program on Windows: CreateProcess with its standard handles
// given as the ends of anonymous pipes. Anonymous pipes have no overlapped
// reads and nothing like poll, so one thread drains standard output and
// another standard error while this one feeds standard input; the program can
// then never stall on a full pipe whichever stream it writes. The threads,
// the lock and the condition are the Windows API's own: std::thread and its
// kin are missing from MinGW-w64's GCC in its win32-threads flavour.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "run_program.hpp"

namespace runner {
namespace {

// Under Wine, the tests are given the Unix paths that CMake knows, and the
// program needs a Windows one; Wine's kernel32 converts them. Windows itself
// has no such call, and gets Windows paths.
std::wstring wineDosPath(const std::string& unixPath) {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const FARPROC found =
        kernel32 != nullptr ? GetProcAddress(kernel32, "wine_get_dos_file_name") : nullptr;
    if (found == nullptr) {
        return {};
    }
    // void (*)() first: GCC lets any function pointer pass through that one.
    using Convert = wchar_t* (*)(const char*);
    const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void (*)()>(found));
    wchar_t* dos = convert(unixPath.c_str());
    if (dos == nullptr) {
        return {};
    }
    std::wstring path = dos;
    HeapFree(GetProcessHeap(), 0, dos);
    return path;
}

// Runs `body` on a thread of its own; the caller waits for the handle.
template <typename Body>
DWORD WINAPI runBody(LPVOID body) {
    (*static_cast<Body*>(body))();
    return 0;
}

template <typename Body>
HANDLE startThread(Body& body) {
    const HANDLE thread = CreateThread(nullptr, 0, runBody<Body>, &body, 0, nullptr);
    if (thread == nullptr) {
        die("CreateThread");
    }
    return thread;
}

void join(HANDLE thread) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

// Holds an SRW lock for as long as it lives.
class Locked {
  public:
    explicit Locked(SRWLOCK& lock) : lock_(lock) {
        AcquireSRWLockExclusive(&lock_);
    }
    ~Locked() {
        ReleaseSRWLockExclusive(&lock_);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

  private:
    SRWLOCK& lock_;
};

std::wstring wide(const std::string& text) {
    const int size =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

std::string narrow(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                        nullptr, nullptr);
    return result;
}

std::wstring windowsPath(const std::string& path) {
    if (path.starts_with('/')) {
        if (std::wstring dos = wineDosPath(path); !dos.empty()) {
            return dos;
        }
    }
    return wide(path);
}

// Adds one argument to a command line so that the C runtime's parser gives it
// back as it was: as it is when it has neither white space nor a quote (and is
// not empty), else quoted, with each quote escaped and the backslashes before
// a quote, or before the closing one, doubled.
void appendArgument(std::wstring& commandLine, const std::wstring& argument) {
    commandLine += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        commandLine += argument;
        return;
    }
    commandLine += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t ch : argument) {
        if (ch == L'\\') {
            ++backslashes;
            continue;
        }
        commandLine.append(ch == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        commandLine += ch;
        backslashes = 0;
    }
    commandLine.append(2 * backslashes, L'\\');
    commandLine += L'"';
}

// A pipe whose one end the program inherits; the driver's end stays its own,
// or the program would hold its own pipe open and never see the end of it.
struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};

Pipe makePipe(bool programReads) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    Pipe pipe;
    // Large, as the long runs pass hundreds of megabytes: Wine moves them
    // several times faster through 1 MiB pipes than through 64 KiB ones.
    if (!CreatePipe(&pipe.read, &pipe.write, &inheritable, 1 << 20)) {
        die("CreatePipe");
    }
    if (!SetHandleInformation(programReads ? pipe.write : pipe.read, HANDLE_FLAG_INHERIT, 0)) {
        die("SetHandleInformation");
    }
    return pipe;
}

HANDLE openFullDisk() {
    const std::string name = fullDiskName();
    if (name.empty()) {
        return INVALID_HANDLE_VALUE;
    }
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    return CreateFileW(wide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The input file, inheritable, at `offset`.
HANDLE openInput(const std::string& name, long long offset) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    const HANDLE file =
        CreateFileW(windowsPath(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = offset;
    if (file == INVALID_HANDLE_VALUE || !SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
        die("opening the input file");
    }
    return file;
}

// A new file on the small disk for Output::kFillingDisk, which the program
// inherits, named for this run alone; it goes when its last handle, the
// driver's, closes.
HANDLE createOnSmallDisk() {
    wchar_t name[MAX_PATH];
    if (GetTempFileNameW(windowsPath(smallDiskName()).c_str(), L"fib", 0, name) == 0) {
        die("naming a file on the small disk");
    }
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    const HANDLE file = CreateFileW(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inheritable, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        die("opening a file on the small disk");
    }
    return file;
}

// What is left to read of a file from where its pointer is.
std::string rest(HANDLE file) {
    std::string bytes;
    std::vector<char> buffer(1 << 16);
    for (DWORD n = 0;
         ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) && n > 0;) {
        bytes.append(buffer.data(), n);
    }
    return bytes;
}

}  // namespace

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "%s failed: Windows error %lu\n", what, GetLastError());
    std::exit(2);
}

void prepare() {
    // A program that crashes should just end with its status, with no dialog
    // box and, under Wine, no debugger.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

std::string fullDiskName() {
    // Windows has no device that is always full. Wine reaches the Unix
    // /dev/full, whose every write fails with ENOSPC, which Wine passes on as
    // a full disk.
    static const std::string name = [] {
        const std::wstring dos = wineDosPath("/dev/full");
        if (dos.empty()) {
            return std::string();
        }
        const HANDLE full =
            CreateFileW(dos.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (full == INVALID_HANDLE_VALUE) {
            return std::string();
        }
        CloseHandle(full);
        return narrow(dos);
    }();
    return name;
}

// No limit on a file's size can be set for a process on Windows.
bool fileSizeLimitOffered() {
    return false;
}

RunResult run(const std::string& program, Launch launch) {
    const Launch& options = launch;
    const OutputSink& sink = launch.sink;
    const std::string& input = launch.input;
    if (options.output == Output::kLimitedFile) {
        SetLastError(ERROR_NOT_SUPPORTED);
        die("a limit on the output's size");
    }
    const Pipe in = makePipe(true);
    Pipe out = makePipe(false);
    const Pipe err = makePipe(false);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    const HANDLE inputFile = options.inputFile.empty()
                                 ? INVALID_HANDLE_VALUE
                                 : openInput(options.inputFile, options.inputOffset);
    startup.hStdInput = inputFile != INVALID_HANDLE_VALUE ? inputFile : in.read;
    startup.hStdError = err.write;
    HANDLE fullDisk = INVALID_HANDLE_VALUE;
    HANDLE smallDiskFile = INVALID_HANDLE_VALUE;
    switch (options.output) {
        case Output::kCaptured:
        case Output::kReadPrefix:
            startup.hStdOutput = out.write;
            break;
        case Output::kUnclosable:
            // The program's copy inherits the flag; the driver's own loses it
            // once the program has started.
            if (!SetHandleInformation(out.write, HANDLE_FLAG_PROTECT_FROM_CLOSE,
                                      HANDLE_FLAG_PROTECT_FROM_CLOSE)) {
                die("SetHandleInformation");
            }
            startup.hStdOutput = out.write;
            break;
        case Output::kFullDisk:
            fullDisk = openFullDisk();
            if (fullDisk == INVALID_HANDLE_VALUE) {
                die("opening the full disk");
            }
            startup.hStdOutput = fullDisk;
            break;
        case Output::kClosed:
            // No handle at all, as for a program started without one.
            startup.hStdOutput = nullptr;
            break;
        case Output::kNoReader:
            // The driver's end goes before the program starts, and the
            // output reader has nothing to read.
            CloseHandle(out.read);
            out.read = nullptr;
            startup.hStdOutput = out.write;
            break;
        case Output::kFillingDisk:
            smallDiskFile = createOnSmallDisk();
            startup.hStdOutput = smallDiskFile;
            break;
        case Output::kLimitedFile:
            break;
    }

    const std::wstring path = windowsPath(program);
    std::wstring commandLine = L"\"" + path + L"\"";
    for (const std::string& argument : options.arguments) {
        appendArgument(commandLine, wide(argument));
    }
    PROCESS_INFORMATION process = {};
    // Wine now and then fails to start a process with "internal error" while
    // another one starts (seen once in dozens of runs of the suite); the
    // program has not run then, so starting it again loses nothing.
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           nullptr, &startup, &process)) {
            break;
        }
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 3) {
            die("CreateProcess");
        }
        std::fprintf(stderr, "CreateProcess: internal error, starting the program again\n");
        Sleep(100);
    }
    CloseHandle(process.hThread);
    SetHandleInformation(out.write, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0);
    // The program's ends are the program's now.
    for (const HANDLE programs : {in.read, out.write, err.write, fullDisk}) {
        if (programs != INVALID_HANDLE_VALUE) {
            CloseHandle(programs);
        }
    }

    RunResult result;
    // Guards result.out, result.outBytes and outEnded, which the output reader
    // changes while this thread may wait for the prompt.
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE grew = CONDITION_VARIABLE_INIT;
    bool outEnded = false;

    // Standard output, up to its end or, with kReadPrefix, to the prefix;
    // then the driver's end closes, so that the program's next write fails.
    auto readOut = [&] {
        if (out.read == nullptr) {
            const Locked locked(lock);
            outEnded = true;
            WakeAllConditionVariable(&grew);
            return;
        }
        std::vector<char> buffer(1 << 20);
        for (bool ended = false; !ended;) {
            DWORD room = static_cast<DWORD>(buffer.size());
            if (options.output == Output::kReadPrefix) {
                const Locked locked(lock);
                room = static_cast<DWORD>(
                    std::min<std::size_t>(room, options.prefixBytes - result.outBytes));
            }
            DWORD n = 0;
            const bool read = ReadFile(out.read, buffer.data(), room, &n, nullptr);
            const Locked locked(lock);
            result.outBytes += n;
            if (sink) {
                sink({buffer.data(), n});
            } else {
                result.out.append(buffer.data(), n);
            }
            ended = !read || (options.output == Output::kReadPrefix &&
                              result.outBytes == options.prefixBytes);
            outEnded = ended;
            WakeAllConditionVariable(&grew);
        }
        CloseHandle(out.read);
    };
    auto readErr = [&] {
        std::vector<char> buffer(1 << 12);
        DWORD n = 0;
        while (ReadFile(err.read, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
            result.err.append(buffer.data(), n);
        }
        CloseHandle(err.read);
    };
    const HANDLE outReader = startThread(readOut);
    const HANDLE errReader = startThread(readErr);

    if (options.outputBeforeInput > 0) {
        // Up to ten seconds in all, however often the reader wakes this one.
        const ULONGLONG deadline = GetTickCount64() + 10000;
        const Locked locked(lock);
        for (ULONGLONG now = GetTickCount64();
             !outEnded && result.outBytes < options.outputBeforeInput && now < deadline;
             now = GetTickCount64()) {
            SleepConditionVariableSRW(&grew, &lock, static_cast<DWORD>(deadline - now), 0);
        }
        result.waitedInVain = result.outBytes < options.outputBeforeInput;
    }

    // The inputs are small enough for the pipe, so they go in at once.
    std::string_view pending = input;
    while (!pending.empty()) {
        DWORD n = 0;
        if (!WriteFile(in.write, pending.data(), static_cast<DWORD>(pending.size()), &n, nullptr)) {
            break;  // the program has gone without reading it all
        }
        pending.remove_prefix(n);
    }
    CloseHandle(in.write);

    join(outReader);
    join(errReader);
    DWORD status = 0;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &status)) {
        die("waiting for the program");
    }
    CloseHandle(process.hProcess);
    result.exitStatus = static_cast<int>(status);
    if (inputFile != INVALID_HANDLE_VALUE) {
        result.inputLeft = rest(inputFile);
        CloseHandle(inputFile);
    }
    if (smallDiskFile != INVALID_HANDLE_VALUE) {
        SetFilePointer(smallDiskFile, 0, nullptr, FILE_BEGIN);
        result.out = rest(smallDiskFile);
        result.outBytes = result.out.size();
        CloseHandle(smallDiskFile);
    }
    return result;
}

}  // namespace runner
