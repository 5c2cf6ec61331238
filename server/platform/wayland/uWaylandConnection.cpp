#include "wayland/uWaylandConnection.h"

#include <QSocketNotifier>
#include <QTimer>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "ext-data-control-v1-client.h"
#include "fake-input-client.h"
#include "plasma-window-management-client.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-data-control-unstable-v1-client.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <map>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "uSecretText.h"
#include "wayland/uPipeWriter.h"
#include "wayland/uWaylandKeymap.h"

namespace qv {
namespace {

using TClock = std::chrono::steady_clock;

// The two data-control protocols are one protocol under two names: the same requests, events and
// arguments in the same order. The code below speaks it through the generic proxy calls with the
// interfaces of whichever manager the compositor offers; these checks keep the two in step.
static_assert(EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE ==
              ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE);
static_assert(EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE == ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE);
static_assert(EXT_DATA_CONTROL_MANAGER_V1_DESTROY == ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION == ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_DESTROY == ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION ==
              ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_OFFER == ZWLR_DATA_CONTROL_SOURCE_V1_OFFER);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_DESTROY == ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_OFFER_V1_DESTROY == ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_OFFER_V1_RECEIVE == ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE);

struct TDataControlInterfaces {
    const wl_interface* Manager;
    const wl_interface* Device;
    const wl_interface* Source;
};

constexpr TDataControlInterfaces kExtInterfaces{&ext_data_control_manager_v1_interface,
                                                &ext_data_control_device_v1_interface,
                                                &ext_data_control_source_v1_interface};
constexpr TDataControlInterfaces kWlrInterfaces{&zwlr_data_control_manager_v1_interface,
                                                &zwlr_data_control_device_v1_interface,
                                                &zwlr_data_control_source_v1_interface};

// The listeners of both protocols have this layout (the generated structs differ only in the
// pointer types of their arguments).
struct TDeviceListener {
    void (*DataOffer)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*Selection)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*Finished)(void* data, wl_proxy* device);
    void (*PrimarySelection)(void* data, wl_proxy* device, wl_proxy* offer);
};
struct TSourceListener {
    void (*Send)(void* data, wl_proxy* source, const char* mimeType, std::int32_t fd);
    void (*Cancelled)(void* data, wl_proxy* source);
};
struct TOfferListener {
    void (*Offer)(void* data, wl_proxy* offer, const char* mimeType);
};

void AddListener(wl_proxy* proxy, const void* listener, void* data) {
    // libwayland takes the listener as an array of function pointers.
    wl_proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<void*>(listener)), data);
}

void DestroyWith(wl_proxy* proxy, std::uint32_t destructorOpcode) {
    if (proxy != nullptr) {
        wl_proxy_marshal_flags(proxy, destructorOpcode, nullptr, wl_proxy_get_version(proxy),
                               WL_MARSHAL_FLAG_DESTROY);
    }
}

std::uint32_t NowMs() {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now().time_since_epoch()).count());
}

// A slow reader gets this long to take the rest of the text before its pipe is closed.
constexpr std::chrono::seconds kSlowReaderLimit{10};
// A pipe tells no one when its reader has emptied it, so the scan's pipe is looked at this often
// while the paste waits for it. Qt reads until the end of the text, so each check it waits for adds
// to every paste into a Qt field: at 1 ms the median paste on sway took 1 ms longer.
constexpr std::chrono::microseconds kDrainCheck{100};
// How long a paste's target is given, after the end of its text, to insert it (see WaitForFetch).
constexpr std::chrono::milliseconds kSettleAfterEnd{5};
// The most keysyms one typing keymap adds: every client of the seat compiles each keymap we upload
// (about 64 KiB of text), so a long text of many different characters is typed in stretches. X
// clients under XWayland know keycodes up to 255 only; the US keymap has 108 spare keys below that,
// so every added keysym reaches them too.
constexpr std::size_t kTypingKeymapRoom = 64;
// The clipboard's earlier contents are read on the main thread before the scan: every format of it
// together gets this long and this much memory, so that an owner that never answers, or offers a
// film, costs a bounded wait and no restore rather than the server.
constexpr std::chrono::milliseconds kReadLimit{3000};
constexpr std::size_t kReadBytesLimit = std::size_t{64} << 20;
// The state of a toplevel that has the focus.
constexpr std::uint32_t kToplevelActivated = ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;

} // namespace

class TWaylandConnectionImpl {
public:
    ~TWaylandConnectionImpl();

    [[nodiscard]] bool Connect(std::string& reason);
    [[nodiscard]] bool PrepareKeys(TPasteRoute route, std::string& reason);
    bool Offer(const std::string& text, const TClipboardMarks& marks);
    // Takes our source off the primary selection, if it is there.
    void LeavePrimarySelection();
    bool HasPrimarySelection() const;
    bool ReadSelection(TClipboardContents& contents, std::string& reason);
    TClipboardRestore RestoreSelection(const TClipboardContents& contents, std::string& reason);
    std::string FocusedApplicationId();
    bool WaitForFetch(std::chrono::milliseconds limit);
    bool SendKeysym(std::uint32_t keysym, bool down);
    bool KeysReady() const;
    // Makes `keymap` the virtual keyboard's, with no modifier held. False with an English reason.
    [[nodiscard]] bool UploadKeymap(const TXkbKeymap& keymap, std::string& reason);
    bool TypeKeysyms(const std::vector<std::uint32_t>& keysyms, std::optional<std::size_t>& refused);
    bool TypeOnVirtualKeyboard(const std::vector<std::uint32_t>& keysyms);
    bool TypeWithFakeInput(const std::vector<std::uint32_t>& keysyms, std::optional<std::size_t>& refused);
    // The keymap the virtual keyboard has now: ours, or ours with a text's keysyms added.
    TXkbKeymap& UploadedKeymap() { return TypingKeymap ? *TypingKeymap : *OwnKeymap; }

    // One step of the event loop: reads what arrived within `timeoutMs` (0: only what is there) and
    // dispatches it. False when the connection failed.
    bool DispatchFor(int timeoutMs);
    // A round trip bounded in time. False when the connection failed or the answer did not come.
    bool RoundTrip(std::chrono::milliseconds limit);
    bool Flush();
    // After a write the compositor did not take: reads and dispatches what it sent before it
    // closed the connection (a protocol error), without waiting.
    void ReadLastWords();
    bool CheckHealth();
    // Marks the connection failed: it is only good for being dropped now. The notifier stops, or a
    // closed socket would wake the event loop for ever.
    void Fail(std::string text);

    // One answer to a `send` still being written to a slow reader.
    struct TPendingWrite {
        int Fd = -1;
        std::string Text;
        std::size_t Offset = 0;
        bool CountsAsFetch = false;
        // Every byte is written; our end stays open until the reader has taken them all.
        bool Draining = false;
        // Then our end is closed, and the reader's end is watched until it closes too.
        bool Closed = false;
        std::string PipeName;
        std::vector<TPipeHolder> Holders;
        TClock::time_point Deadline;
        std::unique_ptr<QSocketNotifier> Notifier;
    };
    // What one source of ours answers: each MIME type it offers with its bytes. A scan's source
    // counts its text's fetch; a restored one serves the user's earlier clipboard, no fetch of which
    // is the target's.
    struct TSourceData {
        TClipboardContents Answers;
        bool Scan = false;
    };
    wl_proxy* CreateSource(TSourceData data);
    void DropSource(wl_proxy* source);
    void Serve(wl_proxy* source, const char* mimeType, int fd);
    // Destroys the offers of other owners that are neither the selection nor the primary selection.
    void PruneOffers();
    // Writes what the pipe takes now; true when the write is over (done or failed).
    bool Continue(TPendingWrite& write);
    // Closes the scan's pipe once its reader has taken every byte; true then.
    bool CloseIfDrained(TPendingWrite& write);
    void ServePending(bool onlyExpired);
    void CloseWrite(TPendingWrite& write, bool complete);

    static void OnRegistryGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                                 std::uint32_t version);
    static void OnRegistryGlobalRemove(void* data, wl_registry* registry, std::uint32_t name);
    static void OnSeatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities);
    static void OnSeatName(void* data, wl_seat* seat, const char* name);
    static void OnKeymap(void* data, wl_keyboard* keyboard, std::uint32_t format, std::int32_t fd,
                         std::uint32_t size);
    static void OnDataOffer(void* data, wl_proxy* device, wl_proxy* offer);
    static void OnSelection(void* data, wl_proxy* device, wl_proxy* offer);
    static void OnPrimarySelection(void* data, wl_proxy* device, wl_proxy* offer);
    static void OnDeviceFinished(void* data, wl_proxy* device);
    static void OnOfferMimeType(void* data, wl_proxy* offer, const char* mimeType);
    static void OnToplevel(void* data, zwlr_foreign_toplevel_manager_v1* manager,
                           zwlr_foreign_toplevel_handle_v1* toplevel);
    static void OnToplevelsFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager);
    static void OnToplevelAppId(void* data, zwlr_foreign_toplevel_handle_v1* toplevel, const char* appId);
    static void OnToplevelState(void* data, zwlr_foreign_toplevel_handle_v1* toplevel, wl_array* states);
    static void OnToplevelDone(void* data, zwlr_foreign_toplevel_handle_v1* toplevel);
    static void OnToplevelClosed(void* data, zwlr_foreign_toplevel_handle_v1* toplevel);
    static void OnPlasmaWindow(void* data, org_kde_plasma_window_management* manager, std::uint32_t id,
                               const char* uuid);
    static void OnPlasmaAppId(void* data, org_kde_plasma_window* window, const char* appId);
    static void OnPlasmaState(void* data, org_kde_plasma_window* window, std::uint32_t flags);
    static void OnPlasmaUnmapped(void* data, org_kde_plasma_window* window);
    static void OnSend(void* data, wl_proxy* source, const char* mimeType, std::int32_t fd);
    static void OnCancelled(void* data, wl_proxy* source);
    static void OnSyncDone(void* data, wl_callback* callback, std::uint32_t serial);

    wl_display* Display = nullptr;
    wl_registry* Registry = nullptr;
    wl_seat* Seat = nullptr;
    std::uint32_t SeatGlobal = 0;
    std::uint32_t SeatCapabilities = 0;
    TWaylandOffer Offered;
    std::uint32_t ExtGlobal = 0, ExtVersion = 0, WlrGlobal = 0, WlrVersion = 0;
    std::uint32_t VirtualKeyboardGlobal = 0, FakeInputGlobal = 0;
    std::uint32_t ToplevelGlobal = 0, ToplevelVersion = 0;
    std::uint32_t PlasmaWindowsGlobal = 0, PlasmaWindowsVersion = 0;

    const TDataControlInterfaces* DataControl = nullptr;
    wl_proxy* Manager = nullptr;
    wl_proxy* Device = nullptr;
    wl_proxy* Source = nullptr;        // ours while it is the selection
    wl_proxy* PrimarySource = nullptr; // ours while it is the primary selection
    std::map<wl_proxy*, TSourceData> Sources;
    // The offers the device announced, with their MIME types; the two current ones are kept (the
    // selection's is read before a scan), the others destroyed as the protocol asks.
    std::map<wl_proxy*, std::vector<std::string>> Offers;
    wl_proxy* SelectionOffer = nullptr;
    wl_proxy* PrimaryOffer = nullptr;

    // The toplevels with what their last `done` made them.
    struct TToplevel {
        std::string AppId, PendingAppId;
        bool Activated = false, PendingActivated = false;
    };
    zwlr_foreign_toplevel_manager_v1* ToplevelManager = nullptr;
    std::map<zwlr_foreign_toplevel_handle_v1*, TToplevel> Toplevels;
    // KWin's window list, which it offers only to a program whose desktop entry declares it; its
    // windows carry no `done`, so what they say counts at once.
    org_kde_plasma_window_management* PlasmaWindowManager = nullptr;
    std::map<org_kde_plasma_window*, TToplevel> PlasmaWindows;

    zwp_virtual_keyboard_manager_v1* VirtualKeyboardManager = nullptr;
    zwp_virtual_keyboard_v1* VirtualKeyboard = nullptr;
    std::unique_ptr<TXkbKeymap> OwnKeymap;
    // Uploaded in place of OwnKeymap only while a text is typed.
    std::unique_ptr<TXkbKeymap> TypingKeymap;
    TModifierState SentModifiers;

    org_kde_kwin_fake_input* FakeInput = nullptr;
    wl_keyboard* SeatKeyboard = nullptr;
    std::unique_ptr<TXkbKeymap> SeatKeymap;

    bool Armed = false;
    bool Fetched = false;
    // The target was seen closing its end of the pipe after the end of the text.
    bool EndSeen = false;
    int LastReader = 0; // the pid that read the last scan, most likely the next one's reader too
    int FetchCount = 0;
    std::list<TPendingWrite> PendingWrites;

    bool Failed = false;
    std::string FailureText;
    std::unique_ptr<QSocketNotifier> Notifier;
    std::unique_ptr<QTimer> SlowReaderTimer;
};

namespace {

const wl_registry_listener kRegistryListener{&TWaylandConnectionImpl::OnRegistryGlobal,
                                             &TWaylandConnectionImpl::OnRegistryGlobalRemove};
const wl_seat_listener kSeatListener{&TWaylandConnectionImpl::OnSeatCapabilities,
                                     &TWaylandConnectionImpl::OnSeatName};
void IgnoreEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void IgnoreLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void IgnoreKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void IgnoreModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                     std::uint32_t) {}
void IgnoreRepeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener kKeyboardListener{&TWaylandConnectionImpl::OnKeymap,
                                             &IgnoreEnter,
                                             &IgnoreLeave,
                                             &IgnoreKey,
                                             &IgnoreModifiers,
                                             &IgnoreRepeat};
const TDeviceListener kDeviceListener{
    &TWaylandConnectionImpl::OnDataOffer, &TWaylandConnectionImpl::OnSelection,
    &TWaylandConnectionImpl::OnDeviceFinished, &TWaylandConnectionImpl::OnPrimarySelection};
const TSourceListener kSourceListener{&TWaylandConnectionImpl::OnSend, &TWaylandConnectionImpl::OnCancelled};
const TOfferListener kOfferListener{&TWaylandConnectionImpl::OnOfferMimeType};
const zwlr_foreign_toplevel_manager_v1_listener kToplevelManagerListener{
    &TWaylandConnectionImpl::OnToplevel, &TWaylandConnectionImpl::OnToplevelsFinished};
void IgnoreTitle(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void IgnoreOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void IgnoreParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
const zwlr_foreign_toplevel_handle_v1_listener kToplevelListener{&IgnoreTitle,
                                                                 &TWaylandConnectionImpl::OnToplevelAppId,
                                                                 &IgnoreOutput,
                                                                 &IgnoreOutput,
                                                                 &TWaylandConnectionImpl::OnToplevelState,
                                                                 &TWaylandConnectionImpl::OnToplevelDone,
                                                                 &TWaylandConnectionImpl::OnToplevelClosed,
                                                                 &IgnoreParent};
// KWin's window list: only the app id, the state and the unmapping matter; every other event is
// taken and dropped.
template <typename TObject, typename... TArgs> void Ignore(void*, TObject*, TArgs...) {}
using TPlasmaManager = org_kde_plasma_window_management;
using TPlasmaWindow = org_kde_plasma_window;
const org_kde_plasma_window_management_listener kPlasmaManagerListener{
    &Ignore<TPlasmaManager, std::uint32_t>, &Ignore<TPlasmaManager, std::uint32_t>,
    &Ignore<TPlasmaManager, wl_array*>, &Ignore<TPlasmaManager, const char*>,
    &TWaylandConnectionImpl::OnPlasmaWindow};
const org_kde_plasma_window_listener kPlasmaWindowListener{
    &Ignore<TPlasmaWindow, const char*>,
    &TWaylandConnectionImpl::OnPlasmaAppId,
    &TWaylandConnectionImpl::OnPlasmaState,
    &Ignore<TPlasmaWindow, std::int32_t>,
    &Ignore<TPlasmaWindow, const char*>,
    &TWaylandConnectionImpl::OnPlasmaUnmapped,
    &Ignore<TPlasmaWindow>,
    &Ignore<TPlasmaWindow, TPlasmaWindow*>,
    &Ignore<TPlasmaWindow, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t>,
    &Ignore<TPlasmaWindow>,
    &Ignore<TPlasmaWindow, std::uint32_t>,
    &Ignore<TPlasmaWindow, const char*>,
    &Ignore<TPlasmaWindow, const char*>,
    &Ignore<TPlasmaWindow, const char*, const char*>,
    &Ignore<TPlasmaWindow, const char*>,
    &Ignore<TPlasmaWindow, const char*>,
    &Ignore<TPlasmaWindow, const char*>};
const wl_callback_listener kSyncListener{&TWaylandConnectionImpl::OnSyncDone};

} // namespace

void TWaylandConnectionImpl::OnRegistryGlobal(void* data, wl_registry* /*registry*/, std::uint32_t name,
                                              const char* interface, std::uint32_t version) {
    auto* self = static_cast<TWaylandConnectionImpl*>(data);
    const std::string_view which(interface);
    if (which == wl_seat_interface.name && self->SeatGlobal == 0) {
        // The first seat: a desktop has one; the routes serve the seat the user types on.
        self->SeatGlobal = name;
        self->Seat = static_cast<wl_seat*>(
            wl_registry_bind(self->Registry, name, &wl_seat_interface, std::min<std::uint32_t>(version, 5)));
        wl_seat_add_listener(self->Seat, &kSeatListener, self);
        self->Offered.Seat = true;
    } else if (which == ext_data_control_manager_v1_interface.name) {
        self->ExtGlobal = name;
        self->ExtVersion = version;
        self->Offered.ExtDataControl = true;
    } else if (which == zwlr_data_control_manager_v1_interface.name) {
        self->WlrGlobal = name;
        self->WlrVersion = version;
        self->Offered.WlrDataControl = true;
    } else if (which == zwp_virtual_keyboard_manager_v1_interface.name) {
        self->VirtualKeyboardGlobal = name;
        self->Offered.VirtualKeyboard = true;
    } else if (which == org_kde_kwin_fake_input_interface.name) {
        self->FakeInputGlobal = name;
        self->Offered.FakeInputVersion = version;
    } else if (which == zwlr_foreign_toplevel_manager_v1_interface.name) {
        self->ToplevelGlobal = name;
        self->ToplevelVersion = version;
    } else if (which == org_kde_plasma_window_management_interface.name &&
               version >= ORG_KDE_PLASMA_WINDOW_MANAGEMENT_WINDOW_WITH_UUID_SINCE_VERSION) {
        self->PlasmaWindowsGlobal = name;
        self->PlasmaWindowsVersion = version;
    }
}

void TWaylandConnectionImpl::OnRegistryGlobalRemove(void* data, wl_registry* /*registry*/,
                                                    std::uint32_t name) {
    auto* self = static_cast<TWaylandConnectionImpl*>(data);
    if (name == self->SeatGlobal) {
        // The objects on the seat are inert from now on; the next scan starts over.
        self->Fail("the seat was removed");
    }
}

void TWaylandConnectionImpl::OnSeatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    auto* self = static_cast<TWaylandConnectionImpl*>(data);
    self->SeatCapabilities = capabilities;
    // KWin interprets fake-input keys with the seat's keymap: we read it from a keyboard of ours.
    if (self->FakeInput != nullptr && (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0 &&
        self->SeatKeyboard == nullptr) {
        self->SeatKeyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(self->SeatKeyboard, &kKeyboardListener, self);
    }
}

void TWaylandConnectionImpl::OnSeatName(void* /*data*/, wl_seat* /*seat*/, const char* /*name*/) {}

void TWaylandConnectionImpl::OnKeymap(void* data, wl_keyboard* /*keyboard*/, std::uint32_t format,
                                      std::int32_t fd, std::uint32_t size) {
    auto* self = static_cast<TWaylandConnectionImpl*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            const char* text = static_cast<const char*>(mapped);
            std::string error;
            if (auto keymap = TXkbKeymap::FromText(std::string(text, strnlen(text, size)), error)) {
                self->SeatKeymap = std::move(keymap);
            }
            munmap(mapped, size);
        }
    }
    close(fd);
}

void TWaylandConnectionImpl::OnDataOffer(void* data, wl_proxy* /*device*/, wl_proxy* offer) {
    auto* self = static_cast<TWaylandConnectionImpl*>(data);
    self->Offers[offer];
    AddListener(offer, &kOfferListener, self);
}

void TWaylandConnectionImpl::OnOfferMimeType(void* data, wl_proxy* offer, const char* mimeType) {
    auto* self = static_cast<TWaylandConnectionImpl*>(data);
    if (auto it = self->Offers.find(offer); it != self->Offers.end()) {
        it->second.emplace_back(mimeType);
    }
}

void TWaylandConnectionImpl::OnSelection(void* data, wl_proxy* /*device*/, wl_proxy* offer) {
    auto* self = static_cast<TWaylandConnectionImpl*>(data);
    self->SelectionOffer = offer;
    self->PruneOffers();
}

void TWaylandConnectionImpl::OnPrimarySelection(void* data, wl_proxy* /*device*/, wl_proxy* offer) {
    auto* self = static_cast<TWaylandConnectionImpl*>(data);
    self->PrimaryOffer = offer;
    self->PruneOffers();
}

void TWaylandConnectionImpl::PruneOffers() {
    for (auto it = Offers.begin(); it != Offers.end();) {
        if (it->first == SelectionOffer || it->first == PrimaryOffer) {
            ++it;
            continue;
        }
        DestroyWith(it->first, ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);
        it = Offers.erase(it);
    }
}

void TWaylandConnectionImpl::OnToplevel(void* data, zwlr_foreign_toplevel_manager_v1* /*manager*/,
                                        zwlr_foreign_toplevel_handle_v1* toplevel) {
    auto* self = static_cast<TWaylandConnectionImpl*>(data);
    self->Toplevels[toplevel];
    zwlr_foreign_toplevel_handle_v1_add_listener(toplevel, &kToplevelListener, self);
}

void TWaylandConnectionImpl::OnToplevelsFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
    auto* self = static_cast<TWaylandConnectionImpl*>(data);
    // The compositor has destroyed the manager; its toplevels stay until they close.
    zwlr_foreign_toplevel_manager_v1_destroy(manager);
    if (self->ToplevelManager == manager) {
        self->ToplevelManager = nullptr;
    }
}

void TWaylandConnectionImpl::OnToplevelAppId(void* data, zwlr_foreign_toplevel_handle_v1* toplevel,
                                             const char* appId) {
    auto* self = static_cast<TWaylandConnectionImpl*>(data);
    self->Toplevels[toplevel].PendingAppId = appId;
}

void TWaylandConnectionImpl::OnToplevelState(void* data, zwlr_foreign_toplevel_handle_v1* toplevel,
                                             wl_array* states) {
    auto* self = static_cast<TWaylandConnectionImpl*>(data);
    bool activated = false;
    const auto* state = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
        activated = activated || state[i] == kToplevelActivated;
    }
    self->Toplevels[toplevel].PendingActivated = activated;
}

void TWaylandConnectionImpl::OnToplevelDone(void* data, zwlr_foreign_toplevel_handle_v1* toplevel) {
    // A toplevel's events up to `done` are one change: a title and a state seen apart would name an
    // application that never had the focus with that id.
    TToplevel& state = static_cast<TWaylandConnectionImpl*>(data)->Toplevels[toplevel];
    state.AppId = state.PendingAppId;
    state.Activated = state.PendingActivated;
}

void TWaylandConnectionImpl::OnToplevelClosed(void* data, zwlr_foreign_toplevel_handle_v1* toplevel) {
    static_cast<TWaylandConnectionImpl*>(data)->Toplevels.erase(toplevel);
    zwlr_foreign_toplevel_handle_v1_destroy(toplevel);
}

void TWaylandConnectionImpl::OnPlasmaWindow(void* data, org_kde_plasma_window_management* manager,
                                            std::uint32_t /*id*/, const char* uuid) {
    auto* self = static_cast<TWaylandConnectionImpl*>(data);
    org_kde_plasma_window* window = org_kde_plasma_window_management_get_window_by_uuid(manager, uuid);
    self->PlasmaWindows[window];
    org_kde_plasma_window_add_listener(window, &kPlasmaWindowListener, self);
}

void TWaylandConnectionImpl::OnPlasmaAppId(void* data, org_kde_plasma_window* window, const char* appId) {
    static_cast<TWaylandConnectionImpl*>(data)->PlasmaWindows[window].AppId = appId;
}

void TWaylandConnectionImpl::OnPlasmaState(void* data, org_kde_plasma_window* window, std::uint32_t flags) {
    static_cast<TWaylandConnectionImpl*>(data)->PlasmaWindows[window].Activated =
        (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0;
}

void TWaylandConnectionImpl::OnPlasmaUnmapped(void* data, org_kde_plasma_window* window) {
    static_cast<TWaylandConnectionImpl*>(data)->PlasmaWindows.erase(window);
    org_kde_plasma_window_destroy(window);
}

void TWaylandConnectionImpl::OnDeviceFinished(void* data, wl_proxy* /*device*/) {
    auto* self = static_cast<TWaylandConnectionImpl*>(data);
    self->Fail("the compositor ended our data control");
}

void TWaylandConnectionImpl::OnSend(void* data, wl_proxy* source, const char* mimeType, std::int32_t fd) {
    static_cast<TWaylandConnectionImpl*>(data)->Serve(source, mimeType, fd);
}

void TWaylandConnectionImpl::OnCancelled(void* data, wl_proxy* source) {
    // Another program owns the clipboard (or the primary selection) now: our text is no longer what
    // a paste reads.
    auto* self = static_cast<TWaylandConnectionImpl*>(data);
    if (source == self->Source) {
        self->Source = nullptr;
    }
    if (source == self->PrimarySource) {
        self->PrimarySource = nullptr;
    }
    self->DropSource(source);
}

void TWaylandConnectionImpl::OnSyncDone(void* data, wl_callback* callback, std::uint32_t /*serial*/) {
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
}

TWaylandConnectionImpl::~TWaylandConnectionImpl() {
    for (TPendingWrite& write : PendingWrites) {
        close(write.Fd);
    }
    Notifier.reset();
    if (Display == nullptr) {
        return;
    }
    for (const auto& offer : Offers) {
        DestroyWith(offer.first, ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);
    }
    for (const auto& source : Sources) {
        DestroyWith(source.first, ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);
    }
    DestroyWith(Device, ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY);
    for (const auto& toplevel : Toplevels) {
        zwlr_foreign_toplevel_handle_v1_destroy(toplevel.first);
    }
    if (ToplevelManager != nullptr) {
        zwlr_foreign_toplevel_manager_v1_destroy(ToplevelManager);
    }
    for (const auto& window : PlasmaWindows) {
        org_kde_plasma_window_destroy(window.first);
    }
    if (PlasmaWindowManager != nullptr) {
        org_kde_plasma_window_management_destroy(PlasmaWindowManager);
    }
    DestroyWith(Manager, ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY);
    if (VirtualKeyboard != nullptr) {
        zwp_virtual_keyboard_v1_destroy(VirtualKeyboard);
    }
    if (VirtualKeyboardManager != nullptr) {
        zwp_virtual_keyboard_manager_v1_destroy(VirtualKeyboardManager);
    }
    if (FakeInput != nullptr) {
        org_kde_kwin_fake_input_destroy(FakeInput);
    }
    if (SeatKeyboard != nullptr) {
        wl_keyboard_destroy(SeatKeyboard);
    }
    if (Seat != nullptr) {
        wl_seat_destroy(Seat);
    }
    if (Registry != nullptr) {
        wl_registry_destroy(Registry);
    }
    wl_display_flush(Display);
    wl_display_disconnect(Display);
}

void TWaylandConnectionImpl::Fail(std::string text) {
    if (!Failed) {
        Failed = true;
        FailureText = std::move(text);
    }
    if (Notifier) {
        Notifier->setEnabled(false);
    }
}

bool TWaylandConnectionImpl::CheckHealth() {
    if (Failed) {
        return false;
    }
    const int error = wl_display_get_error(Display);
    if (error == 0) {
        return true;
    }
    if (error == EPROTO) {
        const wl_interface* interface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(Display, &interface, &id);
        Fail("protocol error " + std::to_string(code) + " on " +
             (interface != nullptr ? interface->name : "an unknown object"));
    } else if (error == EINVAL || error == ENOMEM) {
        // libwayland reports the compositor's errors on wl_display itself (an invalid object or
        // method, no memory) as these instead of EPROTO, with no code to read back.
        Fail(std::string("the compositor reported an error on wl_display and closed the connection: ") +
             std::strerror(error));
    } else {
        Fail(std::string("the compositor closed the connection: ") + std::strerror(error));
    }
    return false;
}

bool TWaylandConnectionImpl::Flush() {
    while (wl_display_flush(Display) < 0) {
        if (errno != EAGAIN) {
            // libwayland leaves a broken pipe unmarked, so that the compositor's last words can be read:
            // a protocol error waits in the socket when the compositor dropped us for one.
            const int flushErrno = errno;
            ReadLastWords();
            if (CheckHealth()) {
                Fail(std::string("the compositor closed the connection: ") + std::strerror(flushErrno));
            }
            return false;
        }
        pollfd out{wl_display_get_fd(Display), POLLOUT, 0};
        if (poll(&out, 1, 100) <= 0) {
            Fail("the compositor does not read its connection");
            return false;
        }
    }
    return CheckHealth();
}

void TWaylandConnectionImpl::ReadLastWords() {
    while (wl_display_prepare_read(Display) != 0) {
        if (wl_display_dispatch_pending(Display) < 0) {
            return;
        }
    }
    pollfd in{wl_display_get_fd(Display), POLLIN, 0};
    if (poll(&in, 1, 0) > 0) {
        if (wl_display_read_events(Display) == 0) {
            wl_display_dispatch_pending(Display);
        }
    } else {
        wl_display_cancel_read(Display);
    }
}

bool TWaylandConnectionImpl::DispatchFor(int timeoutMs) {
    if (!CheckHealth()) {
        return false;
    }
    while (wl_display_prepare_read(Display) != 0) {
        if (wl_display_dispatch_pending(Display) < 0) {
            return CheckHealth();
        }
    }
    if (!Flush()) {
        wl_display_cancel_read(Display);
        return false;
    }
    std::vector<pollfd> fds{{wl_display_get_fd(Display), POLLIN, 0}};
    bool draining = false;
    for (const TPendingWrite& write : PendingWrites) {
        // A pipe with room is always writable: polled for that, a draining one would spin.
        if (write.Draining) {
            draining = true;
        } else {
            fds.push_back({write.Fd, POLLOUT, 0});
        }
    }
    timespec wait{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
    if (draining && timeoutMs > 0) {
        wait = {0, std::min<long>(wait.tv_nsec + wait.tv_sec * 1000000000L,
                                  std::chrono::duration_cast<std::chrono::nanoseconds>(kDrainCheck).count())};
    }
    const int ready = ppoll(fds.data(), fds.size(), timeoutMs < 0 ? nullptr : &wait, nullptr);
    if (ready <= 0 || (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) == 0) {
        wl_display_cancel_read(Display);
    } else if (wl_display_read_events(Display) < 0) {
        return CheckHealth();
    }
    if (wl_display_dispatch_pending(Display) < 0) {
        return CheckHealth();
    }
    if ((ready > 0 && fds.size() > 1) || draining) {
        ServePending(false);
    }
    return Flush();
}

bool TWaylandConnectionImpl::RoundTrip(std::chrono::milliseconds limit) {
    bool done = false;
    wl_callback* callback = wl_display_sync(Display);
    wl_callback_add_listener(callback, &kSyncListener, &done);
    const auto deadline = TClock::now() + limit;
    while (!done) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        if (left.count() <= 0) {
            // An answer that still comes is dropped with the callback, so `done` is not written.
            wl_callback_destroy(callback);
            Fail("the compositor did not answer within " + std::to_string(limit.count()) + " ms");
            return false;
        }
        if (!DispatchFor(static_cast<int>(left.count()))) {
            // The connection failed before the answer: the callback is ours to free.
            if (!done) {
                wl_callback_destroy(callback);
            }
            return false;
        }
    }
    return CheckHealth();
}

bool TWaylandConnectionImpl::Connect(std::string& reason) {
    Display = wl_display_connect(nullptr);
    if (Display == nullptr) {
        reason = std::string("cannot connect to the Wayland display: ") + std::strerror(errno);
        return false;
    }
    Offered.Connected = true;
    Registry = wl_display_get_registry(Display);
    wl_registry_add_listener(Registry, &kRegistryListener, this);
    // The registry, then the seat's capabilities.
    if (!RoundTrip(std::chrono::seconds(2)) || !RoundTrip(std::chrono::seconds(2))) {
        reason = FailureText;
        return false;
    }
    const TDataControlKind kind = ChooseDataControl(Offered);
    if (kind != TDataControlKind::dcNone && Seat != nullptr) {
        DataControl = kind == TDataControlKind::dcExt ? &kExtInterfaces : &kWlrInterfaces;
        const std::uint32_t global = kind == TDataControlKind::dcExt ? ExtGlobal : WlrGlobal;
        // The primary selection came with version 2 of the wlroots protocol; the standard one has
        // it from its first version.
        const std::uint32_t version =
            kind == TDataControlKind::dcExt ? 1 : std::min<std::uint32_t>(WlrVersion, 2);
        Manager = static_cast<wl_proxy*>(wl_registry_bind(Registry, global, DataControl->Manager, version));
        Device = wl_proxy_marshal_flags(Manager, ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE,
                                        DataControl->Device, wl_proxy_get_version(Manager), 0, nullptr, Seat);
        AddListener(Device, &kDeviceListener, this);
    }
    if (ToplevelGlobal != 0) {
        ToplevelManager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
            wl_registry_bind(Registry, ToplevelGlobal, &zwlr_foreign_toplevel_manager_v1_interface,
                             std::min<std::uint32_t>(ToplevelVersion, 3)));
        zwlr_foreign_toplevel_manager_v1_add_listener(ToplevelManager, &kToplevelManagerListener, this);
    } else if (PlasmaWindowsGlobal != 0) {
        // Windows by their uuids (version 13 on); every later event is taken and dropped.
        PlasmaWindowManager = static_cast<org_kde_plasma_window_management*>(
            wl_registry_bind(Registry, PlasmaWindowsGlobal, &org_kde_plasma_window_management_interface,
                             std::min<std::uint32_t>(PlasmaWindowsVersion, 16)));
        org_kde_plasma_window_management_add_listener(PlasmaWindowManager, &kPlasmaManagerListener, this);
    }
    Notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(Display), QSocketNotifier::Read);
    QObject::connect(Notifier.get(), &QSocketNotifier::activated, [this] { DispatchFor(0); });
    // The selection, the toplevels and their states come with this round trip.
    if (!RoundTrip(std::chrono::seconds(2))) {
        reason = FailureText;
        return false;
    }
    return true;
}

bool TWaylandConnectionImpl::PrepareKeys(TPasteRoute route, std::string& reason) {
    if (Seat == nullptr) {
        reason = "the compositor offers no seat";
        return false;
    }
    if (route == TPasteRoute::prWaylandWlroots && VirtualKeyboardGlobal != 0 && VirtualKeyboard == nullptr) {
        // A full keymap: with a minimal one (Return as the highest keycode) GTK saw the key but
        // never activated. US keys on pc105 hold every keysym a paste needs on the first level.
        std::string error;
        OwnKeymap = TXkbKeymap::FromNames("evdev", "pc105", "us", "", error);
        if (!OwnKeymap) {
            reason = error;
            return false;
        }
        VirtualKeyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(Registry, VirtualKeyboardGlobal, &zwp_virtual_keyboard_manager_v1_interface, 1));
        VirtualKeyboard =
            zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(VirtualKeyboardManager, Seat);
        if (!UploadKeymap(*OwnKeymap, reason)) {
            return false;
        }
    } else if (route == TPasteRoute::prWaylandKde && FakeInputGlobal != 0 && FakeInput == nullptr) {
        FakeInput = static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(
            Registry, FakeInputGlobal, &org_kde_kwin_fake_input_interface, kFakeInputKeyboardVersion));
        org_kde_kwin_fake_input_authenticate(FakeInput, "Quorvane Server",
                                             "Pastes the scanned text into the focused application");
        OnSeatCapabilities(this, Seat, SeatCapabilities);
    }
    // The keyboard must exist on the compositor's side before its first key; the seat's keymap
    // comes with the keyboard's first events.
    if (!RoundTrip(std::chrono::seconds(2)) || !RoundTrip(std::chrono::seconds(2))) {
        reason = FailureText;
        return false;
    }
    if (!KeysReady()) {
        reason = "the compositor offers no keyboard protocol for this route";
        return false;
    }
    return true;
}

bool TWaylandConnectionImpl::UploadKeymap(const TXkbKeymap& keymap, std::string& reason) {
    const std::string text = keymap.AsText();
    const int fd = memfd_create("quorvane-keymap", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, text.c_str(), text.size() + 1) != static_cast<ssize_t>(text.size() + 1)) {
        reason = std::string("cannot write the keymap: ") + std::strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    zwp_virtual_keyboard_v1_keymap(VirtualKeyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(text.size() + 1));
    close(fd);
    // A new keymap starts with nothing pressed; the modifiers are said again to match.
    SentModifiers = {};
    zwp_virtual_keyboard_v1_modifiers(VirtualKeyboard, 0, 0, 0, 0);
    return true;
}

bool TWaylandConnectionImpl::TypeKeysyms(const std::vector<std::uint32_t>& keysyms,
                                         std::optional<std::size_t>& refused) {
    refused.reset();
    if (!KeysReady()) {
        return false;
    }
    return VirtualKeyboard != nullptr ? TypeOnVirtualKeyboard(keysyms) : TypeWithFakeInput(keysyms, refused);
}

bool TWaylandConnectionImpl::TypeOnVirtualKeyboard(const std::vector<std::uint32_t>& keysyms) {
    const std::size_t room = std::min(OwnKeymap->SpareKeys().size(), kTypingKeymapRoom);
    const std::vector<TTypingChunk> chunks = PlanTyping(
        keysyms, [this](std::uint32_t keysym) { return OwnKeymap->Find(keysym).has_value(); }, room);
    bool ok = true;
    for (const TTypingChunk& chunk : chunks) {
        if (!chunk.AddedKeysyms.empty()) {
            std::string reason;
            std::unique_ptr<TXkbKeymap> typing = OwnKeymap->WithAddedKeysyms(chunk.AddedKeysyms, reason);
            if (!typing || !UploadKeymap(*typing, reason)) {
                ok = false;
                break;
            }
            TypingKeymap = std::move(typing);
        }
        for (std::size_t i = chunk.First; i < chunk.First + chunk.Count && ok; ++i) {
            const bool pressed = SendKeysym(keysyms[i], true);
            ok = SendKeysym(keysyms[i], false) && pressed;
        }
        if (!ok) {
            break;
        }
    }
    if (TypingKeymap) {
        // Our keymap comes back whatever happened: the paste keys are looked up in it, and the
        // seat's other clients should not keep a keymap made for one text.
        TypingKeymap.reset();
        std::string reason;
        ok = UploadKeymap(*OwnKeymap, reason) && ok;
    }
    // The round trip brings a protocol error back with this text, and lets the compositor have
    // every key and our keymap again before the next scan.
    return RoundTrip(std::chrono::seconds(1)) && ok;
}

bool TWaylandConnectionImpl::TypeWithFakeInput(const std::vector<std::uint32_t>& keysyms,
                                               std::optional<std::size_t>& refused) {
    // KWin reads fake-input keys through the seat's keymap: a text is typed only with the keys of the
    // user's layout, and fake input cannot give KWin a keymap of ours for the rest. So the whole
    // text is looked at first, and one with a character the layout lacks is refused, naming it,
    // rather than typed in part.
    if (!SeatKeymap && !OwnKeymap) {
        std::string error;
        OwnKeymap = TXkbKeymap::FromNames("evdev", "pc105", "us", "", error);
    }
    const TXkbKeymap* keymap = SeatKeymap ? SeatKeymap.get() : OwnKeymap.get();
    if (keymap == nullptr) {
        return false;
    }
    struct TStroke {
        std::uint32_t Keycode;
        std::vector<std::uint32_t> Held;
    };
    std::vector<TStroke> strokes;
    strokes.reserve(keysyms.size());
    for (std::size_t i = 0; i < keysyms.size(); ++i) {
        const std::optional<TKeyPosition> key = keymap->Find(keysyms[i]);
        std::optional<std::vector<std::uint32_t>> held;
        if (key) {
            held = keymap->KeysForModifiers(key->LevelModifiers);
        }
        if (!held) {
            refused = i;
            return false;
        }
        strokes.push_back({key->Keycode, std::move(*held)});
    }
    const auto send = [this](std::uint32_t keycode, bool down) {
        org_kde_kwin_fake_input_keyboard_key(FakeInput, keycode - kEvdevKeycodeOffset,
                                             down ? WL_KEYBOARD_KEY_STATE_PRESSED
                                                  : WL_KEYBOARD_KEY_STATE_RELEASED);
    };
    for (const TStroke& stroke : strokes) {
        // Shift or AltGr goes down as a key, as the user would press it: KWin derives the level from
        // the keys it has seen.
        for (std::uint32_t modifier : stroke.Held) {
            send(modifier, true);
        }
        send(stroke.Keycode, true);
        send(stroke.Keycode, false);
        for (auto it = stroke.Held.rbegin(); it != stroke.Held.rend(); ++it) {
            send(*it, false);
        }
        if (!Flush()) {
            return false;
        }
    }
    return RoundTrip(std::chrono::seconds(1));
}

bool TWaylandConnectionImpl::KeysReady() const {
    return !Failed && (VirtualKeyboard != nullptr || FakeInput != nullptr);
}

wl_proxy* TWaylandConnectionImpl::CreateSource(TSourceData data) {
    wl_proxy* source = wl_proxy_marshal_flags(Manager, ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE,
                                              DataControl->Source, wl_proxy_get_version(Manager), 0, nullptr);
    AddListener(source, &kSourceListener, this);
    for (const TClipboardFormat& format : data.Answers.Formats) {
        wl_proxy_marshal_flags(source, ZWLR_DATA_CONTROL_SOURCE_V1_OFFER, nullptr,
                               wl_proxy_get_version(source), 0, format.MimeType.c_str());
    }
    Sources[source] = std::move(data);
    return source;
}

void TWaylandConnectionImpl::DropSource(wl_proxy* source) {
    // A request still on its way for it gets nothing; what it served is wiped with it.
    if (source != nullptr) {
        Sources.erase(source);
        DestroyWith(source, ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);
    }
}

bool TWaylandConnectionImpl::HasPrimarySelection() const {
    return Device != nullptr &&
           (DataControl == &kExtInterfaces ||
            wl_proxy_get_version(Device) >= ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION_SINCE_VERSION);
}

bool TWaylandConnectionImpl::Offer(const std::string& text, const TClipboardMarks& marks) {
    if (!CheckHealth() || Device == nullptr || (marks.AlsoPrimary && !HasPrimarySelection())) {
        return false;
    }
    TSourceData scan;
    scan.Scan = true;
    for (std::string_view mime : kClipboardMimeTypes) {
        scan.Answers.Formats.push_back({std::string(mime), text});
    }
    if (marks.Concealed) {
        scan.Answers.Formats.push_back(
            {std::string(kPasswordManagerHintType), std::string(kPasswordManagerHintValue)});
    }
    wl_proxy* previous = Source;
    wl_proxy* previousPrimary = PrimarySource;
    if (marks.AlsoPrimary) {
        PrimarySource = CreateSource(scan);
        wl_proxy_marshal_flags(Device, ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION, nullptr,
                               wl_proxy_get_version(Device), 0, PrimarySource);
    } else {
        // An earlier scan of ours is not left on the primary selection, where a middle click would
        // paste it long after.
        LeavePrimarySelection();
        previousPrimary = nullptr;
    }
    Source = CreateSource(std::move(scan));
    wl_proxy_marshal_flags(Device, ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION, nullptr,
                           wl_proxy_get_version(Device), 0, Source);
    // The old sources are replaced: a request still on its way for them gets no text.
    DropSource(previous);
    DropSource(previousPrimary);
    // The round trip brings a refusal (a protocol error) back before the keys go out.
    return RoundTrip(std::chrono::seconds(1)) && Source != nullptr &&
           (!marks.AlsoPrimary || PrimarySource != nullptr);
}

bool TWaylandConnectionImpl::ReadSelection(TClipboardContents& contents, std::string& reason) {
    contents.Formats.clear();
    if (!CheckHealth() || Device == nullptr) {
        reason = Failed ? FailureText : "the compositor offers no data control";
        return false;
    }
    // A selection set a moment ago is announced by now.
    if (!RoundTrip(std::chrono::seconds(1))) {
        reason = FailureText;
        return false;
    }
    if (Source != nullptr) {
        // Ours (an earlier scan, or what a restore put back): a pipe to ourselves would wait for the
        // event loop this read holds up.
        contents = Sources[Source].Answers;
        return true;
    }
    if (SelectionOffer == nullptr) {
        return true; // no selection: nothing to put back but the emptiness
    }
    const std::vector<std::string> types = Offers[SelectionOffer];
    const auto deadline = TClock::now() + kReadLimit;
    std::size_t total = 0;
    for (const std::string& type : types) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            reason = std::string("cannot make a pipe: ") + std::strerror(errno);
            contents.Formats.clear();
            return false;
        }
        wl_proxy_marshal_flags(SelectionOffer, ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE, nullptr,
                               wl_proxy_get_version(SelectionOffer), 0, type.c_str(), fds[1]);
        const bool sent = Flush();
        close(fds[1]); // the owner has its own copy now; ours would keep the end of the data away
        TClipboardFormat format{type, {}};
        bool complete = false;
        while (sent && !complete) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
            pollfd in{fds[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&in, 1, static_cast<int>(left.count())) <= 0) {
                reason = "the clipboard's owner did not hand over " + type + " within " +
                         std::to_string(kReadLimit.count()) + " ms";
                break;
            }
            char buffer[65536];
            const ssize_t got = read(fds[0], buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (got < 0) {
                reason = "reading " + type + " failed: " + std::strerror(errno);
                break;
            }
            if (got == 0) {
                complete = true;
                break;
            }
            total += static_cast<std::size_t>(got);
            if (total > kReadBytesLimit) {
                reason = "the clipboard holds more than " + std::to_string(kReadBytesLimit >> 20) + " MiB";
                break;
            }
            format.Data.append(buffer, static_cast<std::size_t>(got));
        }
        close(fds[0]);
        if (!sent) {
            reason = FailureText;
        }
        if (!complete) {
            WipeText(format.Data);
            contents.Formats.clear();
            return false;
        }
        contents.Formats.push_back(std::move(format));
    }
    return true;
}

void TWaylandConnectionImpl::LeavePrimarySelection() {
    if (PrimarySource == nullptr) {
        return;
    }
    wl_proxy* previous = PrimarySource;
    PrimarySource = nullptr;
    wl_proxy_marshal_flags(Device, ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION, nullptr,
                           wl_proxy_get_version(Device), 0, nullptr);
    DropSource(previous);
}

TClipboardRestore TWaylandConnectionImpl::RestoreSelection(const TClipboardContents& contents,
                                                           std::string& reason) {
    if (!CheckHealth() || Device == nullptr) {
        reason = Failed ? FailureText : "the compositor offers no data control";
        return TClipboardRestore::crFailed;
    }
    // A program that set the selection a moment ago has cancelled our source by now.
    if (!RoundTrip(std::chrono::seconds(1))) {
        reason = FailureText;
        return TClipboardRestore::crFailed;
    }
    // The scan leaves the primary selection (where xterm-like targets read it) as it leaves the
    // clipboard, whatever another program did to the clipboard meanwhile.
    LeavePrimarySelection();
    if (Source == nullptr) {
        Flush();
        return TClipboardRestore::crChanged;
    }
    wl_proxy* previous = Source;
    Source = nullptr;
    if (!contents.Formats.empty()) {
        TSourceData restored;
        restored.Answers = contents;
        Source = CreateSource(std::move(restored));
    }
    wl_proxy_marshal_flags(Device, ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION, nullptr,
                           wl_proxy_get_version(Device), 0, Source);
    DropSource(previous);
    if (!RoundTrip(std::chrono::seconds(1)) || (!contents.Formats.empty() && Source == nullptr)) {
        reason = Failed ? FailureText : "the compositor did not keep the selection";
        return TClipboardRestore::crFailed;
    }
    return TClipboardRestore::crRestored;
}

std::string TWaylandConnectionImpl::FocusedApplicationId() {
    if ((ToplevelManager == nullptr && PlasmaWindowManager == nullptr) || !CheckHealth()) {
        return {};
    }
    // The focus may have moved a moment ago; its states come with this round trip. A window KWin
    // mapped meanwhile is announced first and tells its state with the next one.
    if (!RoundTrip(std::chrono::milliseconds(500)) ||
        (PlasmaWindowManager != nullptr && !RoundTrip(std::chrono::milliseconds(500)))) {
        return {};
    }
    const auto activated = [](const auto& windows) {
        for (const auto& window : windows) {
            if (window.second.Activated) {
                return window.second.AppId;
            }
        }
        return std::string();
    };
    return ToplevelManager != nullptr ? activated(Toplevels) : activated(PlasmaWindows);
}

void TWaylandConnectionImpl::Serve(wl_proxy* source, const char* mimeType, int fd) {
    const auto served = Sources.find(source);
    const std::string_view mime(mimeType);
    const TClipboardFormat* answer = nullptr;
    if (served != Sources.end()) {
        for (const TClipboardFormat& format : served->second.Answers.Formats) {
            if (format.MimeType == mime) {
                answer = &format;
                break;
            }
        }
    }
    if (answer == nullptr) {
        close(fd);
        return;
    }
    MakeNonBlocking(fd);
    TPendingWrite write;
    write.Fd = fd;
    write.Text = answer->Data;
    // The hint is for clipboard managers; only the text itself, read from a scan's source, is the
    // target's fetch.
    write.CountsAsFetch = Armed && served->second.Scan && IsOfferedMimeType(mime);
    write.Deadline = TClock::now() + kSlowReaderLimit;
    if (Continue(write)) {
        return;
    }
    // A reader that does not take everything at once is served from the event loop, so that it
    // cannot hold up the server.
    PendingWrites.push_back(std::move(write));
    TPendingWrite& pending = PendingWrites.back();
    if (!pending.Draining) {
        pending.Notifier = std::make_unique<QSocketNotifier>(pending.Fd, QSocketNotifier::Write);
        QObject::connect(pending.Notifier.get(), &QSocketNotifier::activated,
                         [this] { ServePending(false); });
    }
    if (!SlowReaderTimer) {
        SlowReaderTimer = std::make_unique<QTimer>();
        SlowReaderTimer->setInterval(std::chrono::seconds(1));
        QObject::connect(SlowReaderTimer.get(), &QTimer::timeout, [this] { ServePending(true); });
    }
    SlowReaderTimer->start();
}

bool TWaylandConnectionImpl::Continue(TPendingWrite& write) {
    if (write.Draining) {
        return CloseIfDrained(write);
    }
    switch (WriteToPipe(write.Fd, write.Text, write.Offset)) {
    case TPipeWrite::pwPending:
        return false;
    case TPipeWrite::pwDone:
        // Written is not taken: GTK reads its pipe later, from its main loop, and a Return sent
        // now would reach the field before the text. The scan's answer waits until the reader has
        // emptied the pipe; the others (a clipboard manager, a paste by hand) need no proof.
        if (write.CountsAsFetch && Armed) {
            write.Draining = true;
            write.Notifier.reset();
            return CloseIfDrained(write);
        }
        CloseWrite(write, true);
        return true;
    case TPipeWrite::pwFailed:
        break;
    }
    CloseWrite(write, false); // the reader went away (EPIPE) or the fd is bad
    return true;
}

bool TWaylandConnectionImpl::CloseIfDrained(TPendingWrite& write) {
    if (!write.Closed) {
        const std::optional<std::size_t> unread = UnreadBytes(write.Fd);
        // What cannot be told (an fd no ioctl answers for) counts as taken once written, as before.
        if (unread && *unread > 0) {
            return false;
        }
        // The reader's end is looked for while ours still keeps the pipe alive; then ours is closed,
        // so that the reader sees the end of the text at once.
        write.PipeName = PipeName(write.Fd);
        write.Holders = FindPipeHolders(write.PipeName, LastReader);
        if (!write.Holders.empty()) {
            LastReader = write.Holders.front().Pid;
        }
        close(write.Fd);
        write.Fd = -1;
        write.Closed = true;
        EndSeen = !write.Holders.empty();
    }
    // GTK queues the text for its entry and only then closes its end, in the same turn of its main
    // loop: once no reader holds the pipe, a key sent now is handled after the text.
    std::erase_if(write.Holders,
                  [&](const TPipeHolder& holder) { return !StillHolds(holder, write.PipeName); });
    if (!write.Holders.empty()) {
        return false;
    }
    CloseWrite(write, true);
    return true;
}

void TWaylandConnectionImpl::CloseWrite(TPendingWrite& write, bool complete) {
    write.Notifier.reset();
    if (write.Fd >= 0) {
        close(write.Fd);
    }
    write.Fd = -1;
    if (complete) {
        ++FetchCount;
        if (write.CountsAsFetch && Armed) {
            Fetched = true;
        }
    }
}

void TWaylandConnectionImpl::ServePending(bool onlyExpired) {
    const auto now = TClock::now();
    for (auto it = PendingWrites.begin(); it != PendingWrites.end();) {
        bool over = false;
        if (now >= it->Deadline) {
            CloseWrite(*it, false);
            over = true;
        } else if (!onlyExpired) {
            over = Continue(*it);
        }
        it = over ? PendingWrites.erase(it) : std::next(it);
    }
    if (PendingWrites.empty() && SlowReaderTimer) {
        SlowReaderTimer->stop();
    }
}

bool TWaylandConnectionImpl::WaitForFetch(std::chrono::milliseconds limit) {
    const auto deadline = TClock::now() + limit;
    while (!Fetched) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        if (left.count() <= 0 || !DispatchFor(static_cast<int>(std::max<long long>(left.count(), 1)))) {
            break;
        }
    }
    Armed = false;
    if (Fetched && !EndSeen) {
        // The target has every byte and the end of the text, but its end of the pipe was not to be
        // seen (another user's process): GTK inserts the text only in a later turn of its main
        // loop, and a key that reaches it in the same turn as the end is handled first (its
        // Wayland events come before the pipe's). With a GTK 3 entry taking 200 scans in a row, 2 ms
        // after the end still let Returns through before their text, 5 ms did only on a quiet
        // machine. Events are served meanwhile; the wait ends with the fetch limit.
        const auto settled = std::min(TClock::now() + kSettleAfterEnd, deadline);
        while (TClock::now() < settled) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(settled - TClock::now());
            if (!DispatchFor(static_cast<int>(std::max<long long>(left.count(), 1)))) {
                break;
            }
        }
    }
    // A reader that did not take the text within the limit gets the rest of its time as any slow
    // reader does, but the pipe is closed now (the text is all in it): the scan is already lost.
    for (auto it = PendingWrites.begin(); it != PendingWrites.end();) {
        if (it->Draining) {
            CloseWrite(*it, true);
            it = PendingWrites.erase(it);
        } else {
            ++it;
        }
    }
    if (PendingWrites.empty() && SlowReaderTimer) {
        SlowReaderTimer->stop();
    }
    return Fetched;
}

bool TWaylandConnectionImpl::SendKeysym(std::uint32_t keysym, bool down) {
    if (!KeysReady()) {
        return false;
    }
    if (VirtualKeyboard != nullptr) {
        TXkbKeymap& uploaded = UploadedKeymap();
        const std::optional<TKeyPosition> key = uploaded.Find(keysym);
        if (!key) {
            return false;
        }
        const std::uint32_t evdev = key->Keycode - kEvdevKeycodeOffset;
        if (down && key->LevelModifiers != 0) {
            zwp_virtual_keyboard_v1_modifiers(VirtualKeyboard, SentModifiers.Depressed | key->LevelModifiers,
                                              SentModifiers.Latched, SentModifiers.Locked,
                                              SentModifiers.Group);
        }
        zwp_virtual_keyboard_v1_key(VirtualKeyboard, NowMs(), evdev,
                                    down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        // A virtual keyboard's modifiers are what we say they are: a Control_L press alone does
        // not make Ctrl+V.
        const TModifierState modifiers = uploaded.Press(key->Keycode, down);
        if (modifiers != SentModifiers || key->LevelModifiers != 0) {
            SentModifiers = modifiers;
            zwp_virtual_keyboard_v1_modifiers(VirtualKeyboard, modifiers.Depressed, modifiers.Latched,
                                              modifiers.Locked, modifiers.Group);
        }
        return Flush();
    }
    // KWin reads fake-input keys through the seat's keymap: the key is looked up there, so that the
    // user's layout (Dvorak, AZERTY) still types the keysym asked for.
    const TXkbKeymap* keymap = SeatKeymap.get();
    if (keymap == nullptr) {
        if (!OwnKeymap) {
            std::string error;
            OwnKeymap = TXkbKeymap::FromNames("evdev", "pc105", "us", "", error);
        }
        keymap = OwnKeymap.get();
    }
    const std::optional<TKeyPosition> key = keymap != nullptr ? keymap->Find(keysym) : std::nullopt;
    // Fake input has no modifier requests: a keysym on a higher level cannot be typed alone.
    if (!key || key->LevelModifiers != 0) {
        return false;
    }
    org_kde_kwin_fake_input_keyboard_key(FakeInput, key->Keycode - kEvdevKeycodeOffset,
                                         down ? WL_KEYBOARD_KEY_STATE_PRESSED
                                              : WL_KEYBOARD_KEY_STATE_RELEASED);
    return Flush();
}

TWaylandConnection::TWaylandConnection(std::unique_ptr<TWaylandConnectionImpl> impl)
    : FImpl(std::move(impl)) {}
TWaylandConnection::~TWaylandConnection() = default;

std::unique_ptr<TWaylandConnection> TWaylandConnection::Open(std::string& reason) {
    reason.clear();
    auto impl = std::make_unique<TWaylandConnectionImpl>();
    if (!impl->Connect(reason)) {
        return nullptr;
    }
    return std::unique_ptr<TWaylandConnection>(new TWaylandConnection(std::move(impl)));
}

const TWaylandOffer& TWaylandConnection::Offer() const {
    return FImpl->Offered;
}
bool TWaylandConnection::PrepareKeys(TPasteRoute route, std::string& reason) {
    reason.clear();
    return FImpl->PrepareKeys(route, reason);
}
bool TWaylandConnection::Healthy() const {
    return FImpl->CheckHealth();
}
std::string TWaylandConnection::Failure() const {
    return FImpl->FailureText;
}
bool TWaylandConnection::Offer(const std::string& text, const TClipboardMarks& marks) {
    return FImpl->Offer(text, marks);
}
bool TWaylandConnection::HasPrimarySelection() const {
    return FImpl->HasPrimarySelection();
}
bool TWaylandConnection::ReadSelection(TClipboardContents& contents, std::string& reason) {
    reason.clear();
    return FImpl->ReadSelection(contents, reason);
}
TClipboardRestore TWaylandConnection::RestoreSelection(const TClipboardContents& contents,
                                                       std::string& reason) {
    reason.clear();
    return FImpl->RestoreSelection(contents, reason);
}
std::string TWaylandConnection::FocusedApplicationId() {
    return FImpl->FocusedApplicationId();
}
bool TWaylandConnection::TellsFocusedApplication() const {
    return FImpl->ToplevelManager != nullptr || FImpl->PlasmaWindowManager != nullptr;
}
void TWaylandConnection::ArmFetchWatch() {
    // Requests that are already here (a clipboard manager copying the new owner) are served first,
    // and do not count.
    FImpl->DispatchFor(0);
    FImpl->Armed = true;
    FImpl->Fetched = false;
    FImpl->EndSeen = false;
}
bool TWaylandConnection::WaitForFetch(std::chrono::milliseconds limit) {
    return FImpl->WaitForFetch(limit);
}
bool TWaylandConnection::OwnsSelection() const {
    return FImpl->Source != nullptr;
}
bool TWaylandConnection::KeysReady() const {
    return FImpl->KeysReady();
}
bool TWaylandConnection::SendKeysym(std::uint32_t keysym, bool down) {
    return FImpl->SendKeysym(keysym, down);
}
bool TWaylandConnection::TypeKeysyms(const std::vector<std::uint32_t>& keysyms,
                                     std::optional<std::size_t>& refused) {
    return FImpl->TypeKeysyms(keysyms, refused);
}
int TWaylandConnection::Fetches() const {
    return FImpl->FetchCount;
}

} // namespace qv
