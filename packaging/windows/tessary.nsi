; Tessary for Windows: a per-user install (no administrator) into
; %LOCALAPPDATA%\Programs\Tessary with a Start-menu entry and the mirabo:// link handler.
; The uninstaller removes the program, never the user's data in %LOCALAPPDATA%\Tessary.
;   makensis -DVERSION=0.2.0 -DBUILD=<build tree> -DOUT=<installer.exe> tessary.nsi
Unicode true
; 64-bit, like the programs it carries (and Wine without its 32-bit half can run it).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifndef VERSION
  !define VERSION "0.0.0"
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessary"

Name "Tessary"
OutFile "${OUT}"
InstallDir "$LOCALAPPDATA\Programs\Tessary"
ShowInstDetails nevershow

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Tessary"
  SetOutPath "$INSTDIR"
  File "${BUILD}\tools\tessary-vault\tessary-vault.exe"
  File "${BUILD}\server\tessary-server.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\Tessary"
  CreateShortcut "$SMPROGRAMS\Tessary\Tessary (command line).lnk" "$SYSDIR\cmd.exe" '/K "$INSTDIR\tessary-vault.exe" --help'

  ; The program takes a sign-in link as its one argument.
  WriteRegStr HKCU "Software\Classes\mirabo" "" "URL:Tessary"
  WriteRegStr HKCU "Software\Classes\mirabo" "URL Protocol" ""
  WriteRegStr HKCU "Software\Classes\mirabo\DefaultIcon" "" '"$INSTDIR\tessary-vault.exe",0'
  WriteRegStr HKCU "Software\Classes\mirabo\shell\open\command" "" '"$INSTDIR\tessary-vault.exe" --deep-link "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tessary"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tessary"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\tessary-vault.exe"
  Delete "$INSTDIR\tessary-server.exe"
  ; What an update set aside while the program ran.
  Delete "$INSTDIR\.tessary-vault.exe.*.old"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Tessary\Tessary (command line).lnk"
  RMDir "$SMPROGRAMS\Tessary"
  ReadRegStr $0 HKCU "Software\Classes\mirabo\shell\open\command" ""
  StrCmp $0 '"$INSTDIR\tessary-vault.exe" --deep-link "%1"' 0 +2
    DeleteRegKey HKCU "Software\Classes\mirabo"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
