; Per-user setup program of krna5rwsync for Windows (NSIS 3, Unicode, 64-bit).
; Made by scripts/windows/package.sh:
;   makensis -DVERSION=5.0.169 -DDESCRIBED=5.0.169-gce091ac -DDIST=<packed folder>
;            -DICON=krna5rwsync.ico -DOUT=<setup.exe> krna5rwsync.nsi
; Installs into the user's own %LOCALAPPDATA%\Programs\krna5rwsync without asking for
; administrator rights, with a Start-menu entry, the agent started at each logon (the
; user's Run key, as "krna5rwsync.exe --install-autostart" writes it) and an entry in
; "Apps & features". Silent: setup.exe /S; uninstall.exe /S. A newer setup installs over
; an older one: the program files are replaced, the settings (registry) and data kept.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!ifndef VERSION
  !error "VERSION is not given"
!endif
!ifndef DESCRIBED
  !define DESCRIBED "${VERSION}"
!endif
!define PRODUCT "krna5rwsync"
!define PUBLISHER "Vellacor"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\krna5rwsync"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define AGENT_KEY "Software\Vellacor\Drapewise\5.0"

Name "Drapewise sync agent ${VERSION}"
OutFile "${OUT}"
InstallDir "$LOCALAPPDATA\Programs\krna5rwsync"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
Icon "${ICON}"
UninstallIcon "${ICON}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Drapewise sync agent"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "Setup of the Drapewise roaming workstation sync agent"
VIAddVersionKey "FileVersion" "${VERSION}.0"
VIAddVersionKey "ProductVersion" "${DESCRIBED}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; A running agent holds its program file: it is asked to stop (the agent's own stop
; request, "StopSync", which it clears again when it next starts) and given up to 30
; seconds to end before the files are replaced.
!macro StopAgentFunction prefix
Function ${prefix}StopAgent
  IfFileExists "$INSTDIR\krna5rwsync.exe" 0 stopped
  ClearErrors
  FileOpen $0 "$INSTDIR\krna5rwsync.exe" a
  IfErrors 0 free
  WriteRegDWORD HKCU "${AGENT_KEY}" "StopSync" 1
  StrCpy $1 0
  wait:
    Sleep 500
    IntOp $1 $1 + 1
    ClearErrors
    FileOpen $0 "$INSTDIR\krna5rwsync.exe" a
    IfErrors 0 free
    IntCmp $1 60 stopped wait stopped
  free:
    FileClose $0
  stopped:
FunctionEnd
!macroend
!insertmacro StopAgentFunction ""
!insertmacro StopAgentFunction "un."

Section "krna5rwsync" SecMain
  SectionIn RO
  Call StopAgent
  SetOutPath "$INSTDIR"
  ; What an older version left that this one no longer has goes first.
  RMDir /r "$INSTDIR\plugins"
  Delete "$INSTDIR\*.dll"
  File /r "${DIST}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\Drapewise"
  CreateShortcut "$SMPROGRAMS\Drapewise\Drapewise sync agent.lnk" "$INSTDIR\krna5rwsync.exe" "" "$INSTDIR\krna5rwsync.exe" 0
  WriteRegStr HKCU "${RUN_KEY}" "krna5rwsync" '"$INSTDIR\krna5rwsync.exe"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Drapewise sync agent"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\krna5rwsync.exe",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes the program, its Start-menu entry, its start at logon and its "Apps &
; features" entry. The settings and the companies' data are the user's and stay.
Section "Uninstall"
  Call un.StopAgent
  DeleteRegValue HKCU "${RUN_KEY}" "krna5rwsync"
  Delete "$SMPROGRAMS\Drapewise\Drapewise sync agent.lnk"
  RMDir "$SMPROGRAMS\Drapewise"
  RMDir /r "$INSTDIR\plugins"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\*.exe"
  Delete "$INSTDIR\qt.conf"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\krna5rwsync-headless-task.xml"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
