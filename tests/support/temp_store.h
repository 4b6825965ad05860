// A parameter store of a test's own, in a fresh temporary folder, and
// tresselctl run against it.
#pragma once

#include <string>
#include <vector>

#include "cgi_run.h"

namespace cgi_test {

class TempStore {
 public:
  // Creates the folder; the store file exists only after init().
  TempStore();
  // Removes the folder with everything in it.
  ~TempStore();
  TempStore(const TempStore &) = delete;
  TempStore &operator=(const TempStore &) = delete;

  const std::string &folder() const { return folder_; }
  const std::string &path() const { return path_; }
  // TRESSEL_DB naming this store and THERMAL_LOCK_DIR its folder, for the
  // programs' environment.
  Environment env() const { return {{"TRESSEL_DB", path_}, {"THERMAL_LOCK_DIR", folder_}}; }

  // build/bin/tresselctl with these arguments, against this store.
  CgiResult ctl(const std::vector<std::string> &args) const;
  // `tresselctl init`: creates the store with the camera's defaults.
  bool init() const;
  // The value of `name` (`tresselctl get`), or "<status N: message>" when
  // the tool fails, so that a comparison shows why.
  std::string get(const std::string &name) const;
  // The whole store as `tresselctl list` prints it.
  std::string dump() const;

 private:
  std::string folder_;
  std::string path_;
};

}  // namespace cgi_test
