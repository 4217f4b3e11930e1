/*
 * Compares the device and inode given in JOURNAL_STREAM with those of standard error.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "relay/journal.h"

namespace tarvex::relay {

bool ErroNoJournal() {
  const char* v = std::getenv("JOURNAL_STREAM");
  unsigned long long dispositivo = 0, inode = 0;
  if (!v || std::sscanf(v, "%llu:%llu", &dispositivo, &inode) != 2) return false;
  struct stat s {};
  // The variable is inherited and can outlast a redirection of stderr, so its presence alone
  // proves nothing.
  if (::fstat(STDERR_FILENO, &s) != 0) return false;
  return static_cast<unsigned long long>(s.st_dev) == dispositivo &&
         static_cast<unsigned long long>(s.st_ino) == inode;
}

}  // namespace tarvex::relay
