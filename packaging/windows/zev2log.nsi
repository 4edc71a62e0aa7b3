; The Windows installer of ZEV2 LOG (NSIS 3): zev2log.exe, zevlog.exe and the README,
; a Start-menu entry, the .zev file type opening in zev2log.exe, and an uninstaller
; that takes all of it away again. scripts/windows-package.sh builds it with
;   makensis -DVERSION=... -DBIN_DIR=... -DREADME=... -DICON=... -DNOTICES=... -DOUTFILE=...
; No licence has been chosen for the project yet: the installer shows none. NOTICES is
; a folder with the licence notices of the libraries linked into the programs
; (libxlsxwriter and what it bundles, zlib), installed as notices\*.txt.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define APP_NAME "ZEV2 LOG"
!define FILE_CLASS "ZEV2LOG.Log"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZEV2LOG"

Name "${APP_NAME}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\${APP_NAME}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP_NAME}"
VIAddVersionKey "FileDescription" "${APP_NAME} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
  SetRegView 64
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${BIN_DIR}\zev2log.exe"
  File "${BIN_DIR}\zevlog.exe"
  File "/oname=README.md" "${README}"
  SetOutPath "$INSTDIR\notices"
  File "${NOTICES}\libxlsxwriter.txt"
  File "${NOTICES}\zlib.txt"
  ; Earlier versions linked OpenSSL's libcrypto and shipped its notice: an update over
  ; one of them takes away a notice of a library the programs no longer hold (and that
  ; the uninstaller would otherwise leave behind, with the folder around it).
  Delete "$INSTDIR\notices\openssl.txt"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${APP_NAME}"
  CreateShortcut "$SMPROGRAMS\${APP_NAME}\${APP_NAME}.lnk" "$INSTDIR\zev2log.exe"

  ; The .zev file type: a double click and "Open with" start zev2log.exe with the file.
  WriteRegStr HKLM "Software\Classes\.zev" "" "${FILE_CLASS}"
  WriteRegStr HKLM "Software\Classes\${FILE_CLASS}" "" "ZEV event log"
  WriteRegStr HKLM "Software\Classes\${FILE_CLASS}\DefaultIcon" "" "$INSTDIR\zev2log.exe,0"
  WriteRegStr HKLM "Software\Classes\${FILE_CLASS}\shell\open\command" "" '"$INSTDIR\zev2log.exe" "%1"'

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zev2log.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; Explorer shows the new file type's icon without a new logon.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  Delete "$INSTDIR\zev2log.exe"
  Delete "$INSTDIR\zevlog.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\notices\libxlsxwriter.txt"
  Delete "$INSTDIR\notices\zlib.txt"
  RMDir "$INSTDIR\notices"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${APP_NAME}\${APP_NAME}.lnk"
  RMDir "$SMPROGRAMS\${APP_NAME}"

  ; The file type only while it is still ours.
  ReadRegStr $0 HKLM "Software\Classes\.zev" ""
  StrCmp $0 "${FILE_CLASS}" 0 +2
    DeleteRegKey HKLM "Software\Classes\.zev"
  DeleteRegKey HKLM "Software\Classes\${FILE_CLASS}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
