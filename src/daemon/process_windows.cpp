// The daemon's scripts as Windows processes: CreateProcessW with the flags, environment block and handle
// list of windows_rules.h.

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

#include "base/command_line.h"
#include "base/path_list.h"
#include "base/windows_handle.h"
#include "base/windows_text.h"
#include "daemon/process.h"
#include "daemon/windows_rules.h"

namespace ombrin {
namespace fs = std::filesystem;

// On Windows wait_status holds the exit code itself, so only 0 counts as success.
bool CapturedRun::succeeded() const { return wait_status == 0; }

namespace {

static_assert(kCreateNewProcessGroup == CREATE_NEW_PROCESS_GROUP);
static_assert(kCreateUnicodeEnvironment == CREATE_UNICODE_ENVIRONMENT);
static_assert(kExtendedStartupInfoPresent == EXTENDED_STARTUPINFO_PRESENT);
static_assert(kCreateNoWindow == CREATE_NO_WINDOW);

std::string last_error_text() { return windows_system_text(GetLastError()); }

// An inheritable copy of `handle`, for the child's handle list; ours stays as it is.
Result<WindowsHandle> inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  // Same source and target process, inheritance on, same access: a second handle that can go into
  // a child's handle list, closed when the WindowsHandle is dropped.
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return fail(last_error_text());
  return WindowsHandle(copy);
}

bool is_file(const fs::path& path) {
  // Any existing entry that is not a directory passes; a missing or unreadable path fails.
  const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

fs::path system_folder(UINT (*get)(LPWSTR, UINT)) {
  std::array<wchar_t, MAX_PATH> buffer{};
  // The getter returns the length copied, or the size it needs when the buffer is too small, so
  // zero or MAX_PATH and above yield an empty path, which search_program skips.
  const UINT length = get(buffer.data(), static_cast<UINT>(buffer.size()));
  return length > 0 && length < buffer.size() ? fs::path(std::wstring(buffer.data(), length)) : fs::path();
}

struct Pipe {
  WindowsHandle read, write;
};

Result<Pipe> make_pipe() {
  HANDLE read = nullptr, write = nullptr;
  // Neither end inheritable: the child gets a copy of the write end through its handle list.
  if (!CreatePipe(&read, &write, nullptr, 0)) return fail(last_error_text());
  return Pipe{WindowsHandle(read), WindowsHandle(write)};
}

// An inheritable handle on the null device, for the child's standard input.
Result<WindowsHandle> open_null_input() {
  // Opened with shared read and write so other users of NUL are not blocked; this handle closes on
  // return, leaving only the inheritable copy.
  WindowsHandle null(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!null.get()) return fail(last_error_text());
  return inheritable(null.get());
}

// The handle behind a C runtime descriptor; it stays the descriptor's.
Result<HANDLE> handle_of(int fd) {
  const intptr_t handle = _get_osfhandle(fd);
  // -1 means the descriptor is not open and -2 that it has no stream behind it; both become an
  // invalid-handle error.
  if (handle == -1 || handle == -2) return fail(windows_system_text(ERROR_INVALID_HANDLE));
  return reinterpret_cast<HANDLE>(handle);
}

// Starts the command with the three standard handles (inheritable already) and no other: answers the
// process handle.
Result<WindowsHandle> create(const DaemonCommand& command, const fs::path& program,
                             std::array<HANDLE, 3> standard) {
  // argv[0] is the program as the command named it, not the resolved path.
  std::vector<std::string> arguments{path_utf8(command.program)};
  arguments.insert(arguments.end(), command.args.begin(), command.args.end());
  std::wstring command_line = to_wide(windows_command_line(arguments));
  const std::u16string block = environment_block(command.environment);
  std::wstring environment(block.begin(), block.end());
  const std::wstring working_dir = command.working_dir.wstring();

  // The handle list may not name one handle twice.
  std::vector<HANDLE> handles;
  // Duplicates are dropped while the first order is kept.
  for (HANDLE handle : standard)
    if (std::find(handles.begin(), handles.end(), handle) == handles.end()) handles.push_back(handle);
  SIZE_T size = 0;
  // This first call only reports the size a one-attribute list needs, so its result is not
  // checked.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return fail(last_error_text());
  // Deletes the list on every return after it was initialized; storage is declared earlier, so it
  // outlives the list.
  struct ListDeleter {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListDeleter() { DeleteProcThreadAttributeList(list); }
  } deleter{attributes};
  // Only handles in this list are inherited, although bInheritHandles is TRUE below, so no other
  // inheritable handle of ours reaches the child.
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                 handles.size() * sizeof(HANDLE), nullptr, nullptr))
    return fail(last_error_text());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  // STARTF_USESTDHANDLES makes the child use these three handles instead of ours.
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = standard[0];
  startup.StartupInfo.hStdOutput = standard[1];
  startup.StartupInfo.hStdError = standard[2];
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION started{};
  // The resolved path goes in as the application name, so CreateProcessW runs that file and does
  // not search for the command line's first word.
  if (!CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      process_creation_flags(command.new_session), environment.data(),
                      working_dir.empty() ? nullptr : working_dir.c_str(), &startup.StartupInfo, &started))
    return fail(last_error_text());
  WindowsHandle thread(started.hThread);  // never used
  // The caller owns the process handle; the thread handle closes on return.
  return WindowsHandle(started.hProcess);
}

// Reads a pipe to its end.
void read_all(HANDLE pipe, std::string& sink) {
  std::array<char, 65536> buffer{};
  DWORD got = 0;
  // Stops at the end of data or on any read error, including a broken pipe once every write end is
  // closed; what was read so far is kept.
  while (ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0)
    sink.append(buffer.data(), got);
}

}  // namespace

Result<fs::path> resolve_program(const DaemonCommand& command) {
  const std::string program = path_utf8(command.program);
  if (names_a_path(program, PathStyle::windows)) return command.program;
  const fs::path file = utf8_path(executable_file_name(program, PathStyle::windows));
  if (auto found = search_program(command, file,
                                  {system_folder(GetSystemDirectoryW), system_folder(GetWindowsDirectoryW)},
                                  PathStyle::windows, is_file))
    return *found;
  // A bare name found nowhere fails with the system's file-not-found text.
  return fail(windows_system_text(ERROR_FILE_NOT_FOUND));
}

struct ChildProcess::Native {
  WindowsHandle process;
  DWORD id = 0;
  std::mutex lock;
  std::optional<ChildExit> exit;
};

ChildProcess::ChildProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}

// The handle closes with Native; the process runs on, since closing a handle does not end it.
ChildProcess::~ChildProcess() = default;

long ChildProcess::id() const { return static_cast<long>(native_->id); }

std::optional<ChildExit> ChildProcess::ended() {
  std::lock_guard guard(native_->lock);
  if (native_->exit) return native_->exit;
  // Never waits: until the process object is signalled the answer is empty, and once an exit is
  // recorded, later calls answer from it under the lock.
  if (WaitForSingleObject(native_->process.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  // A code that cannot be read is recorded as -1.
  if (!GetExitCodeProcess(native_->process.get(), &code)) code = static_cast<DWORD>(-1);
  native_->exit = ChildExit{.signalled = false, .code = static_cast<int>(code)};
  return native_->exit;
}

Result<std::shared_ptr<ChildProcess>> spawn_child(const DaemonCommand& command, int stdout_fd,
                                                  int stderr_fd) {
  auto program = resolve_program(command);
  if (!program) return fail(program.error());
  auto null_input = open_null_input();
  if (!null_input) return fail(null_input.error());
  // These handles stay the caller's descriptors; only the inheritable copies made next go to the
  // child.
  auto out_handle = handle_of(stdout_fd);
  if (!out_handle) return fail(out_handle.error());
  auto err_handle = handle_of(stderr_fd);
  if (!err_handle) return fail(err_handle.error());
  auto out = inheritable(*out_handle);
  if (!out) return fail(out.error());
  auto err = inheritable(*err_handle);
  if (!err) return fail(err.error());
  // The process handle is kept, and waited on, so we learn how the daemon ends.
  auto process = create(command, *program, {null_input->get(), out->get(), err->get()});
  if (!process) return fail(process.error());
  auto native = std::make_unique<ChildProcess::Native>();
  // The id is read before the handle moves into Native.
  native->id = GetProcessId(process->get());
  native->process = std::move(*process);
  return std::make_shared<ChildProcess>(std::move(native));
}

struct Waiter::Native {
  WindowsHandle event;
};

Waiter::Waiter() : native_(std::make_unique<Native>()) {
  // An auto-reset event that starts unset: a wake with no wait under way stays set until the next
  // wait, and the wait that sees it resets it.
  native_->event = WindowsHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
}

Waiter::~Waiter() = default;

void Waiter::wake() { SetEvent(native_->event.get()); }

void Waiter::wait(ChildProcess* child, std::chrono::milliseconds timeout) {
  std::array<HANDLE, 2> handles{native_->event.get(), nullptr};
  DWORD count = 1;
  // An end that came before the wait is news already.
  if (child && child->ended()) return;
  // The process handle is signalled when the child ends, so that end also ends the wait.
  if (child) handles[count++] = child->native().process.get();
  // The clamp keeps even a huge timeout below INFINITE, and a negative one becomes zero, a check
  // that returns at once.
  const auto millis = std::clamp<long long>(timeout.count(), 0, INFINITE - 1);
  // The result is not used: callers learn what happened from ended() and their own state.
  WaitForMultipleObjects(count, handles.data(), FALSE, static_cast<DWORD>(millis));
}

Result<CapturedRun> run_captured(const DaemonCommand& command) {
  auto program = resolve_program(command);
  if (!program) return fail(program.error());
  auto null_input = open_null_input();
  if (!null_input) return fail(null_input.error());
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());
  auto out_write = inheritable(out->write.get());
  if (!out_write) return fail(out_write.error());
  auto err_write = inheritable(err->write.get());
  if (!err_write) return fail(err_write.error());
  // Our own write ends close at once, so only the inheritable copies remain.
  out->write.reset();
  err->write.reset();

  auto process = create(command, *program, {null_input->get(), out_write->get(), err_write->get()});
  // Only the child holds the write ends now, so the reads end when it does.
  out_write->reset();
  err_write->reset();
  // The copies are closed before this check, so a failed start leaves no write end open.
  if (!process) return fail(process.error());

  CapturedRun run;
  // Both outputs are read at once, so a script that fills one pipe while we wait on the other cannot stall.
  std::thread errors([&] { read_all(err->read.get(), run.err); });
  read_all(out->read.get(), run.out);
  // Joined before anything else returns, so run.err is complete and the thread never outlives run.
  errors.join();
  // The pipes can close before the process has fully ended, so its exit is still waited for.
  if (WaitForSingleObject(process->get(), INFINITE) != WAIT_OBJECT_0) return fail(last_error_text());
  DWORD code = 0;
  if (!GetExitCodeProcess(process->get(), &code)) return fail(last_error_text());
  // The DWORD code is cast to int, so codes above INT_MAX come out negative.
  run.wait_status = static_cast<int>(code);
  return run;
}

}  // namespace ombrin
