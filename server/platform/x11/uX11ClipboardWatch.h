// Sees the target application fetch our clipboard. On X11 a paste is asynchronous: Ctrl+V makes the
// target ask the clipboard owner (us) for the text, and that request reaches our event loop as an
// xcb SelectionRequest. Qt serves it; this filter only notices it on the way, and then Qt's answer.
//
// X11: a request is not yet a fetch. The owner refuses a target it does not offer, and the target
// then asks again for another one: GTK asks for "text/plain;charset=utf-8", which Qt does not offer,
// and right after for UTF8_STRING. A submit key sent on the first request would overtake the paste,
// and the next scan's text would be the one fetched. So for each data request of the focused client
// the watch selects the property changes of the requestor's window, on Qt's connection ahead of
// Qt's answer, and the fetch is done once the answer has written the property the target named (a
// refusal writes nothing). The text fits one property (a scan is at most 4096 UTF-16 code units,
// far below the size at which Qt sends in increments).
//
// Only a request that the paste caused counts. A clipboard manager, or a compositor that copies
// every new clipboard owner at once, may read our text before Ctrl+V went out, even through the
// focused client; its request can still wait in our queue when the paste keys go out, and Qt
// answers it during the wait. So just before the keys, MarkPaste() changes a property on a window
// of the watch's own and waits for the server to have done so: every request the server sent us
// before that comes ahead of the change's notification in our event stream, and the watch ignores
// the requests until it has seen the notification.
#pragma once

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <functional>
#include <vector>

struct xcb_connection_t;

namespace qv {

struct TX11ClipboardAtoms {
    std::uint32_t Clipboard = 0;
    // PRIMARY while the text is on it too (xterm's Shift+Insert reads it), else 0: a fetch of
    // either selection is then the paste's.
    std::uint32_t Primary = 0;
    // Requests that only ask about the offer: TARGETS, TIMESTAMP, SAVE_TARGETS, and the clipboard
    // managers' hint x-kde-passwordManagerHint (its "secret" is not the text).
    std::vector<std::uint32_t> MetaTargets;
    std::uint32_t PasteMark = 0; // the property MarkPaste() changes
};

class TX11ClipboardWatch final : public QAbstractNativeEventFilter {
public:
    // Installs itself on the application for its lifetime. `connection` is Qt's xcb connection;
    // `ourClientBase` and `resourceIdMask` come from it: requests to windows of other clients are
    // not ours to watch. Stops watching the requestors' windows when destroyed.
    TX11ClipboardWatch(xcb_connection_t* connection, TX11ClipboardAtoms atoms,
                       std::vector<std::uint32_t> focusWindows, std::uint32_t ourClientBase,
                       std::uint32_t resourceIdMask);
    ~TX11ClipboardWatch() override;
    TX11ClipboardWatch(const TX11ClipboardWatch&) = delete;
    TX11ClipboardWatch& operator=(const TX11ClipboardWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // Call right before the paste keys go out: from here on the server has seen the mark, so the
    // requests that follow it in our event stream came after it. Makes one round trip.
    void MarkPaste();

    // Qt's answer to a data request of the focused client, made after the mark, has written the text.
    bool Fetched() const { return FFetched; }
    // Called once, from inside the event handling, when the answer is seen.
    void SetOnFetch(std::function<void()> onFetch) { FOnFetch = std::move(onFetch); }

private:
    struct TRequest {
        std::uint32_t Window = 0;
        std::uint32_t Property = 0;
    };
    void WatchRequest(std::uint32_t requestor, std::uint32_t property);

    xcb_connection_t* FConnection;
    TX11ClipboardAtoms FAtoms;
    std::vector<std::uint32_t> FFocusWindows;
    std::uint32_t FOurClientBase;
    std::uint32_t FResourceIdMask;
    std::uint32_t FMarkWindow = 0;       // ours, unmapped: carries the mark
    bool FMarked = false;                // MarkPaste() was called
    bool FMarkSeen = false;              // its notification has come through the event stream
    std::vector<TRequest> FRequests;     // data requests of the focused client, not answered yet
    std::vector<std::uint32_t> FWatched; // windows whose property changes this watch selected
    bool FFetched = false;
    std::function<void()> FOnFetch;
};

} // namespace qv
