#include "support/tls_namespace.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vl::test {

void enter_tls_namespace(const char* variable) {
  if (std::getenv(variable) || ::geteuid() != 0) return;
  char tmpl[] = "/tmp/vl-test-tls.XXXXXX";
  if (!::mkdtemp(tmpl)) return;
  const std::string dir = tmpl;
  const std::string make_ca =
      "cd " + dir +
      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=vl-test-ca"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign >/dev/null 2>&1"
      " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 >/dev/null 2>&1"
      " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext"
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
      " -extfile ext >/dev/null 2>&1";
  // A shell killed by a signal or a nonzero exit from any openssl step abandons the namespace.
  if (const int rc = std::system(make_ca.c_str()); !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) return;
  ::setenv(variable, dir.c_str(), 1);
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string cmdline = text.str();
  // Inside the shell, $0 is the binary path given next and $@ are the arguments appended below, so
  // exec restarts the same command.
  std::vector<std::string> args = {"unshare", "-m", "--", "sh", "-c",
                                   "mount --bind \"$" + std::string(variable) +
                                       "/ca.pem\" /etc/ssl/certs/ca-certificates.crt && exec \"$0\" \"$@\"",
                                   std::filesystem::read_symlink("/proc/self/exe").string()};
  // The arguments in cmdline are separated by NUL. The first one is skipped, since the exe path
  // stands in for it. For example, "t\0--gtest_filter=X\0" adds only "--gtest_filter=X".
  for (size_t start = cmdline.find('\0') + 1; start < cmdline.size();) {
    size_t end = cmdline.find('\0', start);
    args.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execvp("unshare", argv.data());
}

}  // namespace vl::test
