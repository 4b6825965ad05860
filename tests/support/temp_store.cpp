// A parameter store of a test's own, in a fresh temporary folder.
#include "temp_store.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace cgi_test {

TempStore::TempStore() {
  // mkdtemp rewrites the trailing XXXXXX in place and returns null on failure, so folder_ is set
  // only when a new folder was really made; path_ is derived from folder_ either way.
  char folder[] = "/tmp/tressel-test-XXXXXX";
  if (mkdtemp(folder) != nullptr) folder_ = folder;
  path_ = folder_ + "/params.db";
}

TempStore::~TempStore() {
  std::error_code ignored;
  // An empty folder_ means mkdtemp failed and there is nothing to remove; the error_code overload
  // keeps a failed removal from throwing out of the destructor.
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

CgiResult TempStore::ctl(const std::vector<std::string> &args) const {
  // The tool's path comes from TOOLS_BIN_DIR, and running it with env() points it at this store
  // only.
  std::vector<std::string> argv = {std::string(TOOLS_BIN_DIR) + "/tresselctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, env());
}

bool TempStore::init() const {
  const CgiResult r = ctl({"init"});
  // Output on stderr counts as failure even when the exit status is 0.
  return r.status == 0 && r.err.empty();
}

std::string TempStore::get(const std::string &name) const {
  const CgiResult r = ctl({"get", name});
  // A good answer is exactly one line: "350\n" yields "350". Empty output or a missing final
  // newline is reported like a nonzero status.
  if (r.status != 0 || r.out.empty() || r.out.back() != '\n') {
    return "<status " + std::to_string(r.status) + ": " + r.err + ">";
  }
  return r.out.substr(0, r.out.size() - 1);
}

std::string TempStore::dump() const {
  const CgiResult r = ctl({"list"});
  // Unlike get(), the list output is returned unchanged, final newline included.
  return r.status == 0 ? r.out : "<status " + std::to_string(r.status) + ": " + r.err + ">";
}

}  // namespace cgi_test
