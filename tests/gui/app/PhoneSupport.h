// The phone of the window tests: paired by writing it into the window's store, and its scans
// sent over loopback from a thread of their own.
#pragma once

#include "uMain.h"
#include "uPairingStore.h"
#include "uPhoneClient.h"
#include "uTcpLineTransport.h"

#include <cstdint>
#include <future>
#include <string>

namespace qv::test {

// The phone of the hosting tests: paired by writing it into the window's store.
inline TPhoneState PairedPhone(TForm1& form) {
    TPhoneState phone;
    phone.ServerId = form.PairingStore()->ServerId();
    phone.Host = "127.0.0.1";
    phone.Port = form.ServerPort();
    phone.DeviceId = "window-phone-01";
    phone.DeviceName = "Desk phone";
    phone.SecretHex = std::string(64, 'c');
    form.PairingStore()->AddOrReplaceDevice(phone.DeviceId, phone.DeviceName, phone.SecretHex);
    return phone;
}

// One scan from a thread of its own, as a phone sends it over loopback.
inline std::future<TPhoneOutcome> ScanFromPhone(const TPhoneState& phone, std::int64_t sequence,
                                                std::string text) {
    return std::async(std::launch::async, [phone, sequence, text] {
        std::string error;
        auto transport = TTcpLineTransport::Connect(phone.Host, phone.Port, 20000, error);
        if (!transport) {
            return TPhoneOutcome::Failure(pxNetwork, error);
        }
        std::int64_t sent = 0;
        return SendScan(
            *transport, phone, text, "enter",
            [sequence](std::int64_t& next, std::string&) {
                next = sequence;
                return true;
            },
            sent);
    });
}

} // namespace qv::test
