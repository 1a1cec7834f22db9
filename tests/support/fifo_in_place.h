// A FIFO where the stack expects a file: opening it for reading waits for a writer,
// reading it waits for data. A reader that is not refused at once would hang the test
// program, so a rescuer opens the writing end and closes it if the FIFO is still there
// after a while: the blocked reader then sees an empty file, and Rescued() tells the
// test that it was waited on.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "image_copy.h"

namespace camera::test {

class FifoInPlace {
 public:
  // `relative` inside the private image ("fs/x/y.xml"); any file there is replaced.
  explicit FifoInPlace(const std::string& relative) : path_(ImagePath(relative)) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    ::unlink(path_.c_str());
    made_ = ::mkfifo(path_.c_str(), 0644) == 0;
    if (made_) rescuer_ = std::thread([this] { Rescue(); });
  }
  ~FifoInPlace() {
    {
      std::lock_guard<std::mutex> g(lock_);
      done_ = true;
    }
    wake_.notify_all();
    if (rescuer_.joinable()) rescuer_.join();
    ::unlink(path_.c_str());
  }
  FifoInPlace(const FifoInPlace&) = delete;
  FifoInPlace& operator=(const FifoInPlace&) = delete;

  bool Made() const { return made_; }
  const std::string& Path() const { return path_; }
  bool Rescued() const { return rescued_; }

 private:
  void Rescue() {
    std::unique_lock<std::mutex> lk(lock_);
    // Generous: a reader refused at once never comes near it.
    while (!done_) {
      if (wake_.wait_for(lk, std::chrono::seconds(20)) == std::cv_status::timeout && !done_) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          rescued_ = true;
          ::close(fd);
        }
      }
    }
  }

  std::string path_;
  bool made_ = false;
  std::atomic<bool> rescued_{false};
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread rescuer_;
};

}  // namespace camera::test
