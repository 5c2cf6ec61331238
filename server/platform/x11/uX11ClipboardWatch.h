// Sees the target application fetch our clipboard. On X11 a paste is asynchronous: Ctrl+V makes the
// target ask the clipboard owner (us) for the text, and that request reaches our event loop as an
// xcb SelectionRequest. Qt serves it; this filter only notices it on the way.
#pragma once

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <functional>
#include <vector>

namespace qv {

struct TX11ClipboardAtoms {
    std::uint32_t Clipboard = 0;
    std::vector<std::uint32_t> MetaTargets; // TARGETS, TIMESTAMP, SAVE_TARGETS
};

class TX11ClipboardWatch final : public QAbstractNativeEventFilter {
public:
    // Installs itself on the application for its lifetime. `ourClientBase` and `resourceIdMask`
    // come from Qt's xcb connection: requests to windows of other clients are not ours to watch.
    TX11ClipboardWatch(TX11ClipboardAtoms atoms, std::vector<std::uint32_t> focusWindows,
                       std::uint32_t ourClientBase, std::uint32_t resourceIdMask);
    ~TX11ClipboardWatch() override;
    TX11ClipboardWatch(const TX11ClipboardWatch&) = delete;
    TX11ClipboardWatch& operator=(const TX11ClipboardWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    bool Fetched() const { return FFetched; }
    // Called once, from inside the event handling, when the fetch is seen; Qt serves the request
    // right after the filter returns.
    void SetOnFetch(std::function<void()> onFetch) { FOnFetch = std::move(onFetch); }

private:
    TX11ClipboardAtoms FAtoms;
    std::vector<std::uint32_t> FFocusWindows;
    std::uint32_t FOurClientBase;
    std::uint32_t FResourceIdMask;
    bool FFetched = false;
    std::function<void()> FOnFetch;
};

} // namespace qv
