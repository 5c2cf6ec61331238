// The constant text table in three languages and the process-wide current language.
// Texts are UTF-8. A text may hold %s and %d placeholders; FormatText fills them in order.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace qv {

enum TAppLanguage : unsigned char { alTraditionalChinese, alEnglish, alJapanese };

// Keys in the order of the table; the numbers mean nothing outside the process.
// The last two keys exist for the X11 backend only.
enum TLocalizedText : unsigned short {
    ltNone,
    ltSubtitle,
    ltStartAtLogin,
    ltLanguage,
    ltQRCodeInstruction,
    ltShowLogCount,
    ltCollapseLog,
    ltStatusRunning,
    ltStatusStopped,
    ltStatusStartFailed,
    ltStatusNoPort,
    ltActionPasteOnly,
    ltActionPasteEnter,
    ltActionPasteTab,
    ltLogIPDetectionFailed,
    ltLogIPUpdated,
    ltLogServerStarted,
    ltLogPortChanged,
    ltLogServerStartFailed,
    ltLogNoPortDetail,
    ltLogNoPort,
    ltLogClipboardFailed,
    ltLogPasteFailed,
    ltLogActionExecuted,
    ltLogAppStarted,
    ltLogAutoStartEnabled,
    ltLogAutoStartDisabled,
    ltLogAutoStartUpdateFailed,
    ltLogLanguageChanged,
    ltLogLanguageSaveFailed,
    ltLogLanguageLoadFailed,
    ltHintMac,
    ltErrorClipboardUnavailable,
    ltErrorMacKeyboardEvent,
    ltTrayShow,
    ltTrayExit,
    ltLanguageTraditionalChinese,
    ltLanguageEnglish,
    ltLanguageJapanese,
    ltCheckForUpdates,
    ltLogUpdateChecking,
    ltUpdateCurrent,
    ltUpdateAvailable,
    ltUpdateCheckFailed,
    ltUpdateNotConfigured,
    ltUpdateOpenFailed,
    ltPairDevice,
    ltForgetDevices,
    ltPairStatusNone,
    ltPairStatusCount,
    ltPairStatusActive,
    ltPairConfirmForget,
    ltPairDevicesCleared,
    ltPairSucceeded,
    ltPairFailed,
    ltLogUnauthorized,
    ltLogDiscoveryStarted,
    ltLogDiscoveryFailed,
    ltLogSecureReceived,
    ltHintX11,
    ltErrorX11KeyboardEvent,
    // Texts of the platform layer and the window beyond the original table.
    ltNoteWaylandSession,
    ltErrorX11ClipboardOwner,
    // The paste went out, the focused application never fetched the text: no Return or Tab followed.
    ltErrorTargetDidNotFetch,
    ltLogNoSystemTray,
    // A scan whose control characters were dropped before the paste; a peer's refusals summarised.
    ltLogSecureReceivedFiltered,
    ltLogRefusalsSummarized,
    // Pasting on Wayland: the start-up hint and errors of its routes, and the line naming the route.
    ltHintWayland,
    ltHintWaylandNoRoute,
    ltErrorWaylandConnection,
    ltErrorWaylandClipboard,
    ltErrorWaylandKeyboardEvent,
    ltRouteX11,
    ltRouteWaylandWlroots,
    ltRouteWaylandKde,
    ltRouteWaylandPortal,
    ltRouteWaylandNone,
    // The scan history, its settings and their windows.
    ltLogRepeatIgnored,
    ltLogSettingInvalid,
    ltLogSettingsLoadFailed,
    ltLogSettingsSaved,
    ltLogSettingsSaveFailed,
    ltLogHistoryFileFailed,
    ltLogHistoryPastedAgain,
    ltLogHistoryExported,
    ltLogHistoryExportFailed,
    ltTrayHistory,
    ltTraySettings,
    ltHistoryTitle,
    ltHistoryColumnTime,
    ltHistoryColumnPhone,
    ltHistoryColumnText,
    ltHistoryColumnAction,
    ltHistoryColumnOutcome,
    ltHistoryColumnApplication,
    ltHistoryCopy,
    ltHistoryPasteAgain,
    ltHistoryDelete,
    ltHistoryClear,
    ltHistoryExport,
    ltHistoryConfirmClear,
    ltHistoryOff,
    ltOutcomePasted,
    ltOutcomeTyped,
    ltOutcomeNotTaken,
    ltOutcomeFailed,
    ltOutcomeRepeatIgnored,
    ltSettingsTitle,
    ltSettingsKeep,
    ltSettingsKeepMemory,
    ltSettingsKeepFile,
    ltSettingsKeepOff,
    ltSettingsIgnoreRepeat,
    ltSettingsIgnoreRepeatNote,
    ltSettingsSave,
    ltSettingsClose,
    ltSettingsFileRefused,
    ltDistrustNotRegular,
    ltDistrustForeignOwner,
    ltDistrustWritableByOthers,
    ltDistrustTooLarge,
    ltDistrustForeignLink,
    ltLogRefusalsSummarizedOverall,
    // The RemoteDesktop portal's permission, by state, and XWayland's clipboard.
    ltPortalNotAsked,
    ltPortalAsking,
    ltPortalRefused,
    ltPortalClosed,
    ltPortalUnavailable,
    ltErrorXWaylandUnreachable,
    // Paste keys, typing and the user's clipboard.
    ltErrorPasteKeysUnavailable,
    ltErrorTypingUnavailable,
    ltErrorClipboardRestoreUnavailable,
    // Why a text cannot be typed on Wayland (the reason in ltErrorTypingUnavailable).
    ltTypingCharacterNotOnLayout,
    ltTypingTextNotUtf8,
    // macOS: the pasteboard's refusals.
    ltErrorMacPasteboardRefused,
    ltErrorMacPasteboardRestoreRefused,
    // The delivery of a scan by the settings (its log lines) and the settings window's delivery part.
    ltLogScanTarget,
    ltApplicationUnknown,
    ltKeysTyped,
    ltLogTypingFailed,
    ltLogClipboardReadFailed,
    ltLogClipboardChanged,
    ltLogClipboardRestoreFailed,
    ltSettingsPasteKeys,
    ltSettingsPasteKeysAuto,
    ltSettingsPasteKeysType,
    ltSettingsTypeNote,
    ltSettingsRestoreClipboard,
    ltSettingsHideFromManagers,
    ltSettingsRules,
    ltSettingsRuleApplication,
    ltSettingsRuleKeys,
    ltSettingsRuleAdd,
    ltSettingsRuleRemove,
    ltSettingsRuleIdPlaceholder,
    // The X11 clipboard's earlier contents.
    ltErrorClipboardReadTimedOut,
    // The Wayland data-control clipboard's primary selection, reading and putting back.
    ltErrorWaylandNoPrimarySelection,
    ltErrorWaylandClipboardRead,
    ltErrorWaylandClipboardRestore,
    // Typing on X11.
    ltX11TypingNoSpareKeycode,
};

inline constexpr int kLocalizedTextCount = static_cast<int>(ltX11TypingNoSpareKeycode) + 1;

// The key's text in the current language; empty for ltNone. Reads the current language at every call.
std::string LocalizedText(TLocalizedText key);
// The key's text in the given language (for tests and for texts shown in a fixed language).
std::string LocalizedTextIn(TLocalizedText key, TAppLanguage language);

// The current language is written on the main thread and read on any thread without a lock.
TAppLanguage CurrentLanguage();
void SetCurrentLanguage(TAppLanguage language);

// "en", "ja", or "zh-TW" (also for a value outside the enumeration).
std::string LanguageCode(TAppLanguage language);

// Fills each %s or %d of the pattern, in order, with the next argument as it stands; "%%" is a
// percent sign. Missing arguments leave the placeholder empty; extra arguments are ignored. The
// arguments are never read as patterns, so outside text (a device name, an error) is always safe.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args);

} // namespace qv
