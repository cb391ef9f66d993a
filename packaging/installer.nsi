; The Quarrow installer: puts out_quarrow3.dll and quarrow-verify.exe into the
; Plugins folder of the player and registers an uninstaller with "Apps &
; features".
;
; packaging/CMakeLists.txt runs makensis with VERSION, DLL (the built x86
; library), VERIFY (the built quarrow-verify.exe), LICENSE (the licence text to
; show) and OUTFILE defined.
;
; The folder chosen (/D= in silent mode) is the player's own folder, the one
; with winamp.exe in it; the library goes into its Plugins folder, the
; uninstaller beside it. The player keeps our settings in its own INI file,
; which neither the installer nor the uninstaller touches.

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include StrFunc.nsh
${StrStr}

!define PLAYER_EXE "winamp.exe"
!define UNINSTALLER "quarrow-uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quarrow"
!define PUBLISHER "the Quarrow developers"

Name "Quarrow ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "Quarrow ${VERSION}"
; The player records its folder as this key's default value. Without it,
; .onInit falls back to the usual folder under Program Files; /D= wins over both.
InstallDirRegKey HKCU "Software\Winamp" ""

VIProductVersion "${VERSION}.0"
VIAddVersionKey ProductName "Quarrow"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey FileDescription "Quarrow ${VERSION} Setup"
VIAddVersionKey CompanyName "${PUBLISHER}"
VIAddVersionKey LegalCopyright "Copyright (c) 2026 ${PUBLISHER}. MIT licence."

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup installs the Quarrow output plug-in into the player's Plugins folder.$\r$\n$\r$\nChoose the folder the player is installed in: the one with ${PLAYER_EXE} in it."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Player folder"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "Quarrow is installed in $INSTDIR\Plugins.$\r$\n$\r$\nIn the player, open Preferences, then Plug-ins, Output, and choose $\"Quarrow Output$\". Its Configure button opens Quarrow's settings."
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ; NSIS reads /D= only unquoted, but Wine and PowerShell quote a whole
  ; argument that has a space in it: "/D=C:\Program Files\Winamp".
  ${GetParameters} $0
  ${StrStr} $1 $0 '"/D='
  ${If} $1 != ""
    StrCpy $1 $1 "" 4
    ${StrStr} $2 $1 '"'
    StrLen $3 $1
    StrLen $4 $2
    IntOp $3 $3 - $4
    StrCpy $INSTDIR $1 $3
  ${ElseIf} $INSTDIR == ""
    StrCpy $INSTDIR "$PROGRAMFILES\Winamp"
  ${EndIf}
FunctionEnd

; Sets $0 to the refusal text when $INSTDIR has no player in it, else to "".
!macro CHECK_PLAYER_FOLDER
  StrCpy $0 ""
  ${IfNot} ${FileExists} "$INSTDIR\${PLAYER_EXE}"
    StrCpy $0 "$INSTDIR is not the player's folder: it has no ${PLAYER_EXE}.$\r$\n$\r$\nChoose the folder the player is installed in."
  ${EndIf}
!macroend

Function DirectoryLeave
  !insertmacro CHECK_PLAYER_FOLDER
  ${If} $0 != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "$0"
    Abort
  ${EndIf}
FunctionEnd

Section "Quarrow"
  ; The directory page is not shown in silent mode: refuse here as well.
  !insertmacro CHECK_PLAYER_FOLDER
  ${If} $0 != ""
    DetailPrint "$0"
    MessageBox MB_OK|MB_ICONSTOP "$0" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}

  SetOutPath "$INSTDIR\Plugins"
  ; A library the player has loaded cannot be replaced until it exits.
  SetOverwrite try
  retry:
  ClearErrors
  File "${DLL}"
  ${If} ${Errors}
    DetailPrint "out_quarrow3.dll is in use"
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "out_quarrow3.dll is in use.$\r$\n$\r$\nClose the player, then click Retry." /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Abort
  ${EndIf}

  ; The tool that proves bit-perfect playback through a digital loopback
  ; loads the DLL beside it.
  SetOverwrite on
  File "${VERIFY}"

  WriteUninstaller "$INSTDIR\Plugins\${UNINSTALLER}"
  ${GetSize} "$INSTDIR\Plugins" "/M=out_quarrow3.dll /S=0K /G=0" $1 $2 $3
  ${GetSize} "$INSTDIR\Plugins" "/M=${UNINSTALLER} /S=0K /G=0" $4 $2 $3
  IntOp $1 $1 + $4
  ${GetSize} "$INSTDIR\Plugins" "/M=quarrow-verify.exe /S=0K /G=0" $4 $2 $3
  IntOp $1 $1 + $4
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Quarrow output plug-in"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $1
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\Plugins\${UNINSTALLER}$\""
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\Plugins\${UNINSTALLER}$\" /S"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; $INSTDIR is the Plugins folder the uninstaller lives in.
Section "Uninstall"
  retry:
  ClearErrors
  Delete "$INSTDIR\out_quarrow3.dll"
  ${If} ${Errors}
    DetailPrint "out_quarrow3.dll is in use"
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "out_quarrow3.dll is in use.$\r$\n$\r$\nClose the player, then click Retry." /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Abort
  ${EndIf}
  Delete "$INSTDIR\quarrow-verify.exe"
  Delete "$INSTDIR\quarrow-verify.ini"
  ; The trace logs are ours; the settings in the player's INI file are the user's.
  Delete "$INSTDIR\..\quarrow log.txt"
  Delete "$INSTDIR\quarrow log.txt"
  Delete "$INSTDIR\${UNINSTALLER}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; Only when it is empty, that is when the installer made it.
  RMDir "$INSTDIR"
SectionEnd
