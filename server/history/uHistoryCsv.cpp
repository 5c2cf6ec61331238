/*
 * Turns scan history entries into CSV text in memory. HistoryCsvDocument joins the byte-order
 * mark, the header and one HistoryCsvRecord per entry; each record formats its time with
 * IsoLocalTime and passes every cell through CsvField.
 */
#include "uHistoryCsv.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace qv {

std::string CsvField(std::string_view cell) {
    std::string text;
    text.reserve(cell.size() + 3);
    if (!cell.empty()) {
        switch (cell.front()) {
        case '=':
        case '+':
        case '-':
        case '@':
        case '\t':
        case '\r':
            text.push_back('\'');
            break;
        default:
            break;
        }
    }
    // The apostrophe is already in place when quoting is decided, so it lands inside the quotes:
    // =A,B becomes "'=A,B".
    text.append(cell);
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted;
    quoted.reserve(text.size() + 8);
    quoted.push_back('"');
    for (const char c : text) {
        if (c == '"') {
            quoted.push_back('"');
        }
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

std::string IsoLocalTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    // %z gives "+0100"; ISO 8601's extended form wants "+01:00".
    const long offset = local.tm_gmtoff;
    // Offsets are within a day, so the hours take two digits.
    const int minutes = static_cast<int>((offset < 0 ? -offset : offset) / 60 % (24 * 60));
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string(stamp) + zone;
}

std::string HistoryCsvHeader() {
    return "Time,Phone,Text,Action,Outcome,Application\r\n";
}

std::string HistoryCsvRecord(const THistoryEntry& entry) {
    // Held in a named string because the list of cells below only views it.
    const std::string time = IsoLocalTime(entry.Time);
    std::string record;
    for (const std::string_view cell :
         {std::string_view(time), std::string_view(entry.Phone), std::string_view(entry.Text),
          std::string_view(entry.Action), ScanOutcomeWord(entry.Outcome),
          std::string_view(entry.Application)}) {
        // The time cell comes first and is never empty, so an empty record means the first cell;
        // later empty cells still get their comma.
        if (!record.empty()) {
            record.push_back(',');
        }
        record += CsvField(cell);
    }
    record += "\r\n";
    return record;
}

std::string HistoryCsvDocument(const TScanHistory& history) {
    std::string document(kUtf8ByteOrderMark);
    document += HistoryCsvHeader();
    const auto& entries = history.Entries();
    // Entries are walked from the back because the export runs oldest first.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        document += HistoryCsvRecord(*entry);
    }
    return document;
}

} // namespace qv
