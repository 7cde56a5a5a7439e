#pragma once
// An output file that a run replaces only once it is about to do its work,
// so that a run which stops before then leaves the previous file as it was.
// From the moment it is claimed the run holds an advisory lock on it, so
// that two runs in one directory never write the same file: the second is
// told which process holds it. The operating system drops the lock when
// the process ends, however it ends.

#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <sys/types.h>

namespace qrv {

class ReplacedFile {
 public:
  explicit ReplacedFile(std::string path);
  // A file this run created and never replaced is removed again.
  ~ReplacedFile();
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  enum class Claim { claimed, unwritable, held_elsewhere };
  // Opens the file for writing without changing it (creating it, empty,
  // when there is none) and locks it. held_elsewhere: another process holds
  // the lock, see holder(); nothing was changed.
  Claim claim();
  pid_t holder() const { return holder_; }
  // What to tell the user when claim() found the file held_elsewhere.
  std::string held_elsewhere() const;
  // Whether both name the same claimed file (a hard link, say).
  bool same_file(const ReplacedFile& other) const;

  // Text written here before replace() is held in memory.
  std::ostream& stream() { return stream_; }

  // Empties the claimed file, writes what was held and sends everything
  // after it straight to the file. False when the file is not claimed or
  // cannot be emptied; the stream then fails, like any stream that cannot
  // be written.
  bool replace();

  // Removes the file when this run created it and has not replaced it: the
  // directory is left as the run found it. Safe to call from a thread that
  // stops the process, once.
  void forget_unused();

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool replaced_ = false;
  pid_t holder_ = 0;
  std::stringbuf held_;
  std::unique_ptr<std::streambuf> file_;
  std::ostream stream_;
};

}  // namespace qrv
