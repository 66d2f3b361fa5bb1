// The open-file dialog for the ROM, through a desktop file chooser started
// with a fixed argument vector (no shell) and read back through a pipe.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os.h"

// Finds a file chooser on PATH, runs it as a child process and returns the path it prints. The
// dialog function picks the program and builds its argument vector, then the runner spawns it,
// collects its output through a pipe and waits for it to end. The calling thread blocks until the
// chooser exits. The caller's string is written last, once the answer has proved to name an
// existing regular file.
extern char** environ;

namespace {

// A variable that is set but empty counts as no display, the same as an unset one.
bool has_display() {
    const char* x = getenv("DISPLAY");
    const char* w = getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// stat follows symbolic links, so a link to a file passes while a directory or a dangling link
// fails.
bool is_regular_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Runs `argv` with its standard output on a pipe; true with what it printed
// when it exits with status 0.
bool run_chooser(const std::string& program, char* const argv[], std::string* out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child performs these actions in the order they were added, so the pipe's write end must
    // be duplicated onto standard output before both original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own write end before reading. While it stays open, read never
    // reports end of file and the loop below would hang.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    char buf[1024];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            out->append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    // Reaps the child so that it doesn't linger as a zombie, trying again when a signal interrupts
    // the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string os_find_program(const char* name) {
    const char* path = getenv("PATH");
    if (!path) return std::string();
    std::string dirs(path);
    size_t start = 0;
    // The comparison includes the end position, so a trailing colon still yields one last empty
    // entry. With "/a::/b" the loop visits "/a", "." and "/b".
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        // An empty PATH entry means the working directory.
        const std::string dir = end > start ? dirs.substr(start, end - start) : std::string(1, '.');
        const std::string candidate = dir + "/" + name;
        // Directories can also carry execute permission, hence the second test.
        if (access(candidate.c_str(), X_OK) == 0 && is_regular_file(candidate)) return candidate;
        start = end + 1;
    }
    return std::string();
}

bool os_open_rom_dialog(std::string* path) {
    if (!path || !has_display()) return false;
    std::string answer;
    bool chosen = false;
    const std::string zenity = os_find_program("zenity");
    if (!zenity.empty()) {
        char a0[] = "zenity", a1[] = "--file-selection", a2[] = "--title=Open Game Boy ROM",
             a3[] = "--file-filter=Game Boy ROMs | *.gb *.gbc *.sgb", a4[] = "--file-filter=All Files | *";
        char* const argv[] = {a0, a1, a2, a3, a4, nullptr};
        chosen = run_chooser(zenity, argv, &answer);
    } else {
        // Tried when zenity isn't installed, not when its dialog was cancelled, so a cancel
        // doesn't open a second dialog.
        const std::string kdialog = os_find_program("kdialog");
        if (kdialog.empty()) return false;
        char a0[] = "kdialog", a1[] = "--getopenfilename", a2[] = ".",
             a3[] = "Game Boy ROMs (*.gb *.gbc *.sgb)\nAll Files (*)", a4[] = "--title", a5[] = "Open Game Boy ROM";
        char* const argv[] = {a0, a1, a2, a3, a4, a5, nullptr};
        chosen = run_chooser(kdialog, argv, &answer);
    }
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    if (!chosen || answer.empty() || !is_regular_file(answer)) return false;
    *path = answer;
    return true;
}
