#pragma once

namespace tarvex::relay {

// Whether standard error is the systemd journal's stream (JOURNAL_STREAM names its device and
// inode): the journal stamps each line with the time and the program, so the log adds neither.
bool ErroNoJournal();

}  // namespace tarvex::relay
