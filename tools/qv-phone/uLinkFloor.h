// The floor of an exchange with the server on this machine: what no server could do without. A PING
// on a new connection takes three round trips over the network (the TCP handshake, HELLO and
// CHALLENGE, PING and OK) and one durable write of the security file (the sequence number is on the
// disk before OK goes out); a scan on an open connection takes the write and one round trip after
// its DATA. Both parts move with the machine's load and the disk's, so they are measured in the same
// run as the exchanges they are set beside, never taken from an earlier one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qv {

struct TLinkFloor {
    double DurableWriteMs = 0; // median: a file of the security file's size, written durably
    double RoundTripMs = 0;    // median: one line to a thread on 127.0.0.1 and back
    double PingFloorMs() const { return DurableWriteMs + 3 * RoundTripMs; }
};

// Writes a file of `fileBytes` bytes durably into `folder` (as the store writes its file: a
// temporary file flushed, renamed over the target, the folder flushed) `samples` times, and sends
// `samples` lines to an echo thread on 127.0.0.1 over one connection; the medians of both. The
// file is removed afterwards. Raises std::runtime_error (or EFileError) when it cannot measure.
TLinkFloor MeasureLinkFloor(const std::string& folder, std::size_t fileBytes, int samples);

// The median of the values (0 for none).
double MedianOf(std::vector<double> values);

} // namespace qv
