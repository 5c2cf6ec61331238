// The history file ".quorvane_server_history.csv" in the home folder, for users who keep their
// scans across runs: one CSV record appended per scan, on the disk before the phone is answered.
#pragma once

#include "uScanHistory.h"

#include <string>

namespace qv {

// $HOME (else the user database) joined with ".quorvane_server_history.csv".
std::string HistoryFilePath();

// Appends the entry's record to the file and flushes it to the disk. A missing file is created
// with mode 0600 from its first byte (whatever the umask), and starts with the byte-order mark and
// the header; an existing one is set to 0600 if it was more open, since it holds scanned text.
// Raises EFileError when the file cannot be opened or written.
void AppendHistoryFile(const std::string& path, const THistoryEntry& entry);

} // namespace qv
