/*
 * Claims an output file by opening it without truncating and taking an fcntl write lock. Text is
 * buffered in a stringbuf until replace truncates the file and switches the stream to a
 * DescriptorBuf over the same descriptor. A file the run created and never replaced is removed
 * again. The descriptor stays open from claim until destruction.
 */
#include "model/replaced_file.hpp"

#include "model/text_input.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qrv {
namespace {

// Writes to a file descriptor through a buffer; a failed write fails the
// stream.
class DescriptorBuf final : public std::streambuf {
 public:
  explicit DescriptorBuf(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  ~DescriptorBuf() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    // overflow runs when the 64 KiB buffer is full: the buffer is written out first, and the
    // pending character then starts the fresh buffer.
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const char* from = pbase();
    while (from < pptr()) {
      const ssize_t written = ::write(fd_, from, static_cast<std::size_t>(pptr() - from));
      // A write interrupted by a signal is retried; any other failure, or zero bytes written,
      // fails the stream.
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      from += written;
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return true;
  }

  int fd_;
  std::array<char, 1 << 16> buffer_{};
};

// A write lock on the whole file.
struct flock whole_file() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return lock;
}

}  // namespace

ReplacedFile::ReplacedFile(std::string path) : path_(std::move(path)), stream_(&held_) {}

ReplacedFile::~ReplacedFile() {
  forget_unused();
  stream_.flush();
  file_.reset();
  if (fd_ >= 0) ::close(fd_);
}

ReplacedFile::Claim ReplacedFile::claim() {
  if (path_.empty()) return Claim::unwritable;
  for (;;) {
    created_ = true;
    // O_EXCL shows whether this run made the file; created_ records it so that forget_unused
    // removes only files made here.
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
      created_ = false;
      fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) continue;  // removed in between: try again
    }
    if (fd < 0) return Claim::unwritable;
    struct flock lock = whole_file();
    // F_SETLK does not wait: a lock held by another process fails at once with EACCES or EAGAIN,
    // and F_GETLK then asks which process holds it.
    if (::fcntl(fd, F_SETLK, &lock) != 0 && (errno == EACCES || errno == EAGAIN)) {
      struct flock other = whole_file();
      const bool known = ::fcntl(fd, F_GETLK, &other) == 0 && other.l_type != F_UNLCK;
      ::close(fd);
      if (!known) continue;  // released in between: try again
      holder_ = other.l_pid;
      return Claim::held_elsewhere;
    }
    // (A file system without locks leaves the file unlocked.) The lock
    // counts only if the name still leads to the locked file: a run that
    // stopped may have removed it meanwhile.
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) != 0 || ::stat(path_.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
    return Claim::claimed;
  }
}

bool ReplacedFile::same_file(const ReplacedFile& other) const {
  struct stat mine {}, theirs {};
  return fd_ >= 0 && other.fd_ >= 0 && ::fstat(fd_, &mine) == 0 && ::fstat(other.fd_, &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

bool ReplacedFile::replace() {
  // Truncating and rewinding come before the held text is copied, so on failure the stream stays
  // on held_ and is marked bad.
  if (fd_ < 0 || ::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    stream_.setstate(std::ios::badbit);
    return false;
  }
  replaced_ = true;
  const std::string held = held_.str();
  file_ = std::make_unique<DescriptorBuf>(fd_);
  stream_.rdbuf(file_.get());
  stream_.write(held.data(), static_cast<std::streamsize>(held.size()));
  return true;
}

void ReplacedFile::forget_unused() {
  // Clearing created_ makes any later call do nothing.
  if (created_ && !replaced_ && fd_ >= 0) ::unlink(path_.c_str());
  created_ = false;
}

std::string ReplacedFile::held_elsewhere() const {
  return path_ + " in " + directory_of(path_) + " is being written by another run (process " +
         std::to_string(holder_) + "); this run stops and changes nothing. Wait for that run to end, or run in another "
         "directory";
}

}  // namespace qrv
