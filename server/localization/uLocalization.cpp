#include "uLocalization.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace qv {
namespace {

// One row per key: the key (to check the order at compile time), then the texts in the order of
// TAppLanguage: Traditional Chinese, English, Japanese. The texts are copied character for
// character, full-width punctuation included.
struct TTextRow {
    TLocalizedText Key;
    const char8_t* Texts[3];
};

// The table keeps one row per key with each language on a line of its own, as translators read it.
// clang-format off
constexpr TTextRow kTextTable[] = {
    {ltNone, u8"", u8"", u8""},
    {ltSubtitle, u8"掃描後自動將資料貼到目標程式的輸入焦點",
     u8"Scanned data is pasted automatically into the active input field",
     u8"スキャンしたデータを対象アプリの入力欄へ自動で貼り付けます"},
    {ltStartAtLogin, u8"登入系統時自動啟動",
     u8"Start automatically at login",
     u8"ログイン時に自動起動"},
    {ltLanguage, u8"語言",
     u8"Language",
     u8"言語"},
    {ltQRCodeInstruction, u8"按下「新增裝置」後，用 Android App 掃描安全配對 QR Code",
     u8"Select Add Device, then scan the secure pairing QR code with the Android app",
     u8"「デバイスを追加」を押し、Androidアプリで安全なペアリングQRコードをスキャン"},
    {ltShowLogCount, u8"顯示訊息紀錄（%d）",
     u8"Show message log (%d)",
     u8"メッセージログを表示（%d）"},
    {ltCollapseLog, u8"收合訊息紀錄",
     u8"Collapse message log",
     u8"メッセージログを閉じる"},
    {ltStatusRunning, u8"伺服器運作中",
     u8"Server started automatically and is listening",
     u8"サーバーは自動起動し、待ち受け中です"},
    {ltStatusStopped, u8"伺服器已停止",
     u8"Stopped",
     u8"停止中"},
    {ltStatusStartFailed, u8"伺服器自動啟動失敗",
     u8"Server failed to start automatically",
     u8"サーバーの自動起動に失敗しました"},
    {ltStatusNoPort, u8"找不到可用的通訊埠",
     u8"No available port found",
     u8"利用可能なポートが見つかりません"},
    {ltActionPasteOnly, u8"只貼上",
     u8"Paste only",
     u8"貼り付けのみ"},
    {ltActionPasteEnter, u8"貼上 + Enter",
     u8"Paste + Enter",
     u8"貼り付け + Enter"},
    {ltActionPasteTab, u8"貼上 + Tab",
     u8"Paste + Tab",
     u8"貼り付け + Tab"},
    {ltLogIPDetectionFailed, u8"取得本機 IP 失敗：%s",
     u8"Failed to get the local IP: %s",
     u8"ローカル IP の取得に失敗しました：%s"},
    {ltLogIPUpdated, u8"連線 IP 已自動更新為 %s。",
     u8"Connection IP automatically updated to %s.",
     u8"接続 IP を %s に自動更新しました。"},
    {ltLogServerStarted, u8"伺服器已自動啟動，監聽通訊埠 %d。",
     u8"Server started automatically and is listening on port %d.",
     u8"サーバーは自動起動し、ポート %d で待ち受けています。"},
    {ltLogPortChanged, u8"通訊埠 %d 已被佔用，已自動改用 %d。",
     u8"Port %d was in use; automatically switched to %d.",
     u8"ポート %d は使用中のため、%d に自動変更しました。"},
    {ltLogServerStartFailed, u8"伺服器自動啟動失敗：%s",
     u8"Server failed to start automatically: %s",
     u8"サーバーの自動起動に失敗しました：%s"},
    {ltLogNoPortDetail, u8"找不到可用的通訊埠：%s",
     u8"No available port found: %s",
     u8"利用可能なポートが見つかりません：%s"},
    {ltLogNoPort, u8"找不到可用的通訊埠。",
     u8"No available port found.",
     u8"利用可能なポートが見つかりません。"},
    {ltLogClipboardFailed, u8"剪貼簿失敗：%s",
     u8"Clipboard error: %s",
     u8"クリップボードエラー：%s"},
    {ltLogPasteFailed, u8"貼上指令失敗：%s",
     u8"Paste command failed: %s",
     u8"貼り付けコマンドに失敗しました：%s"},
    {ltLogActionExecuted, u8"已執行 %s。",
     u8"Executed %s.",
     u8"%s を実行しました。"},
    {ltLogAppStarted, u8"Lumeno Quorvane Server 已啟動。",
     u8"Quorvane Server started.",
     u8"Quorvane Server を起動しました。"},
    {ltLogAutoStartEnabled, u8"已設定登入系統時自動啟動。",
     u8"Start at login enabled.",
     u8"ログイン時の自動起動を有効にしました。"},
    {ltLogAutoStartDisabled, u8"已取消登入系統時自動啟動。",
     u8"Start at login disabled.",
     u8"ログイン時の自動起動を無効にしました。"},
    {ltLogAutoStartUpdateFailed, u8"更新開機啟動設定失敗：%s",
     u8"Failed to update the start-at-login setting: %s",
     u8"ログイン時の自動起動設定の更新に失敗しました：%s"},
    {ltLogLanguageChanged, u8"語言已切換為 %s。",
     u8"Language changed to %s.",
     u8"言語を %s に変更しました。"},
    {ltLogLanguageSaveFailed, u8"儲存語言設定失敗：%s",
     u8"Failed to save the language setting: %s",
     u8"言語設定の保存に失敗しました：%s"},
    {ltLogLanguageLoadFailed, u8"讀取語言設定失敗：%s",
     u8"Failed to load the language setting: %s",
     u8"言語設定の読み込みに失敗しました：%s"},
    {ltHintMac, u8"請先在 macOS「系統設定 > 隱私與安全性 > 輔助使用」允許本程式，並把輸入焦點放在目標程式。",
     u8"Allow this app in macOS System Settings > Privacy & Security > Accessibility, then focus the target input.",
     u8"macOSの「システム設定 > プライバシーとセキュリティ > アクセシビリティ」で本アプリを許可し、対象アプリの入力欄にフォーカスしてください。"},
    {ltErrorClipboardUnavailable, u8"目前平台沒有提供文字剪貼簿服務。",
     u8"This platform does not provide a text clipboard service.",
     u8"このプラットフォームではテキスト用クリップボードサービスを利用できません。"},
    {ltErrorMacKeyboardEvent, u8"無法建立 macOS 鍵盤事件。",
     u8"Unable to create a macOS keyboard event.",
     u8"macOS のキーボードイベントを作成できません。"},
    {ltTrayShow, u8"開啟主視窗",
     u8"Open Main Window",
     u8"メインウィンドウを開く"},
    {ltTrayExit, u8"結束程式",
     u8"Exit",
     u8"アプリを終了"},
    {ltLanguageTraditionalChinese, u8"繁體中文",
     u8"繁體中文",
     u8"繁體中文"},
    {ltLanguageEnglish, u8"English",
     u8"English",
     u8"English"},
    {ltLanguageJapanese, u8"日本語",
     u8"日本語",
     u8"日本語"},
    {ltCheckForUpdates, u8"檢查更新",
     u8"Check for Updates",
     u8"更新を確認"},
    {ltLogUpdateChecking, u8"正在檢查更新……",
     u8"Checking for updates...",
     u8"更新を確認しています…"},
    {ltUpdateCurrent, u8"目前已是最新版本（%s）。",
     u8"You are using the latest version (%s).",
     u8"最新バージョン（%s）を使用中です。"},
    {ltUpdateAvailable, u8"發現新版本 %s（目前版本 %s），將開啟下載頁。",
     u8"Version %s is available (current version: %s). The download page will open.",
     u8"新しいバージョン %s（現在 %s）があります。ダウンロードページを開きます。"},
    {ltUpdateCheckFailed, u8"檢查更新失敗：%s",
     u8"Update check failed: %s",
     u8"更新の確認に失敗しました：%s"},
    {ltUpdateNotConfigured, u8"尚未設定更新資訊網址。",
     u8"The update manifest URL is not configured.",
     u8"更新マニフェスト URL が設定されていません。"},
    {ltUpdateOpenFailed, u8"無法開啟下載頁：%s",
     u8"Unable to open the download page: %s",
     u8"ダウンロードページを開けません：%s"},
    {ltPairDevice, u8"新增裝置",
     u8"Add Device",
     u8"デバイスを追加"},
    {ltForgetDevices, u8"撤銷所有裝置",
     u8"Revoke All Devices",
     u8"すべてのデバイスを取り消す"},
    {ltPairStatusNone, u8"尚未配對任何裝置",
     u8"No devices are paired",
     u8"ペアリング済みのデバイスはありません"},
    {ltPairStatusCount, u8"已配對 %d 台裝置",
     u8"%d device(s) paired",
     u8"%d 台のデバイスがペアリング済み"},
    {ltPairStatusActive, u8"等待配對，QR Code 還有 %d 秒失效",
     u8"Waiting for pairing; QR code expires in %d seconds",
     u8"ペアリング待機中：QRコードは %d 秒後に期限切れ"},
    {ltPairConfirmForget, u8"要撤銷所有已配對裝置嗎？手機將必須重新配對。",
     u8"Revoke all paired devices? Each phone will need to pair again.",
     u8"ペアリング済みのデバイスをすべて取り消しますか？各携帯電話で再ペアリングが必要です。"},
    {ltPairDevicesCleared, u8"已撤銷所有已配對裝置。",
     u8"All paired devices were revoked.",
     u8"ペアリング済みのデバイスをすべて取り消しました。"},
    {ltPairSucceeded, u8"已完成安全配對：%s",
     u8"Secure pairing completed: %s",
     u8"安全なペアリングが完了しました：%s"},
    {ltPairFailed, u8"配對失敗：%s",
     u8"Pairing failed: %s",
     u8"ペアリングに失敗しました：%s"},
    {ltLogUnauthorized, u8"已拒絕未授權的連線 [%s]：%s",
     u8"Rejected unauthorized connection [%s]: %s",
     u8"認証されていない接続 [%s] を拒否しました：%s"},
    {ltLogDiscoveryStarted, u8"UDP 自動發現已啟動，通訊埠 %d。",
     u8"UDP auto-discovery started on port %d.",
     u8"UDP自動検出をポート %d で開始しました。"},
    {ltLogDiscoveryFailed, u8"UDP 自動發現啟動失敗：%s",
     u8"UDP auto-discovery failed to start: %s",
     u8"UDP自動検出の開始に失敗しました：%s"},
    {ltLogSecureReceived, u8"已驗證裝置 %s [%s]，收到 %s。",
     u8"Authenticated device %s [%s], received %s.",
     u8"認証済みデバイス %s [%s] から %s を受信しました。"},
    {ltHintX11, u8"請在支援 XTEST 擴充功能的 X11 工作階段中執行本程式，並把輸入焦點放在目標程式。",
     u8"Run this app in an X11 session with the XTEST extension, then focus the target input.",
     u8"XTEST 拡張のある X11 セッションで本アプリを実行し、対象アプリの入力欄にフォーカスしてください。"},
    {ltErrorX11KeyboardEvent, u8"無法送出 X11 鍵盤事件。",
     u8"Unable to send an X11 keyboard event.",
     u8"X11 のキーボードイベントを送信できません。"},
    {ltNoteWaylandSession, u8"（Wayland 工作階段：合成的按鍵只會送到 X11（XWayland）視窗。）",
     u8"(Wayland session: synthesised keys reach X11 (XWayland) windows only.)",
     u8"（Wayland セッション：合成したキー入力は X11（XWayland）のウィンドウにのみ届きます。）"},
    {ltErrorX11ClipboardOwner, u8"無法取得 X11 剪貼簿的擁有權。",
     u8"Unable to become the owner of the X11 clipboard.",
     u8"X11 のクリップボードの所有権を取得できません。"},
    {ltErrorTargetDidNotFetch,
     u8"焦點所在的程式未在 %s 毫秒內取走貼上的文字，因此未送出 Return 或 Tab。文字仍在剪貼簿上，可手動貼上。",
     u8"The focused application did not take the pasted text within %s ms, so no Return or Tab was sent. The text is still on the clipboard to paste by hand.",
     u8"フォーカスのあるアプリが %s ミリ秒以内に貼り付けたテキストを取得しなかったため、Return や Tab は送信していません。テキストはクリップボードに残っているので手動で貼り付けられます。"},
    {ltLogNoSystemTray, u8"沒有可用的系統匣：關閉視窗會將它最小化，而不是隱藏。",
     u8"No system tray is available: closing the window minimises it instead of hiding it.",
     u8"システムトレイがありません。ウィンドウを閉じると、隠す代わりに最小化します。"},
    {ltLogSecureReceivedFiltered, u8"已驗證裝置 %s [%s]，收到 %s；已移除 %d 個控制字元。",
     u8"Authenticated device %s [%s], received %s; %d control characters were removed.",
     u8"認証済みデバイス %s [%s] から %s を受信しました。制御文字 %d 個を取り除きました。"},
    {ltLogRefusalsSummarized, u8"過去 10 秒內又拒絕了 %d 個來自 [%s] 的未授權連線。",
     u8"Rejected %d more unauthorized connections from [%s] in the last 10 seconds.",
     u8"過去 10 秒間にさらに %d 件の未認証の接続を [%s] から拒否しました。"},
    {ltHintWayland, u8"請把輸入焦點放在目標程式的輸入欄：掃描的文字會貼到具有焦點的程式。",
     u8"Focus the target input: scans are pasted into the focused application.",
     u8"対象アプリの入力欄にフォーカスしてください。スキャンしたテキストはフォーカスのあるアプリに貼り付けられます。"},
    {ltHintWaylandNoRoute, u8"在此 Wayland 桌面上，貼上只能送到 X11（XWayland）視窗。KDE Plasma 上請從安裝套件安裝本程式，讓 KWin 提供模擬輸入；sway、Hyprland、labwc 與 river 則不需任何設定。",
     u8"On this Wayland desktop pastes reach X11 (XWayland) windows only. On KDE Plasma, install this app from its package so that KWin offers it fake input; on sway, Hyprland, labwc and river nothing needs to be done.",
     u8"この Wayland デスクトップでは、貼り付けは X11（XWayland）のウィンドウにのみ届きます。KDE Plasma ではパッケージから本アプリをインストールすると KWin が疑似入力を提供します。sway、Hyprland、labwc、river では設定は不要です。"},
    {ltErrorWaylandConnection, u8"用於貼上的 Wayland 連線失敗（%s）；下一次掃描時會重新連線。",
     u8"The Wayland connection used for pasting failed (%s); it is opened again for the next scan.",
     u8"貼り付けに使う Wayland 接続が失敗しました（%s）。次のスキャンで接続し直します。"},
    {ltErrorWaylandClipboard, u8"無法將文字放到 Wayland 剪貼簿。",
     u8"Unable to put the text on the Wayland clipboard.",
     u8"Wayland のクリップボードにテキストを置けません。"},
    {ltErrorWaylandKeyboardEvent, u8"無法送出 Wayland 鍵盤事件。",
     u8"Unable to send a Wayland keyboard event.",
     u8"Wayland のキーボードイベントを送信できません。"},
    {ltRouteX11, u8"透過 X11 剪貼簿與 XTEST 按鍵在 X11 上貼上，這是此 X 伺服器提供的方式。",
     u8"Pasting on X11 through the X11 clipboard and XTEST keys, which this X server offers.",
     u8"この X サーバーが提供する X11 のクリップボードと XTEST のキー入力で、X11 上に貼り付けます。"},
    {ltRouteWaylandWlroots, u8"透過資料控制（data control）與虛擬鍵盤在 Wayland 上貼上，這是此合成器提供的方式。",
     u8"Pasting on Wayland through data control and a virtual keyboard, which this compositor offers.",
     u8"このコンポジターが提供するデータコントロールと仮想キーボードで、Wayland 上に貼り付けます。"},
    {ltRouteWaylandKde, u8"透過資料控制與 KWin 的模擬輸入（fake input）在 Wayland 上貼上；KWin 提供此介面，因為本程式已安裝的桌面項目宣告了它。",
     u8"Pasting on Wayland through data control and KWin's fake input, which KWin offers because this app's installed desktop entry asks for it.",
     u8"データコントロールと KWin の疑似入力で Wayland 上に貼り付けます。本アプリのインストール済みデスクトップエントリが宣言しているため、KWin が提供しています。"},
    {ltRouteWaylandPortal, u8"透過 RemoteDesktop 入口（portal）在 Wayland 上貼上，因為此合成器未提供資料控制搭配虛擬鍵盤或模擬輸入。",
     u8"Pasting on Wayland through the RemoteDesktop portal, since this compositor offers neither data control with a virtual keyboard nor fake input.",
     u8"このコンポジターはデータコントロールと仮想キーボードも疑似入力も提供しないため、RemoteDesktop ポータルで Wayland 上に貼り付けます。"},
    {ltRouteWaylandNone, u8"此 Wayland 合成器未提供資料控制搭配虛擬鍵盤或模擬輸入，桌面也沒有執行中的入口服務（xdg-desktop-portal）：貼上會經由 XWayland，只能送到 X11 視窗。",
     u8"This Wayland compositor offers neither data control with a virtual keyboard nor fake input, and the session has no desktop portal (xdg-desktop-portal): pastes go through XWayland and reach X11 windows only.",
     u8"この Wayland コンポジターはデータコントロールと仮想キーボードも疑似入力も提供せず、セッションにはデスクトップのポータル（xdg-desktop-portal）もありません。貼り付けは XWayland 経由となり、X11 のウィンドウにのみ届きます。"},
    {ltLogRepeatIgnored, u8"同一裝置 %s 在 %d 秒內再次送出相同內容，已略過（重複）。",
     u8"Repeat ignored: device %s sent the same text again within %d seconds.",
     u8"繰り返しを無視しました：デバイス %s が %d 秒以内に同じテキストを再送しました。"},
    {ltLogSettingInvalid, u8"設定 [%s] %s 的值「%s」無效，改用預設值 %s。",
     u8"The value of [%s] %s, \"%s\", is not valid; the default %s is used.",
     u8"設定 [%s] %s の値「%s」は無効です。既定値 %s を使います。"},
    {ltLogSettingsLoadFailed, u8"讀取設定失敗：%s",
     u8"Failed to load the settings: %s",
     u8"設定の読み込みに失敗しました：%s"},
    {ltLogSettingsSaved, u8"設定已儲存：掃描紀錄 %s，略過重複 %d 秒。",
     u8"Settings saved: history kept in %s, repeats ignored for %d seconds.",
     u8"設定を保存しました：履歴の保存先 %s、繰り返しの無視 %d 秒。"},
    {ltLogSettingsSaveFailed, u8"儲存設定失敗：%s",
     u8"Failed to save the settings: %s",
     u8"設定の保存に失敗しました：%s"},
    {ltLogHistoryFileFailed, u8"寫入掃描紀錄檔失敗：%s",
     u8"Failed to write the history file: %s",
     u8"履歴ファイルへの書き込みに失敗しました：%s"},
    {ltLogHistoryPastedAgain, u8"已從掃描紀錄再次貼上（%s）。",
     u8"Pasted again from the history (%s).",
     u8"履歴から再度貼り付けました（%s）。"},
    {ltLogHistoryExported, u8"已匯出 %d 筆掃描紀錄到 %s。",
     u8"Exported %d history entries to %s.",
     u8"履歴 %d 件を %s に書き出しました。"},
    {ltLogHistoryExportFailed, u8"匯出掃描紀錄失敗：%s",
     u8"Failed to export the history: %s",
     u8"履歴の書き出しに失敗しました：%s"},
    {ltTrayHistory, u8"掃描紀錄…",
     u8"Scan History...",
     u8"スキャン履歴…"},
    {ltTraySettings, u8"設定…",
     u8"Settings...",
     u8"設定…"},
    {ltHistoryTitle, u8"掃描紀錄",
     u8"Scan History",
     u8"スキャン履歴"},
    {ltHistoryColumnTime, u8"時間",
     u8"Time",
     u8"時刻"},
    {ltHistoryColumnPhone, u8"裝置",
     u8"Phone",
     u8"デバイス"},
    {ltHistoryColumnText, u8"內容",
     u8"Text",
     u8"テキスト"},
    {ltHistoryColumnAction, u8"動作",
     u8"Action",
     u8"動作"},
    {ltHistoryColumnOutcome, u8"結果",
     u8"Outcome",
     u8"結果"},
    {ltHistoryColumnApplication, u8"應用程式",
     u8"Application",
     u8"アプリ"},
    {ltHistoryCopy, u8"複製",
     u8"Copy",
     u8"コピー"},
    {ltHistoryPasteAgain, u8"再次貼上",
     u8"Paste Again",
     u8"再度貼り付け"},
    {ltHistoryDelete, u8"刪除",
     u8"Delete",
     u8"削除"},
    {ltHistoryClear, u8"全部清除",
     u8"Clear All",
     u8"すべて消去"},
    {ltHistoryExport, u8"匯出 CSV…",
     u8"Export CSV...",
     u8"CSV を書き出す…"},
    {ltHistoryConfirmClear, u8"要清除所有掃描紀錄嗎？",
     u8"Clear the whole scan history?",
     u8"スキャン履歴をすべて消去しますか？"},
    {ltHistoryOff, u8"掃描紀錄已在設定中關閉。",
     u8"The scan history is turned off in the settings.",
     u8"スキャン履歴は設定でオフになっています。"},
    {ltOutcomePasted, u8"已貼上",
     u8"pasted",
     u8"貼り付け済み"},
    {ltOutcomeTyped, u8"已輸入",
     u8"typed",
     u8"入力済み"},
    {ltOutcomeNotTaken, u8"未被取用",
     u8"not taken",
     u8"受け取られず"},
    {ltOutcomeFailed, u8"失敗",
     u8"failed",
     u8"失敗"},
    {ltOutcomeRepeatIgnored, u8"略過重複",
     u8"repeat ignored",
     u8"繰り返しを無視"},
    {ltSettingsTitle, u8"設定",
     u8"Settings",
     u8"設定"},
    {ltSettingsKeep, u8"掃描紀錄",
     u8"Scan history",
     u8"スキャン履歴"},
    {ltSettingsKeepMemory, u8"只保留在記憶體（最近 500 筆）",
     u8"In memory only (last 500)",
     u8"メモリのみ（最新 500 件）"},
    {ltSettingsKeepFile, u8"同時寫入家目錄中的檔案",
     u8"Also in a file in the home folder",
     u8"ホームフォルダーのファイルにも保存"},
    {ltSettingsKeepOff, u8"關閉",
     u8"Off",
     u8"オフ"},
    {ltSettingsIgnoreRepeat, u8"略過重複掃描（秒）",
     u8"Ignore repeats (seconds)",
     u8"繰り返しを無視（秒）"},
    {ltSettingsIgnoreRepeatNote, u8"同一裝置在這段時間內再次送出相同內容時不再貼上；0 表示關閉。",
     u8"The same text from the same phone within this time is not pasted again; 0 turns this off.",
     u8"同じデバイスからこの時間内に同じテキストが届いたら貼り付けません。0 でオフ。"},
    {ltSettingsSave, u8"儲存",
     u8"Save",
     u8"保存"},
    {ltSettingsClose, u8"關閉",
     u8"Close",
     u8"閉じる"},
    {ltSettingsFileRefused, u8"不使用設定檔「%s」：%s",
     u8"The settings file \"%s\" is not used: %s",
     u8"設定ファイル「%s」は使用しません：%s"},
    {ltDistrustNotRegular, u8"它不是一般檔案",
     u8"it is not a regular file",
     u8"通常のファイルではありません"},
    {ltDistrustForeignOwner, u8"它屬於其他使用者",
     u8"it belongs to another user",
     u8"別のユーザーのファイルです"},
    {ltDistrustWritableByOthers, u8"其他使用者可以寫入它",
     u8"other users may write to it",
     u8"他のユーザーが書き込めます"},
    {ltDistrustTooLarge, u8"它大於 16 MiB",
     u8"it is larger than 16 MiB",
     u8"16 MiB を超えています"},
    {ltDistrustForeignLink, u8"它是其他使用者建立的符號連結",
     u8"it is a symbolic link that another user made",
     u8"別のユーザーが作成したシンボリックリンクです"},
    {ltLogRefusalsSummarizedOverall, u8"過去 10 秒內又拒絕了 %d 個未授權連線（來自 %d 個位址）。",
     u8"Rejected %d more unauthorized connections from %d addresses in the last 10 seconds.",
     u8"過去 10 秒間にさらに %d 件の未認証の接続を拒否しました（%d 個のアドレスから）。"},
    {ltPortalNotAsked, u8"在這個桌面上貼上需要「遠端互動」的權限。請開啟 Quorvane Server 視窗，在桌面跳出的對話框中勾選「允許遠端互動」（Allow remote interaction），再按「分享」（Share）。",
     u8"Pasting on this desktop needs permission for remote interaction. Open the Quorvane Server window, then in the dialog the desktop shows tick \"Allow remote interaction\" and press Share.",
     u8"このデスクトップで貼り付けるには「リモート操作」の許可が必要です。Quorvane Server のウィンドウを開き、デスクトップが表示するダイアログで「リモート操作を許可」（Allow remote interaction）にチェックを入れて「共有」（Share）を押してください。"},
    {ltPortalAsking, u8"正在等待您回覆桌面的「遠端桌面」對話框：請勾選「允許遠端互動」（Allow remote interaction），再按「分享」（Share）。",
     u8"Waiting for your answer in the desktop's \"Remote desktop\" dialog: tick \"Allow remote interaction\", then press Share.",
     u8"デスクトップの「リモートデスクトップ」ダイアログの応答を待っています。「リモート操作を許可」（Allow remote interaction）にチェックを入れて「共有」（Share）を押してください。"},
    {ltPortalRefused, u8"遠端互動的權限被拒絕，因此無法貼上掃描結果。請再次開啟 Quorvane Server 視窗，重新回覆對話框。",
     u8"Permission for remote interaction was refused, so scans cannot be pasted. Open the Quorvane Server window again to answer the dialog once more.",
     u8"リモート操作の許可が拒否されたため、スキャン結果を貼り付けられません。Quorvane Server のウィンドウをもう一度開き、ダイアログに改めて応答してください。"},
    {ltPortalClosed, u8"桌面結束了遠端互動的工作階段。請開啟 Quorvane Server 視窗，重新授予權限。",
     u8"The desktop ended the remote interaction session. Open the Quorvane Server window to grant the permission again.",
     u8"デスクトップがリモート操作のセッションを終了しました。Quorvane Server のウィンドウを開いて、もう一度許可してください。"},
    {ltPortalUnavailable, u8"這個桌面沒有提供遠端桌面入口（RemoteDesktop portal），因此無法送出按鍵。請安裝 xdg-desktop-portal 與您桌面的入口（GNOME 為 xdg-desktop-portal-gnome）。",
     u8"This desktop offers no remote desktop portal (org.freedesktop.portal.RemoteDesktop), so no keys can be sent. Install xdg-desktop-portal and your desktop's portal (xdg-desktop-portal-gnome on GNOME).",
     u8"このデスクトップにはリモートデスクトップのポータル（RemoteDesktop portal）がないため、キーを送信できません。xdg-desktop-portal とお使いのデスクトップのポータル（GNOME では xdg-desktop-portal-gnome）をインストールしてください。"},
    {ltErrorXWaylandUnreachable, u8"無法連線到 XWayland（DISPLAY），因此無法提供剪貼簿。",
     u8"Unable to reach XWayland (DISPLAY) to offer the clipboard.",
     u8"XWayland（DISPLAY）に接続できないため、クリップボードを提供できません。"},
    {ltErrorPasteKeysUnavailable, u8"此貼上方式無法在目前的桌面上送出這些按鍵（%s）。",
     u8"These paste keys (%s) cannot be sent on this desktop.",
     u8"このデスクトップではこの貼り付けキー（%s）を送信できません。"},
    {ltErrorTypingUnavailable, u8"無法在目前的桌面上以按鍵輸入文字：%s",
     u8"The text cannot be typed as keys on this desktop: %s",
     u8"このデスクトップではテキストをキー入力できません：%s"},
    {ltErrorClipboardRestoreUnavailable, u8"無法在目前的桌面上讀取或還原剪貼簿原有的內容。",
     u8"The clipboard's earlier contents cannot be read or put back on this desktop.",
     u8"このデスクトップではクリップボードの元の内容を読み取り・復元できません。"},
    // x11type: typing on X11.
    {ltX11TypingNoSpareKeycode, u8"鍵盤配置中沒有空閒的按鍵代碼，無法輸入目前配置所沒有的字元。",
     u8"the keyboard mapping has no free key code for the characters that the current layout lacks.",
     u8"キーボード配列に空きのキーコードがないため、現在の配列にない文字を入力できません。"},
};
// clang-format on

static_assert(std::size(kTextTable) == kLocalizedTextCount, "every key has one row");

constexpr bool RowsFollowKeyOrder() {
    for (std::size_t i = 0; i < std::size(kTextTable); ++i)
        if (static_cast<std::size_t>(kTextTable[i].Key) != i)
            return false;
    return true;
}
static_assert(RowsFollowKeyOrder(), "rows are in the order of TLocalizedText");

// Connection threads read the language while the main thread may switch it: an atomic byte
// gives them either the old or the new language, never a torn value.
std::atomic<TAppLanguage> gCurrentLanguage{alTraditionalChinese};
static_assert(std::atomic<TAppLanguage>::is_always_lock_free);

std::size_t LanguageColumn(TAppLanguage language) {
    switch (language) {
    case alEnglish:
        return 1;
    case alJapanese:
        return 2;
    case alTraditionalChinese:
        break;
    }
    return 0;
}

} // namespace

std::string LocalizedTextIn(TLocalizedText key, TAppLanguage language) {
    const auto index = static_cast<std::size_t>(key);
    if (index >= std::size(kTextTable))
        return {};
    const char8_t* text = kTextTable[index].Texts[LanguageColumn(language)];
    return std::string(reinterpret_cast<const char*>(text));
}

std::string LocalizedText(TLocalizedText key) {
    return LocalizedTextIn(key, CurrentLanguage());
}

TAppLanguage CurrentLanguage() {
    return gCurrentLanguage.load(std::memory_order_relaxed);
}

void SetCurrentLanguage(TAppLanguage language) {
    gCurrentLanguage.store(language, std::memory_order_relaxed);
}

std::string LanguageCode(TAppLanguage language) {
    switch (language) {
    case alEnglish:
        return "en";
    case alJapanese:
        return "ja";
    case alTraditionalChinese:
        break;
    }
    return "zh-TW";
}

std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(pattern.size() + 32);
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size()) {
            const char conversion = pattern[i + 1];
            if (conversion == 's' || conversion == 'd') {
                if (next != args.end())
                    out.append(*next++);
                ++i;
                continue;
            }
            if (conversion == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

} // namespace qv
