#include "uScanHistory.h"

#include <algorithm>
#include <utility>

namespace qv {

std::string_view ScanOutcomeWord(TScanOutcome outcome) {
    switch (outcome) {
    case TScanOutcome::soPasted:
        return "pasted";
    case TScanOutcome::soTyped:
        return "typed";
    case TScanOutcome::soNotTaken:
        return "not taken";
    case TScanOutcome::soFailed:
        return "failed";
    case TScanOutcome::soRepeatIgnored:
        return "repeat ignored";
    }
    return "failed";
}

std::string NormalizedScanAction(std::string_view action) {
    std::string upper(action);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    if (upper == "ENTER" || upper == "TAB") {
        return upper;
    }
    return "NONE";
}

TScanHistory::TScanHistory(std::size_t capacity) : FCapacity(std::max<std::size_t>(capacity, 1)) {}

std::uint64_t TScanHistory::Add(THistoryEntry entry) {
    entry.Id = FNextId++;
    const std::uint64_t id = entry.Id;
    FEntries.push_front(std::move(entry));
    while (FEntries.size() > FCapacity) {
        // The entry's TSecretText wipes the text as it goes.
        FEntries.pop_back();
    }
    return id;
}

bool TScanHistory::Remove(std::uint64_t id) {
    const auto found =
        std::find_if(FEntries.begin(), FEntries.end(), [id](const THistoryEntry& e) { return e.Id == id; });
    if (found == FEntries.end()) {
        return false;
    }
    FEntries.erase(found);
    return true;
}

void TScanHistory::Clear() {
    FEntries.clear();
}

const THistoryEntry* TScanHistory::Find(std::uint64_t id) const {
    for (const THistoryEntry& entry : FEntries) {
        if (entry.Id == id) {
            return &entry;
        }
    }
    return nullptr;
}

std::string VisibleControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            // U+2400..U+241F and U+2421 in UTF-8: E2 90 80+code, E2 90 A1.
            const unsigned code = byte == 0x7F ? 0x21U : byte;
            out.push_back(static_cast<char>(0xE2));
            out.push_back(static_cast<char>(0x90));
            out.push_back(static_cast<char>(0x80 + code));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace qv
