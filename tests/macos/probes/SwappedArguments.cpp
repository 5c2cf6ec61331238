// Probe of the macOS compile check: the two arguments of CGEventPost swapped.
// expect: no matching function for call to 'CGEventPost'
#include <ApplicationServices/ApplicationServices.h>

void Post(CGEventRef event) {
    CGEventPost(event, kCGHIDEventTap);
}
