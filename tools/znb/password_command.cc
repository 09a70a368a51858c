// znb password encode|decode: turns a password into the toolkit's stored
// form and back, for configuration files. The text always travels through
// standard input and output, never the command line.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "hvtk.h"
#include "tools/znb/command_args.h"
#include "tools/znb/commands.h"
#include "tools/znb/secret_input.h"
#include "tools/znb/host_session.h"

namespace znb::tool {
namespace {

constexpr char kUsage[] =
    "Usage: znb password encode [--key-file FILE]\n"
    "       znb password decode [--key-file FILE]\n"
    "\n"
    "encode reads a password (typed twice without echo on a terminal, else one line\n"
    "of standard input) and prints its encoded form; decode reads an encoded text\n"
    "the same way and prints the password. The key is FILE, else the one the\n"
    "installation's option TKN/PW_KEY_FILE names, else $ZNEXEC_HOME/etc/pwkey.bin\n"
    "(made on first use).\n";

int usageError(const std::string& what) {
  std::fprintf(stderr, "znb password: %s\n%s", what.c_str(), kUsage);
  return 2;
}

int failure(const char* what, const char* reason) {
  std::fprintf(stderr, "znb password: %s: %s\n", what, reason);
  return 1;
}

// A heap buffer wiped before it is freed.
struct WipedBuffer {
  explicit WipedBuffer(size_t size) : bytes(size, '\0') {}
  ~WipedBuffer() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  std::vector<char> bytes;
};

int encode() {
  hvtk::Secret plain;
  std::string error;
  if (!readSecret("Password: ", true, kMaxPassword, &plain, &error)) return failure("cannot encode", error.c_str());
  std::vector<char> out(512);
  int result = asEncodePW(plain.c_str(), kAsPWMethodAesGcm, out.data(), static_cast<int>(out.size()) - 1);
  if (result >= kAsPWMinEncodedSize) {
    out.assign(static_cast<size_t>(result) + 1, '\0');
    result = asEncodePW(plain.c_str(), kAsPWMethodAesGcm, out.data(), result);
  }
  if (result != 0) return failure("cannot encode", asPWLastError());
  std::printf("%s\n", out.data());
  return std::fflush(stdout) == 0 ? 0 : failure("cannot write", std::strerror(errno));
}

int decode() {
  hvtk::Secret encoded;
  std::string error;
  // The encoded form of the longest password is under 5600 bytes.
  if (!readSecret("Encoded password: ", false, 8192, &encoded, &error)) {
    return failure("cannot decode", error.c_str());
  }
  // The toolkit copies a text that is not in its form through unchanged;
  // here that would print the input back, so it is refused.
  if (encoded.text().rfind('{', 0) != 0) {
    return failure("cannot decode", "standard input holds no encoded password (one begins with '{')");
  }
  // The plain text is always shorter than its encoded form.
  WipedBuffer plain(encoded.size() + 1);
  const int result = asDecodePW(encoded.c_str(), plain.bytes.data(), static_cast<int>(encoded.size()));
  if (result != 0) return failure("cannot decode", asPWLastError());
  // Written straight to the descriptor: a stdio buffer would keep a copy of
  // the password that nothing wipes.
  const size_t size = std::strlen(plain.bytes.data());
  plain.bytes[size] = '\n';
  for (size_t done = 0; done < size + 1;) {
    const ssize_t n = write(STDOUT_FILENO, plain.bytes.data() + done, size + 1 - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failure("cannot write", std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

int runPasswordCommand(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  ParsedArgs args;
  std::string error;
  if (!parseArgs(argc, argv, 1, {{"--key-file", 1, false}}, &args, &error)) return usageError(error);
  if (args.positional.size() != 1) return usageError("give one action: encode or decode");
  const std::string& action = args.positional[0];
  if (action != "encode" && action != "decode") return usageError(joined({"unknown action '", action, "'"}));
  // Start-up hands the installation's toolkit keys over, so a key file
  // named by TKN/PW_KEY_FILE in its configuration is the one used; the
  // command line wins over it.
  HostSession session("password");
  if (!session.ok()) return 1;
  if (args.has("--key-file")) dkSetKeyValue("TKN/PW_KEY_FILE", args.value("--key-file").c_str());
  return action == "encode" ? encode() : decode();
}

}  // namespace znb::tool
