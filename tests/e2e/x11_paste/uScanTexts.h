// Scan texts that tell a paste that keeps every character from one that does not: barcode content
// with a control character, accented Latin, CJK, emoji with modifiers and flags, line breaks.
#pragma once

#include <string>
#include <vector>

namespace qv::test {

struct TScanText {
    const char* FName;
    std::string FText;
};

inline const std::vector<TScanText>& ExactScanTexts() {
    static const std::vector<TScanText> texts{
        {"ascii", "QV-0123456789 scan"},
        {"gs1", "(01)09506000134352(17)201225(10)ABC123\x1D(21)SERIAL-0001-XYZ(400)PO-778812(91)A1B2C3D4E5"},
        {"accented", "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
                     "e, \xC3\x86r\xC3\xB8sk\xC3\xB8"
                     "bing, \xC5\x81\xC3\xB3"
                     "d\xC5\xBA"},
        {"cjk",
         "\xE6\xA2\x9D\xE7\xA2\xBC\xE6\x8E\x83\xE6\x8F\x8F \xE3\x83\x90\xE3\x83\xBC\xE3\x82\xB3\xE3\x83\xBC"
         "\xE3\x83\x89 \xEB\xB0\x94\xEC\xBD\x94\xEB\x93\x9C"},
        {"emoji",
         "\xF0\x9F\x93\xA6\xE2\x9C\x85\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD \xF0\x9F\x87\xB9\xF0\x9F\x87\xBC"},
        {"line break", "first line\nsecond line\r\nthird"},
    };
    return texts;
}

} // namespace qv::test
