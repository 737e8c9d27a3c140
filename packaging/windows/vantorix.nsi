; The Windows installer of Vantorix, made by scripts/windows/package.sh:
;   makensis -DVERSION=4.0 -DSTAGE=<folder> -DSTAGE_LIST=<files.nsh> -DOUTFILE=<setup.exe>
;            [-DWINDOW] vantorix.nsi
; STAGE is the portable folder (the same files as the zip), STAGE_LIST a
; file of Delete and RMDir lines for its files and folders. WINDOW is
; defined when it holds the window program, vantorix.exe.
; A 64-bit installer for the 64-bit program: it runs where the program does,
; and needs no 32-bit layer (Wine without its 32-bit half included).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"

Name "Vantorix ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Vantorix"
InstallDirRegKey HKLM "Software\Vantorix" "InstallDir"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantorix"

!define MUI_ICON "${STAGE}\icons\favicon.ico"
!define MUI_UNICON "${STAGE}\icons\favicon.ico"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Function .onInit
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Vantorix"
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "Software\Vantorix" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Vantorix ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\icons\favicon.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

!ifdef WINDOW
  ; The Start menu entry, for every user.
  SetShellVarContext all
  CreateShortCut "$SMPROGRAMS\Vantorix.lnk" "$INSTDIR\vantorix.exe" "" "$INSTDIR\icons\favicon.ico"
  ; "Open with" for workbooks: the program is offered for .xlsx files
  ; without taking over their default program.
  WriteRegStr HKLM "Software\Classes\Applications\vantorix.exe" "FriendlyAppName" "Vantorix"
  WriteRegStr HKLM "Software\Classes\Applications\vantorix.exe\DefaultIcon" "" "$INSTDIR\icons\favicon.ico"
  WriteRegStr HKLM "Software\Classes\Applications\vantorix.exe\shell\open\command" "" '"$INSTDIR\vantorix.exe" "%1"'
  WriteRegStr HKLM "Software\Classes\Applications\vantorix.exe\SupportedTypes" ".xlsx" ""
  WriteRegStr HKLM "Software\Classes\.xlsx\OpenWithList\vantorix.exe" "" ""
!endif
SectionEnd

Section "Uninstall"
!ifdef WINDOW
  SetShellVarContext all
  Delete "$SMPROGRAMS\Vantorix.lnk"
  DeleteRegKey HKLM "Software\Classes\Applications\vantorix.exe"
  DeleteRegKey HKLM "Software\Classes\.xlsx\OpenWithList\vantorix.exe"
!endif
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\Vantorix"
  ; Only the files this installer put there (files.nsh, written with the
  ; portable folder), never the folder as a whole, which the user chose.
  ; A user's state lives in %APPDATA%\vantorix and stays.
  !include "${STAGE_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
