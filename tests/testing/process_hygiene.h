// What a test process holds that outside programs could leak: open
// descriptors and child processes (running or zombie).
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace znb::testing {

// Open descriptors of this process.
inline int openDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count - 1;  // the listing's own descriptor
}

// The state letter and parent of process `pid` from /proc; false when gone.
inline bool processState(pid_t pid, char* state, pid_t* parent) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  fields >> *state >> *parent;
  return true;
}

// Processes whose parent is this process, zombies included.
inline int childProcessCount() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    char state = 0;
    pid_t parent = 0;
    if (processState(std::stoi(name), &state, &parent) && parent == getpid()) ++count;
  }
  return count;
}

// True when `pid` is gone or dead (a zombie waiting for a reaper other than
// us) within `patience`.
inline bool processEnds(pid_t pid, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    char state = 0;
    pid_t parent = 0;
    if (!processState(pid, &state, &parent) || state == 'Z' || state == 'X') return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace znb::testing
