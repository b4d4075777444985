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
; Start at sign-in: the host's value under the user's Run key, and the mark
; Explorer keeps beside it when the user turns it off in Task Manager.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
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

; The taskbar identity the program gives itself (the same APP_ID), written
; into a shortcut so a window of the running program and the shortcut
; pinned from the Start menu are one taskbar button. Through the shell's
; link object and its property store; a system without them keeps the
; shortcut as it is.
!define PKEY_APP_USER_MODEL_ID "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}"
!macro SET_SHORTCUT_APP_ID link
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  ; CLSID_ShellLink, IID_IShellLinkW
  System::Call "ole32::CoCreateInstance(g '{00021401-0000-0000-C000-000000000046}', p 0, i 1, \
    g '{000214F9-0000-0000-C000-000000000046}', *p .r1) i .r0"
  ${If} $0 == 0
    ; IPersistFile: Load (5), Save (6)
    System::Call "$1->0(g '{0000010b-0000-0000-C000-000000000046}', *p .r2) i .r0"
    ${If} $0 == 0
      System::Call "$2->5(w '${link}', i 2) i .r0"
      ${If} $0 == 0
        ; IPropertyStore: SetValue (6), Commit (7)
        System::Call "$1->0(g '{886d8eeb-8cf2-4446-8d02-cdba1dbdcf99}', *p .r3) i .r0"
        ${If} $0 == 0
          System::Call "*(g '${PKEY_APP_USER_MODEL_ID}', i 5) p .r4"
          ; A PROPVARIANT holding a wide string (VT_LPWSTR, 31).
          System::Call "*(&i2 31, &i2 0, &i2 0, &i2 0, w '${APP_ID}') p .r5"
          System::Call "$3->6(p r4, p r5) i .r0"
          ${If} $0 == 0
            System::Call "$3->7() i .r0"
            ${If} $0 == 0
              System::Call "$2->6(w '${link}', i 1) i .r0"
            ${EndIf}
          ${EndIf}
          System::Free $4
          System::Free $5
          System::Call "$3->2()"
        ${EndIf}
      ${EndIf}
      System::Call "$2->2()"
    ${EndIf}
    System::Call "$1->2()"
  ${EndIf}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
!macroend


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
  !insertmacro SET_SHORTCUT_APP_ID "$SMPROGRAMS\qor.lnk"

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
  ; So is the start at sign-in; an install's update leaves it as it is.
  ReadRegStr $0 HKCU "${RUN_KEY}" "qor"
  ${If} $0 == '"$INSTDIR\qor-desktop.exe" --at-sign-in'
    DeleteRegValue HKCU "${RUN_KEY}" "qor"
    DeleteRegValue HKCU "${RUN_APPROVED_KEY}" "qor"
  ${EndIf}

  Delete "$INSTDIR\qor-desktop.exe"
  Delete "$INSTDIR\vovi.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  ; The engine's data for qor's own pages. The engine's processes end a
  ; moment after qor does and hold their files until then: a few tries.
  StrCpy $1 0
  ${Do}
    RMDir /r "$LOCALAPPDATA\${APP_ID}\WebView2"
    ${IfNot} ${FileExists} "$LOCALAPPDATA\${APP_ID}\WebView2\*.*"
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= 20
      DetailPrint "The engine's data for qor's pages is still in use: $LOCALAPPDATA\${APP_ID}\WebView2 is left"
      ${Break}
    ${EndIf}
    Sleep 500
  ${Loop}
  ; The host's log, kept where it had no standard error.
  RMDir /r "$LOCALAPPDATA\${APP_ID}\logs"
  RMDir "$LOCALAPPDATA\${APP_ID}"
SectionEnd
