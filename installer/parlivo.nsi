; Parlivo's Windows installer: per user, no administrator rights needed.
; Built by CMake (target `installer`) with:
;   makensis -DAPP_EXE=... -DAPP_ICON=... -DOUT_FILE=... [-DLOADER_DLL=...] [-DBOOTSTRAPPER=...]
; LOADER_DLL     WebView2Loader.dll to install beside the program (from the WebView2 package).
; BOOTSTRAPPER   the WebView2 runtime's bootstrapper to ship inside the installer; without it the
;                installer downloads the bootstrapper from Microsoft's link when it is needed.
; Exit status: 0 installed; 2 installed, but the WebView2 runtime could not be installed;
; 3 Windows older than 10 version 1607; 4 a running Parlivo did not quit; 1 cancelled.

; A 64-bit installer for the 64-bit program.
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef APP_EXE
!error "APP_EXE must be defined"
!endif
!ifndef APP_ICON
!error "APP_ICON must be defined"
!endif
!ifndef OUT_FILE
!error "OUT_FILE must be defined"
!endif

!define PRODUCT "Parlivo"
!define VERSION "1.0.0"
!define PUBLISHER "parlivo"
!define IDENTIFIER "com.parlivo.desktop"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; Where the Evergreen WebView2 runtime records its version ("pv"), per Microsoft's distribution
; guide: per machine (SOFTWARE\WOW6432Node on 64-bit Windows) and per user.
!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; Microsoft's documented link to the Evergreen bootstrapper.
!define BOOTSTRAPPER_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "Software\${IDENTIFIER}" "InstallDir"
BrandingText "${PRODUCT} ${VERSION}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "WinVer.nsh"
!include "WinMessages.nsh"

; The program needs Windows 10 version 1607 (build 14393) or later.
!define MIN_WINDOWS_BUILD 14393
; A running copy owns a message-only window of this class; closing it quits the program.
!define MESSAGE_WINDOW_CLASS "ParlivoMessages"
!define HWND_MESSAGE -3

!define MUI_ICON "${APP_ICON}"
!define MUI_UNICON "${APP_ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PRODUCT}.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "${PUBLISHER}"

Function .onInit
    SetShellVarContext current
    ${IfNot} ${AtLeastBuild} ${MIN_WINDOWS_BUILD}
        MessageBox MB_OK|MB_ICONSTOP "Parlivo 需要 Windows 10 版本 1607 或更高版本。" /SD IDOK
        SetErrorLevel 3
        Quit
    ${EndIf}
FunctionEnd

Function un.onInit
    SetShellVarContext current
FunctionEnd

; Asks a running Parlivo to quit and waits until it has, so its files can be replaced or removed.
!macro CLOSE_RUNNING_PARLIVO un
Function ${un}CloseRunningParlivo
    Push $0
    Push $1
retry:
    FindWindow $0 "${MESSAGE_WINDOW_CLASS}" "" ${HWND_MESSAGE}
    ${If} $0 == 0
        Goto done
    ${EndIf}
    DetailPrint "Closing the running ${PRODUCT}"
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    StrCpy $1 0
    ${Do}
        Sleep 200
        FindWindow $0 "${MESSAGE_WINDOW_CLASS}" "" ${HWND_MESSAGE}
        ${If} $0 == 0
            ; The window goes just before the process ends.
            Sleep 500
            Goto done
        ${EndIf}
        IntOp $1 $1 + 1
    ${LoopUntil} $1 >= 50
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Parlivo 仍在运行。请在托盘菜单中选择“退出Parlivo”，然后点击“重试”。" /SD IDCANCEL IDRETRY retry
    SetErrorLevel 4
    Quit
done:
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_PARLIVO ""
!insertmacro CLOSE_RUNNING_PARLIVO "un."

; $0 = 1 when a WebView2 runtime is installed.
Function WebView2Installed
    Push $1
    StrCpy $0 0
    ReadRegStr $1 HKLM "SOFTWARE\WOW6432Node\${RUNTIME_CLIENT}" "pv"
    ${If} $1 != ""
    ${AndIf} $1 != "0.0.0.0"
        StrCpy $0 1
    ${EndIf}
    ReadRegStr $1 HKCU "Software\${RUNTIME_CLIENT}" "pv"
    ${If} $1 != ""
    ${AndIf} $1 != "0.0.0.0"
        StrCpy $0 1
    ${EndIf}
    Pop $1
FunctionEnd

Function EnsureWebView2
    Call WebView2Installed
    ${If} $0 == 1
        DetailPrint "WebView2 Runtime found"
        Return
    ${EndIf}
    InitPluginsDir
    StrCpy $1 "$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe"
!ifdef BOOTSTRAPPER
    File "/oname=$1" "${BOOTSTRAPPER}"
!else
    DetailPrint "Downloading the WebView2 Runtime bootstrapper"
    System::Call 'urlmon::URLDownloadToFileW(p 0, w "${BOOTSTRAPPER_URL}", w r1, i 0, p 0) i .r2'
    ${If} $2 != 0
        DetailPrint "Download failed ($2)"
        MessageBox MB_OK|MB_ICONEXCLAMATION "无法下载 Microsoft Edge WebView2 运行时。Parlivo 需要它才能运行，请联网后重新运行安装程序。" /SD IDOK
        SetErrorLevel 2
        Return
    ${EndIf}
!endif
    DetailPrint "Installing the WebView2 Runtime"
    ClearErrors
    ExecWait '"$1" /silent /install' $2
    ${If} ${Errors}
        StrCpy $2 "not started"
    ${EndIf}
    DetailPrint "WebView2 Runtime bootstrapper finished ($2)"
    ; A zero status alone is not enough: the runtime must also have registered itself.
    ${If} $2 == 0
        Call WebView2Installed
        ${If} $0 == 1
            Return
        ${EndIf}
    ${EndIf}
    DetailPrint "The WebView2 Runtime could not be installed ($2)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "Microsoft Edge WebView2 运行时未能安装（$2）。Parlivo 需要它才能运行，请联网后重新运行安装程序。" /SD IDOK
    ; Parlivo itself is installed; the status tells a silent deployment that the runtime is not.
    SetErrorLevel 2
FunctionEnd

Section "${PRODUCT}"
    Call CloseRunningParlivo
    SetOutPath "$INSTDIR"
    File "/oname=${PRODUCT}.exe" "${APP_EXE}"
!ifdef LOADER_DLL
    File "/oname=WebView2Loader.dll" "${LOADER_DLL}"
!endif
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PRODUCT}.exe"

    WriteRegStr HKCU "Software\${IDENTIFIER}" "InstallDir" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PRODUCT}.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

    Call EnsureWebView2
SectionEnd

Section "Uninstall"
    Call un.CloseRunningParlivo
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$INSTDIR\${PRODUCT}.exe"
    Delete "$INSTDIR\WebView2Loader.dll"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey HKCU "Software\${IDENTIFIER}"
SectionEnd
