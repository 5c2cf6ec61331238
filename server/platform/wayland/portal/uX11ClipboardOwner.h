// The clipboard of a Wayland session served from XWayland's X11 CLIPBOARD, on an xcb connection
// of our own (DISPLAY): GNOME's compositor carries an X11 selection over to Wayland windows, and,
// unlike a Wayland client, an X11 client may claim the clipboard without having the focus.
//
// Requests are served on the main thread: by a QSocketNotifier between pastes (so that a paste by
// hand later still gets the text), and by a bounded poll of the connection inside WaitForFetch.
// GNOME's compositor reads every new owner at once to learn its targets; Offer lets that read
// happen before it returns, and only a fetch after ArmFetchWatch counts.
//
// For xterm, whose paste key reads PRIMARY, the text goes on PRIMARY too when asked. The clipboard
// that was there before a scan is read as every target its owner offers, and put back by serving
// those targets ourselves: the program that held it may have quit since.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uX11ClipboardServe.h"
#include "wayland/uWaylandRoute.h"

class QSocketNotifier;
struct xcb_connection_t;

namespace qv {

class TX11ClipboardOwner final : public TWaylandClipboardOwner {
public:
    struct TOptions {
        // How long Offer serves the compositor's own read of a new owner, at most.
        std::chrono::milliseconds OfferSettle{100};
        // How long Read waits for the clipboard's owner to answer one request (or one part of an
        // incremental transfer) before giving up.
        std::chrono::milliseconds ReadLimit{1000};
    };

    TX11ClipboardOwner();
    explicit TX11ClipboardOwner(TOptions options);
    ~TX11ClipboardOwner() override;
    TX11ClipboardOwner(const TX11ClipboardOwner&) = delete;
    TX11ClipboardOwner& operator=(const TX11ClipboardOwner&) = delete;

    // Connects (again, after a lost connection) to DISPLAY and claims CLIPBOARD.
    [[nodiscard]] bool Offer(const std::string& text, std::string& error) override;
    void ArmFetchWatch() override;
    bool WaitForFetch(std::chrono::milliseconds limit) override;
    // Also claims PRIMARY with AlsoPrimary (and gives it up without: an earlier scan does not stay
    // there), and offers the password-manager hint with Concealed.
    [[nodiscard]] bool OfferMarked(const std::string& text, const TClipboardMarks& marks,
                                   std::string& error) override;
    // Data requests to the owner are answered while this waits, ours included.
    [[nodiscard]] bool ReadClipboard(TClipboardContents& contents, std::string& error) override;
    // Serves `contents` as CLIPBOARD from now on (empty contents: no owner), and gives up PRIMARY.
    TClipboardRestore RestoreClipboard(const TClipboardContents& contents, std::string& error) override;

    // The class of the X11 window that has the focus (WM_CLASS's class name, else its instance
    // name), as the window manager names it in _NET_ACTIVE_WINDOW; empty when no X11 window is
    // active (on GNOME: a Wayland window has the focus) or there is no window manager.
    std::string ActiveWindowClass();

    // Whether the X server still names us the owner (false once another program took it).
    bool Owning() const { return FOwning; }
    bool OwningPrimary() const { return FOwningPrimary; }
    // Data requests answered since the last Offer, whoever asked (for tests and logs).
    int FetchesSinceOffer() const { return FFetchesSinceOffer; }

private:
    [[nodiscard]] bool Connect(std::string& error);
    void Disconnect();
    // Handles every event that has arrived; false when the connection is gone.
    bool Drain();
    void Handle(const void* event);
    void Serve(const void* request);
    // Waits for the connection to be readable, at most until `deadline`; false on error or timeout.
    bool WaitReadable(std::chrono::steady_clock::time_point deadline);
    bool ServerTime(std::uint32_t& time);
    // Sets the owner of `selection` to `window` (or XCB_NONE) at `time`; true when the server now
    // names `window` the owner.
    bool Claim(std::uint32_t selection, std::uint32_t window, std::uint32_t time);
    std::string AtomName(std::uint32_t atom);
    // The error of a read whose owner did not answer within ReadLimit.
    std::string ReadTimedOut() const;
    // Converts CLIPBOARD to `target` into our window, following an incremental transfer. False
    // when the owner refused (`timedOut` false) or did not answer in time (`timedOut` true).
    bool Convert(std::uint32_t target, std::string& data, bool& timedOut);
    // Waits (serving requests meanwhile) until `done` holds, at most ReadLimit.
    template <typename TDone> bool WaitUntil(TDone done);

    TOptions FOptions;
    xcb_connection_t* FConnection = nullptr;
    std::unique_ptr<QSocketNotifier> FNotifier;
    std::uint32_t FWindow = 0;
    std::uint32_t FRoot = 0;
    std::uint32_t FActiveWindow = 0; // _NET_ACTIVE_WINDOW
    std::uint32_t FClipboard = 0;
    std::uint32_t FPrimary = 1;      // XCB_ATOM_PRIMARY
    std::uint32_t FAtomType = 4;     // XCB_ATOM_ATOM
    std::uint32_t FIntegerType = 19; // XCB_ATOM_INTEGER
    std::uint32_t FTimeProperty = 0;
    std::uint32_t FReadProperty = 0;
    std::uint32_t FIncrType = 0;
    TX11TextAtoms FAtoms;
    std::uint32_t FMaxPropertyBytes = 0;
    std::string FText;
    std::string FLatin1;
    TX11Offer FOffer;
    bool FOwning = false;
    bool FOwningPrimary = false;
    // After Restore: CLIPBOARD serves these instead of the text (FRestoredAtoms[i] names Formats[i]).
    bool FServingRestored = false;
    TClipboardContents FRestored;
    std::vector<std::uint32_t> FRestoredAtoms;
    // Read's answer from the owner.
    std::uint32_t FConverting = 0; // the target asked for
    bool FNotified = false;
    std::uint32_t FNotifiedProperty = 0;
    bool FNewValue = false;
    std::uint32_t FClaimTime = 0;
    bool FArmed = false;
    bool FFetched = false;
    int FFetchesSinceOffer = 0;
    bool FTimeSeen = false;
    std::uint32_t FSeenTime = 0;
};

} // namespace qv
