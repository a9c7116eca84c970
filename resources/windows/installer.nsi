; Voxlark's per-user Windows installer (NSIS 3). scripts/package --windows defines:
;   VERSION      the program's version
;   STAGE        the folder with the deployed program (cmake --install + scripts/deploy-windows)
;   FILES_NSH    File commands for every file of STAGE (generated)
;   UNFILES_NSH  the matching Delete/RMDir commands (generated)
;   OUTFILE      the installer to write
; Installs into %LOCALAPPDATA%\Programs\Voxlark without administrator rights, adds a Start-menu
; entry and an entry in the user's installed apps. /S installs silently. The uninstaller removes
; exactly what was installed, the Start-menu entry and the autostart value when it points at
; this installation; the settings (%APPDATA%\Voxlark) stay unless the person asks (or
; /REMOVEDATA is given to a silent uninstall).
; A 64-bit installer for the 64-bit program (it also runs where no 32-bit layer is installed).
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define APP_NAME "Voxlark"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Voxlark"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Voxlark"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP_NAME} ${VERSION}"

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define MUI_ICON "${STAGE}\share\voxlark\src\ui\icons\app.ico"
!define MUI_UNICON "${STAGE}\share\voxlark\src\ui\icons\app.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\voxlark.exe"

!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Japanese"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${APP_NAME} installer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "The Voxlark authors"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "The Voxlark authors"

Section "Voxlark"
  SetShellVarContext current
  !include "${FILES_NSH}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Voxlark.lnk" "$INSTDIR\voxlark.exe" "" "$INSTDIR\voxlark.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The Voxlark authors"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\voxlark.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !include "${UNFILES_NSH}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Voxlark.lnk"

  ; The autostart value, when it starts this installation's program.
  ReadRegStr $0 HKCU "${RUN_KEY}" "Voxlark"
  StrCmp $0 '"$INSTDIR\voxlark.exe"' 0 +2
    DeleteRegValue HKCU "${RUN_KEY}" "Voxlark"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The settings and dictionary stay unless asked for.
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/REMOVEDATA" $2
  IfErrors 0 remove_data
  MessageBox MB_YESNO|MB_ICONQUESTION "Also remove your Voxlark settings and dictionary ($APPDATA\Voxlark)?" /SD IDNO IDYES remove_data
  Goto done
  remove_data:
    RMDir /r "$APPDATA\Voxlark"
  done:
SectionEnd
