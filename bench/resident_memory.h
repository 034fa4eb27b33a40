#pragma once

#include <unistd.h>

#include <fstream>

// This process's resident memory in KiB.
inline long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}
