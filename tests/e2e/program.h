// Runs the real program as a child process with its own environment, its
// two output streams in files and a wall-clock limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct ProgramResult {
    int status = -1;  // exit status, -1 when killed or not started
    bool timed_out = false;
    std::string out;
    std::string err;
};

struct ProgramRun {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // set or, with an empty value, unset
    double timeout_s = 30.0;
};

ProgramResult run_program(const std::string& exe, const ProgramRun& run);

// Starts a process in the background (in `cwd` when given); returns its pid
// or -1.
int spawn_background(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     const std::string& out_file, const std::string& err_file, const std::string& cwd = "");
// Waits for `pid` up to `timeout_s`, then kills it; gives the exit status
// or -1.
int wait_or_kill(int pid, double timeout_s, bool* timed_out);
std::string read_file(const std::string& path);
// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// The environment of every run: no display and no file chooser unless a test
// gives them, no benchmark override, SDL's dummy sound driver.
ProgramRun quiet_run(std::vector<std::string> args, double timeout_s = 30.0);

// A fresh folder below the system's temporary folder, removed with its files.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    std::string str() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

// An X server of the test's own (Xvfb), on a free display number; display()
// is empty when it could not start.
class XServer {
  public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    const std::string& display() const { return display_; }

  private:
    int pid_ = -1;
    std::string display_;
    std::string log_;
};
