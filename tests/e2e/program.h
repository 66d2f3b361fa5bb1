// Runs the real program as a child process with its own environment, its
// two output streams in files and a wall-clock limit.
#pragma once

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

// Starts a process in the background; returns its pid or -1.
int spawn_background(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     const std::string& out_file, const std::string& err_file);
// Waits for `pid` up to `timeout_s`, then kills it; gives the exit status
// or -1.
int wait_or_kill(int pid, double timeout_s, bool* timed_out);
std::string read_file(const std::string& path);
