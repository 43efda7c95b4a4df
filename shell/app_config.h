#pragma once
// The desktop program's build-time configuration, in one place: identity, windows, the
// page's scheme and policy, deep links and the updater.

#include "core/base/user_texts.h"

namespace tessary::config {

inline constexpr const char* kProductName = "Tessary";
// The version is the build's (TESSARY_VERSION, see main.cpp).
// Reverse-domain identifier: names the desktop entry, the icons, the metainfo file and
// the single-instance socket.
inline constexpr const char* kAppId = "app.tessary.Tessary";

// The instance part of the windows' WM_CLASS, whatever the program file is called (a
// release's download, a test build): desktops match it with the desktop entry's
// StartupWMClass to put the windows under the program's icon.
inline constexpr const char* kWindowClassName = "tessary";

// The page is served from the program's own resources on this secure scheme, so its
// origin (tessary://app) is what the policy's 'self' matches.
inline constexpr const char* kPageScheme = "tessary";
inline constexpr const char* kPageHost = "app";
inline constexpr const char* kPageResourcePrefix = ":/page";

struct WindowConfig {
  const char* label;
  const char* address;  // relative to tessary://app/
  ShellText title;
  int width, height;
  int min_width, min_height;
};

// Created at start-up.
inline constexpr WindowConfig kMainWindow{
    "main", "index.html", ShellText::MainWindowTitle, 980, 720, 640, 480};
// Created on first demand from the tray, then only hidden and shown.
inline constexpr WindowConfig kQuickWindow{
    "quick", "index.html?quick=1", ShellText::QuickWindowTitle, 460, 560, 360, 360};

// The policy the page declares as the first element of its <head> (Qt 6.4 cannot send it
// as a header). The page reaches the core only through QWebChannel's in-process
// transport, so nothing outside the program's own origin is ever needed.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'self'; form-action 'none'";

// The name under which the global key's state is published on the page's QWebChannel,
// beside the vault command and the updater (ProgramCore).
inline constexpr const char* kHotkeyObjectName = "hotkey";
// ... and the shell's voice to a screen reader (Announcer).
inline constexpr const char* kAnnouncerObjectName = "announcer";

// Sign-in callbacks arrive as mirabo://auth?...
inline constexpr const char* kDeepLinkScheme = "mirabo";

// The tray icon.
inline constexpr const char* kTrayId = "vault-tray";

// Start-up failures, on standard error.
inline constexpr const char* kBuildFailureText =
    "Tessary启动失败；可在应用数据目录的 backups 中找到文本备份";
inline constexpr const char* kSetupFailureText = "Tessary启动设置失败";

}  // namespace tessary::config
