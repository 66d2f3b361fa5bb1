/*
 * Starts child processes with a chosen environment and output files, waits for them under a time
 * limit, and hands their output back as text. run_program is the blocking path: it takes a
 * ProgramRun, goes through spawn_background and wait_or_kill, then reads and deletes the two
 * output files. Tests that must act on a live process call those two steps themselves, and XServer
 * uses them for its server. A pid from spawn_background has to reach wait_or_kill, which reaps the
 * child.
 */
#include "program.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Names in `changes` are dropped from the inherited list before being added again, so an override
// never leaves two entries for one name. With {"DISPLAY", ""} the inherited entry goes and nothing
// replaces it.
std::vector<std::string> build_env(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (!changes.count(name)) env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (!value.empty()) env.push_back(name + "=" + value);
    return env;
}

// The pointers borrow the strings' own buffers, so `v` must outlive the result and stay unchanged.
// The closing null marks the end of the array for the spawn call.
std::vector<char*> pointers(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (std::string& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

// A missing file and an empty one both give "".
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // A final line end adds no empty line: "a\nb\n" and "a\nb" both give two lines.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

int spawn_background(const std::vector<std::string>& argv_in, const std::map<std::string, std::string>& env_in,
                     const std::string& out_file, const std::string& err_file, const std::string& cwd) {
    std::vector<std::string> argv = argv_in;
    std::vector<std::string> env = build_env(env_in);
    std::vector<char*> argp = pointers(argv), envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so relative output paths are resolved before
    // the child changes folder.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The child handles signals as a program started from a terminal does,
    // whatever this process ignores or blocks.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without these flags the two signal sets above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // The p variant searches PATH, which lets XServer pass a bare "Xvfb". Failure comes back as
    // the return value.
    const int rc = posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int wait_or_kill(int pid, double timeout_s, bool* timed_out) {
    if (timed_out) *timed_out = false;
    if (pid <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    int status = 0;
    for (;;) {
        // Polling comes before the deadline check, so a child that has already ended gives its
        // real status even when time is up.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait reaps the child and leaves no
            // zombie.
            waitpid(pid, &status, 0);
            if (timed_out) *timed_out = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal gives -1, while one that catches SIGTERM and exits with 143 gives
    // 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProgramResult run_program(const std::string& exe, const ProgramRun& run) {
    static int counter = 0;
    // The pid separates test processes running side by side, the counter separates calls within
    // one.
    const std::string base = "/tmp/quorvath_e2e_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), run.args.begin(), run.args.end());
    ProgramResult result;
    const int pid = spawn_background(argv, run.env, base + ".out", base + ".err");
    result.status = wait_or_kill(pid, run.timeout_s, &result.timed_out);
    result.out = read_file(base + ".out");
    result.err = read_file(base + ".err");
    unlink((base + ".out").c_str());
    unlink((base + ".err").c_str());
    return result;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ProgramRun quiet_run(std::vector<std::string> args, double timeout_s) {
    ProgramRun run;
    run.args = std::move(args);
    run.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"VEDAVIRI_BENCHMARK", ""},
               {"SDL_VIDEODRIVER", ""}, {"SDL_AUDIODRIVER", "dummy"}};
    run.timeout_s = timeout_s;
    return run;
}

TempDir::TempDir() {
    static int n = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("quorvath_e2e_" + std::to_string(getpid()) + "_" + std::to_string(n++));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

XServer::XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    static int n = 0;
    log_ = "/tmp/quorvath_xvfb_" + std::to_string(getpid()) + "_" + std::to_string(n++) + ".log";
    pid_ = spawn_background({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"},
                            {}, "/dev/null", log_);
    // The parent's write end must be closed before reading; otherwise, if the server died without
    // writing, the read would never see end of file.
    close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
}

XServer::~XServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        bool timed_out = false;
        wait_or_kill(pid_, 5, &timed_out);
    }
    unlink(log_.c_str());
}
