// The history as CSV that spreadsheets open as it is: UTF-8 with a byte-order mark, fields quoted
// as RFC 4180 asks (CR LF between records), times in ISO 8601 local time with the UTC offset, and
// every cell that a spreadsheet would take for a formula made inert.
#pragma once

#include "uScanHistory.h"

#include <chrono>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// One field: a cell that starts with '=', '+', '-', '@', a tab or a CR gets a leading apostrophe
// (spreadsheets show it as text and run nothing); then a field holding a comma, a double quote, CR
// or LF is put in double quotes, its quotes doubled.
std::string CsvField(std::string_view cell);

// "2027-01-01T23:05:48+01:00": the local time of this process's time zone, to the second.
std::string IsoLocalTime(std::chrono::system_clock::time_point time);

// The header record and one record per entry, each ended by CR LF; no byte-order mark.
std::string HistoryCsvHeader();
std::string HistoryCsvRecord(const THistoryEntry& entry);

// The whole export: the byte-order mark, the header, then the entries oldest first (the order
// they were scanned in).
std::string HistoryCsvDocument(const TScanHistory& history);

} // namespace qv
