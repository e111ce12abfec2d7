/*
 * Starts child processes with posix_spawn, waits for them, ends them, and tests whether a process
 * id is alive. ProcessAccess::start makes the wanted pipes, queues the child's descriptor changes,
 * and hands the parent's pipe ends, the pid and a process descriptor to the new Process. wait_for
 * stores exit_code_ once it has reaped the child. From then on the kernel may reuse the pid, so
 * wait_for and terminate look at exit_code_ before they use id_.
 */
#include "os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <thread>
#include <utility>

#include "os/file_system.h"
#include "os/linux/descriptor.h"
#include "os/linux/errno_error.h"
#include "os/process_native.h"

extern char** environ;

namespace zorvi::os {
namespace {

// Descriptors 0 to 2 may be free in this process; pipe ends are kept above them so that placing them as
// the child's standard streams never collides with another.
constexpr int lowest_private_fd = 3;

// Holds the steps that the child carries out, in the order they were added, before the program
// starts. Copying is disabled because both copies would destroy the same actions.
struct SpawnActions {
    posix_spawn_file_actions_t actions{};
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

// Owns the spawn attributes in the same way, so that each early return of start frees them.
struct SpawnAttributes {
    posix_spawnattr_t attributes{};
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// A pipe whose ends are close-on-exec and above the standard descriptors.
Result<std::pair<Pipe, Pipe>, Error> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return fail(errno_error("pipe"));
    }
    Pipe read_end(ends[0]);
    Pipe write_end(ends[1]);
    for (int& end : ends) {
        // If descriptor 0 is free, pipe2 may return it as the read end. F_DUPFD_CLOEXEC then picks
        // the lowest free number from 3 up and keeps close-on-exec, and the Pipe for the new
        // number takes the old one's place.
        if (end < lowest_private_fd) {
            const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, lowest_private_fd);
            if (moved < 0) {
                return fail(errno_error("pipe"));
            }
            (end == ends[0] ? read_end : write_end) = Pipe(moved);
        }
    }
    return std::pair{std::move(read_end), std::move(write_end)};
}

bool is_open_descriptor(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Places one standard stream of the child. `child_end` is the child's end of a pipe, when piped.
int place_stream(SpawnActions& spawn, int target, StandardStream stream, int child_end) {
    // Used only for /dev/null: the child reads its input and writes the other two streams.
    const int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    switch (stream) {
        case StandardStream::pipe:
            // The copy made by dup2 is not close-on-exec, so it survives the start of the program.
            // child_end is never equal to target, because make_pipe keeps its ends above 2.
            return posix_spawn_file_actions_adddup2(&spawn.actions, child_end, target);
        case StandardStream::inherit:
            // An open stream is inherited without any action. A closed one gets /dev/null, because
            // otherwise the first file the child opens could land on a standard stream's number.
            if (is_open_descriptor(target)) {
                return 0;
            }
            [[fallthrough]];
        case StandardStream::null_device:
            return posix_spawn_file_actions_addopen(&spawn.actions, target, "/dev/null", flags, 0);
    }
    // Reached only by a value that the switch does not list; the caller treats it like an error
    // number from the spawn functions.
    return EINVAL;
}

// Needs options.environment to be set, which start checks first. The pair LANG and C becomes
// "LANG=C".
std::vector<std::string> environment_texts(const ProcessOptions& options) {
    std::vector<std::string> texts;
    texts.reserve(options.environment->size());
    for (const auto& [name, value] : *options.environment) {
        std::string text = name;
        text += '=';
        text += value;
        texts.push_back(std::move(text));
    }
    return texts;
}

// The pointers lead into texts, which must stay alive and unchanged while they are used. The null
// at the end is how posix_spawn finds the end of argv and envp.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// An exit with 3 gives 3, and death by SIGKILL, signal 9, gives 137, as shells report it. The
// status must be that of an ended child; waitpid without WUNTRACED does not report stopped ones.
std::uint32_t exit_code_of(int status) {
    if (WIFEXITED(status)) {
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
}

// Gives a descriptor that becomes readable when the process ends, or -1 where the kernel cannot
// supply one.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

Result<Process, Error> ProcessAccess::start(const ProcessOptions& options) {
    Pipe parent_input;
    Pipe parent_output;
    // The child's ends stay local to this call. If the parent kept child_output open, reads from
    // parent_output would never reach the end after the child has gone.
    Pipe child_input;
    Pipe child_output;
    if (options.input == StandardStream::pipe) {
        auto pipe = make_pipe();
        if (!pipe) {
            return fail(pipe.error());
        }
        // make_pipe returns the read end first. The child reads its input, so it gets first here
        // and second for its output.
        child_input = std::move(pipe->first);
        parent_input = std::move(pipe->second);
    }
    if (options.output == StandardStream::pipe) {
        auto pipe = make_pipe();
        if (!pipe) {
            return fail(pipe.error());
        }
        parent_output = std::move(pipe->first);
        child_output = std::move(pipe->second);
    }

    SpawnActions spawn;
    SpawnAttributes attributes;
    // For a stream that is not piped, the Pipe is still empty and place_stream ignores the
    // descriptor passed here.
    int result = place_stream(spawn, STDIN_FILENO, options.input, fd_of(child_input.native_handle()));
    if (result == 0) {
        result = place_stream(spawn, STDOUT_FILENO, options.output, fd_of(child_output.native_handle()));
    }
    if (result == 0) {
        // There is no pipe for the error stream: asking for one passes -1, which adddup2 rejects,
        // and start fails.
        result = place_stream(spawn, STDERR_FILENO, options.error, -1);
    }
    // Every other descriptor stays with the parent, whoever opened it without close-on-exec.
    if (result == 0) {
        // Must come after the streams are placed, because the dup2 steps still need the child's
        // pipe ends, which lie in the range closed here.
        result = posix_spawn_file_actions_addclosefrom_np(&spawn.actions, lowest_private_fd);
    }
    if (result == 0 && !options.working_folder.empty()) {
        // The child changes folder before the program is started, so a relative program path is
        // looked up from working_folder.
        result = posix_spawn_file_actions_addchdir_np(&spawn.actions, options.working_folder.c_str());
    }
    // Blocked and ignored signals are passed on to a new program. These flags give the child an
    // empty mask and the default SIGPIPE, whatever this process has set.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.new_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    if (result == 0) {
        posix_spawnattr_setflags(&attributes.attributes, flags);
        // Group 0 makes the child the leader of a new group whose id is its own pid, which
        // kill_process_group relies on. The value has no effect without POSIX_SPAWN_SETPGROUP.
        posix_spawnattr_setpgroup(&attributes.attributes, 0);
        posix_spawnattr_setsigmask(&attributes.attributes, &no_signals);
        posix_spawnattr_setsigdefault(&attributes.attributes, &default_signals);
    }
    // Collects the first failure of the preparation steps above; no child exists yet.
    if (result != 0) {
        return fail(errno_error(result, "spawn", options.program));
    }

    std::string program = options.program.native();
    // By convention the first argument is the program itself; the caller's arguments follow it.
    std::vector<std::string> argument_texts{program};
    argument_texts.insert(argument_texts.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv = pointers_to(argument_texts);
    // Declared outside the if because envp points into these texts and both must last until
    // posix_spawn returns.
    std::vector<std::string> environment;
    std::vector<char*> envp;
    if (options.environment) {
        environment = environment_texts(options);
        envp = pointers_to(environment);
    }
    pid_t pid = 0;
    // The PATH is not searched. Without options.environment the child gets this process's
    // environment, while an empty one gives it no variables at all.
    result = ::posix_spawn(&pid, program.c_str(), &spawn.actions, &attributes.attributes, argv.data(),
                           options.environment ? envp.data() : environ);
    if (result != 0) {
        return fail(errno_error(result, "spawn", options.program));
    }
    // A child that has not been waited for keeps its pid, so the number still names this child
    // when the descriptor is opened.
    return make(open_pidfd(pid), static_cast<std::uint32_t>(pid), options.new_process_group,
                std::move(parent_input), std::move(parent_output));
}

Result<std::optional<std::uint32_t>, Error> Process::wait_for(std::chrono::milliseconds timeout) {
    // A reaped child cannot be waited for again, so the stored code is returned. With no child,
    // id_ is 0 and the result is empty.
    if (exit_code_ || id_ == 0) {
        return exit_code_;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        // WNOHANG makes this a query. It runs before the deadline is checked, so a timeout of 0
        // still notices a child that has ended.
        const pid_t reaped = ::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
        if (reaped < 0 && errno != EINTR) {
            return fail(errno_error("waitpid"));
        }
        if (reaped > 0) {
            exit_code_ = exit_code_of(status);
            return exit_code_;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            // An empty optional means that the child is still running; running out of time is not
            // an error.
            return std::optional<std::uint32_t>();
        }
        // Rounded up, because 0.4 ms left would otherwise become a wait of 0 and the loop would
        // spin until the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (handle_ != no_handle) {
            // The result of poll is not needed, since the next round asks waitpid anyway. The
            // limit of 60,000 ms keeps the count within int; longer waits go round again.
            pollfd ready{fd_of(handle_), POLLIN, 0};
            ::poll(&ready, 1,
                   static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000)));
        } else {
            // Kernels before 5.3 have no process descriptors: poll the child instead.
            std::this_thread::sleep_for(std::min(pause, left));
            // The pauses grow as 1, 2, 4, 8, 16 and then 20 ms, so short runs are noticed quickly
            // and long ones cost little.
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }
}

// The requested exit code is ignored, since a signal carries none; a child killed here is reported
// as 137. The call does not wait, so wait_for is still needed to collect the child.
Result<void, Error> Process::terminate(std::uint32_t) {
    if (exit_code_ || id_ == 0) {
        return {};
    }
    // ESRCH means that the process has already gone, which is what the caller wanted.
    if (::kill(static_cast<pid_t>(id_), SIGKILL) != 0 && errno != ESRCH) {
        return fail(errno_error("kill"));
    }
    return {};
}

Result<void, Error> Process::kill_process_group() {
    // Only a child started with new_process_group leads a group whose id equals its pid.
    if (!new_process_group_ || id_ == 0) {
        return fail(system_error(win_error::invalid_parameter, "kill"));
    }
    // The group outlives its leader while members remain, and its id is not reused meanwhile.
    if (::killpg(static_cast<pid_t>(id_), SIGKILL) != 0 && errno != ESRCH) {
        return fail(errno_error("kill"));
    }
    return {};
}

void Process::release() {
    if (handle_ != no_handle) {
        ::close(fd_of(std::exchange(handle_, no_handle)));
    }
    // One attempt without waiting collects a child that has already ended. A running child is
    // neither waited for nor killed.
    if (id_ != 0 && !exit_code_) {
        int status = 0;
        (void)::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
    }
    // An id_ of 0 marks the object as having no child, which the other methods test before they
    // pass it to the kernel.
    id_ = 0;
    exit_code_.reset();
    input_.close();
    output_.close();
}

bool is_process_running(std::uint32_t process_id) {
    // An id beyond pid_t would turn negative and name a process group, or with -1 every process.
    if (process_id > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        return false;
    }
    // Signal 0 only tests whether the process can be signalled. EPERM proves that it exists under
    // another user. Id 0 would mean the caller's own group, so it is answered without relying on
    // kill.
    if (process_id == 0 || ::kill(static_cast<pid_t>(process_id), 0) != 0) {
        return process_id != 0 && errno == EPERM;
    }
    // An ended child that nobody has waited for still answers signals; its state says it has ended.
    const std::string line =
        read_file("/proc/" + std::to_string(process_id) + "/stat").value_or(std::string());
    // The name stands in parentheses before the state and may itself contain ") ", so the last
    // match counts: "42 (a) b) Z 1" gives Z.
    const auto state = line.rfind(") ");
    // A line that is missing or too short counts as running, because kill has just found the
    // process.
    return state == std::string::npos || state + 2 >= line.size() || line[state + 2] != 'Z';
}

std::uint32_t current_process_id() {
    return static_cast<std::uint32_t>(::getpid());
}

}  // namespace zorvi::os
