; qor's installer for Windows: a per-user install that needs no administrator.
; The program goes to %LOCALAPPDATA%\Programs\qor (qor-desktop.exe with
; vovi.exe and the engine's loader beside it), with a Start-menu shortcut,
; the qor:// links for this user and an entry among the user's installed
; programs whose uninstaller takes all of it away again.
;
; Modes: interactive (no switch), passive (/passive: the progress is shown,
; nothing is asked, the window closes by itself) and silent (/S). A running
; qor is asked to quit first, as its tray's Quit would; after an interactive
; or passive install the new qor is started. The host's update runs this
; installer with /passive.
;
; Built by host/windows.cmake with makensis:
;   -DVERSION=1.2.3 -DBIN=<folder with the three files> -DICON=<app.ico> -DOUTFILE=<setup.exe>

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"

!ifndef VERSION | BIN | ICON | OUTFILE
  !error "makensis needs -DVERSION, -DBIN, -DICON and -DOUTFILE"
!endif

; The host's application identifier and the hidden window of its UI thread,
; which takes a close message as the user's Quit.
!define APP_ID "app.qor.desktop.host"
!define UI_WINDOW_CLASS "qor.ui-thread"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define SCHEME_KEY "Software\Classes\qor"
; The engine's runtime registers its version under this client id, for the
; machine or for the user.
!define ENGINE_CLIENT "Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define ENGINE_URL "https://developer.microsoft.com/microsoft-edge/webview2/"
; How long a running qor is given to quit, in steps of 200 ms.
!define QUIT_STEPS 150

Name "qor"
Caption "qor ${VERSION} setup"
UninstallCaption "qor uninstall"
BrandingText "qor ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\qor"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "qor"
VIAddVersionKey "FileDescription" "qor setup"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "qor desktop developers"

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var Passive

; Waits until a file of the program can be written, counting the steps in
; $1 against the time a running qor is given to quit.
!macro WAIT_UNTIL_FREE file
  ${DoWhile} ${FileExists} "${file}"
    ClearErrors
    FileOpen $2 "${file}" a
    ${IfNot} ${Errors}
      FileClose $2
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= ${QUIT_STEPS}
      Pop $2
      Pop $1
      Pop $0
      SetErrors
      Return
    ${EndIf}
    Sleep 200
  ${Loop}
!macroend

; Asks a running qor to quit and waits until its program file is free again;
; fails (the error flag set) when it does not go in time.
!macro STOP_RUNNING_QOR prefix
Function ${prefix}StopRunningQor
  Push $0
  Push $1
  Push $2
  FindWindow $0 "${UI_WINDOW_CLASS}"
  ${If} $0 <> 0
    DetailPrint "Asking the running qor to quit"
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1) i'
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r1) p .r2'
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    ${If} $2 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r2, i 30000) i'
      System::Call 'kernel32::CloseHandle(p r2)'
    ${EndIf}
  ${EndIf}
  ; The program files stay in use until the processes have ended.
  StrCpy $1 0
  !insertmacro WAIT_UNTIL_FREE "$INSTDIR\qor-desktop.exe"
  !insertmacro WAIT_UNTIL_FREE "$INSTDIR\vovi.exe"
  Pop $2
  Pop $1
  Pop $0
  ClearErrors
FunctionEnd
!macroend
!insertmacro STOP_RUNNING_QOR ""
!insertmacro STOP_RUNNING_QOR "un."

Function .onInit
  StrCpy $Passive 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/passive" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

; Whether the engine's runtime is there, for the machine or for this user.
Function EngineInstalled
  Push $0
  SetRegView 64
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "${ENGINE_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "${ENGINE_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
  Exch $0
FunctionEnd

Section "qor"
  SetShellVarContext current
  Call StopRunningQor
  ${If} ${Errors}
    DetailPrint "qor did not quit: quit it from its tray menu and run this installer again"
    ; Passive and silent runs end with an error rather than wait for a click.
    ${If} ${Silent}
    ${OrIf} $Passive == 1
      SetErrorLevel 2
      Quit
    ${EndIf}
    Abort "qor is still running"
  ${EndIf}

  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${BIN}\qor-desktop.exe"
  File "${BIN}\vovi.exe"
  File "${BIN}\WebView2Loader.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\qor.lnk" "$INSTDIR\qor-desktop.exe" "" "$INSTDIR\qor-desktop.exe" 0 \
    SW_SHOWNORMAL "" "qor: the assistant in the tray"

  ; qor:// links for this user, as the host itself registers them.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${APP_ID} protocol"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" "$INSTDIR\qor-desktop.exe,0"
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\qor-desktop.exe" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "qor"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "qor"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\qor-desktop.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  Call EngineInstalled
  Pop $0
  ${If} $0 == ""
    DetailPrint "qor needs the Microsoft Edge WebView2 Runtime to show its windows: install the Evergreen runtime from ${ENGINE_URL}"
    ${IfNot} ${Silent}
    ${AndIf} $Passive == 0
      MessageBox MB_OK|MB_ICONINFORMATION "qor needs the Microsoft Edge WebView2 Runtime to show its windows.$\r$\n$\r$\nInstall the Evergreen WebView2 Runtime from ${ENGINE_URL}$\r$\n$\r$\nqor runs in the notification area meanwhile."
    ${EndIf}
  ${EndIf}

  ${IfNot} ${Silent}
    DetailPrint "Starting qor"
    Exec '"$INSTDIR\qor-desktop.exe"'
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.StopRunningQor
  ${If} ${Errors}
    DetailPrint "qor did not quit: quit it from its tray menu and uninstall again"
    ; Passive and silent runs end with an error rather than wait for a click.
    ${If} ${Silent}
    ${OrIf} $Passive == 1
      SetErrorLevel 2
      Quit
    ${EndIf}
    Abort "qor is still running"
  ${EndIf}

  Delete "$SMPROGRAMS\qor.lnk"
  ; The links are taken away only while they still open this copy.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\qor-desktop.exe" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  Delete "$INSTDIR\qor-desktop.exe"
  Delete "$INSTDIR\vovi.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
