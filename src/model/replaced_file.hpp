#pragma once
// An output file that a run replaces only once it is about to do its work,
// so that a run which stops before then leaves the previous file as it was.

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace qrv {

class ReplacedFile {
 public:
  explicit ReplacedFile(std::string path);

  // Whether the file can be written (created, or replaced). Leaves an
  // existing file untouched and creates none.
  bool writable() const;

  // Text written here before replace() is held in memory.
  std::ostream& stream() { return stream_; }

  // Truncates the file, writes what was held and sends everything after it
  // straight to the file. False when the file cannot be opened; the stream
  // then fails, like any stream that cannot be written.
  bool replace();

 private:
  std::string path_;
  std::stringbuf held_;
  std::filebuf file_;
  std::ostream stream_;
};

}  // namespace qrv
