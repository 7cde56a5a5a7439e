#include "model/replaced_file.hpp"

#include <filesystem>

namespace qrv {

ReplacedFile::ReplacedFile(std::string path) : path_(std::move(path)), stream_(&held_) {}

bool ReplacedFile::writable() const {
  namespace fs = std::filesystem;
  std::error_code error;
  const bool existed = fs::exists(path_, error);
  std::filebuf probe;
  // Appending opens an existing file without changing it.
  if (path_.empty() || probe.open(path_, std::ios::out | std::ios::app) == nullptr) return false;
  probe.close();
  if (!existed) fs::remove(path_, error);
  return true;
}

bool ReplacedFile::replace() {
  if (file_.open(path_, std::ios::out | std::ios::trunc) == nullptr) {
    stream_.setstate(std::ios::badbit);
    return false;
  }
  const std::string held = held_.str();
  stream_.rdbuf(&file_);
  stream_.write(held.data(), static_cast<std::streamsize>(held.size()));
  return true;
}

}  // namespace qrv
