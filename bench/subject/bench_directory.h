// What the subject benchmarks share: a user directory in a fresh folder under
// the temporary folder, holding the one user "bench", and the run of the
// registered benchmarks inside an initialised core library.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "hvtk.h"
#include "znb/runtime.h"
#include "znb/subject.h"

namespace znb::bench {

inline constexpr char kBenchUser[] = "bench";
inline constexpr char kBenchPassword[] = "a typical user password: Tr0ub4dor&3";

class BenchDirectory {
 public:
  // Makes the folder and the directory with `settings`; ok() tells whether
  // it worked (the reason went to stderr).
  BenchDirectory(const char* prefix, const DkDirectorySettings& settings) {
    std::string folder = (std::filesystem::temp_directory_path() / prefix).string().append("-XXXXXX");
    if (mkdtemp(folder.data()) == nullptr) return;
    folder_ = folder;
    path_ = std::string(folder).append("/directory.db");
    location_ = std::string("sqlite://").append(path_);
    DkDirectory* directory = nullptr;
    ok_ = dkDirectoryCreate(location_.c_str(), &settings, &directory) == 0 &&
          dkDirectoryAddUser(directory, kBenchUser, kBenchPassword, "", nullptr) == 0;
    if (!ok_) {
      std::fprintf(stderr, "directory: %s\n",
                   directory != nullptr ? dkDirectoryGetErrorMessage(directory) : dkDirectoryLastOpenError());
    }
    dkDirectoryClose(directory);
  }
  ~BenchDirectory() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  BenchDirectory(const BenchDirectory&) = delete;
  BenchDirectory& operator=(const BenchDirectory&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  const std::string& location() const { return location_; }

  // A new subject of the user, signed on through the core library; null
  // after a message on stderr.
  ASSubject* signOn() const {
    ASSubject* subject = nullptr;
    ZnbString err;
    if (!znbSubjectAuthenticate(ZnbString(location_.c_str(), true), ZnbString(kBenchUser, true),
                                ZnbString(kBenchPassword, true), &subject, &err)) {
      std::fprintf(stderr, "sign-on: %s\n", err.asCstr());
    }
    return subject;
  }

 private:
  std::string folder_;
  std::string path_;
  std::string location_;
  bool ok_ = false;
};

// Settings that make adding the user cheap, where signing on is not what is
// measured.
inline DkDirectorySettings cheapSettings() {
  DkDirectorySettings settings;
  settings.scryptLogN = 10;
  return settings;
}

// Runs the registered benchmarks; the exit status.
inline int runBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Initialises the core library (which loads the I/O library from beside
// the program), runs `body` and shuts the library down; body's status.
template <typename Body>
int withCoreLibrary(Body&& body) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  char* error = nullptr;
  if (znbInitialize(exe.c_str(), &error) != 0) {
    std::fprintf(stderr, "znbInitialize: %s\n", error != nullptr ? error : "");
    return 1;
  }
  const int status = body();
  znbShutdown();
  return status;
}

}  // namespace znb::bench
