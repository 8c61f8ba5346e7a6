; The installer of the window for 64-bit Windows (makensis, 64-bit Unicode target). It
; installs the folder that `cmake --install` stages (the program, kt4500ctl.exe, Qt, the
; MinGW runtime), a Start-menu entry and an entry in Add/Remove Programs with the uninstaller,
; and makes the empty settings key from which the first scan starts at the reader's factory
; line settings; standard users may read and write that key. The uninstaller removes the
; installed files and entries and keeps the stored settings.
; Its first page shows the notices that the staged folder carries (NOTICE.txt: the program's
; licence statement and the licences of the libraries beside it), which are installed with it.
; scripts/windows-installer.sh runs it with these definitions:
;   PRODUCT_DEFINES  the build's VERSION, COMPANY and COPYRIGHT (installer-product.nsh)
;   STAGE    the staged folder                   ICON     the program's .ico file
;   FILES    the uninstaller's list of the files OUTFILE  the installer to write
Unicode true
; The name says what it is; the manifest asks for administrator rights, so Windows needs no
; guess from the name (the guess that the warning is about).
!pragma warning disable 9000
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"

!include "${PRODUCT_DEFINES}"
!define PRODUCT "TALVO KT4500 Reader Config"
!define EXE "kt4500-config.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kt4500-config"
!define SETTINGS_KEY "Software\TALVO\ReaderConfig"
; Builtin Users: read and write the key's values (KEY_READ | KEY_WRITE), and no more.
!define SETTINGS_DACL "D:(A;CI;0x2001f;;;BU)"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COPYRIGHT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_LICENSE "${STAGE}/NOTICE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

; The settings key, made if missing and left as it is if present (its values kept), then
; opened to the Users group.
Function MakeSettingsKey
    ; HKEY_LOCAL_MACHINE, KEY_WRITE | KEY_WOW64_64KEY
    System::Call 'advapi32::RegCreateKeyExW(p 0x80000002, w "${SETTINGS_KEY}", i 0, p 0, i 0, \
        i 0x20106, p 0, *p .r1, p 0) i .r0'
    ${If} $0 != 0
        DetailPrint "The settings key cannot be made (error $0)."
        SetErrorLevel 2
        Return
    ${EndIf}
    System::Call 'advapi32::RegCloseKey(p r1)'
    System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW( \
        w "${SETTINGS_DACL}", i 1, *p .r2, p 0) i .r0'
    ${If} $0 = 0
        DetailPrint "The settings key's rights cannot be prepared."
        SetErrorLevel 2
        Return
    ${EndIf}
    System::Call 'advapi32::GetSecurityDescriptorDacl(p r2, *i .r3, *p .r4, *i .r5) i .r0'
    ; SE_REGISTRY_KEY; DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION:
    ; the Users entry beside the entries that the key inherits from Software.
    System::Call 'advapi32::SetNamedSecurityInfoW(w "MACHINE\${SETTINGS_KEY}", i 4, \
        i 0x20000004, p 0, p 0, p r4, p 0) i .r0'
    System::Call 'kernel32::LocalFree(p r2)'
    ${If} $0 != 0
        DetailPrint "The Users group cannot be let write the settings key (error $0)."
        SetErrorLevel 2
    ${EndIf}
FunctionEnd

Section "Install"
    SetOutPath "$INSTDIR"
    File /r "${STAGE}/*"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

    Call MakeSettingsKey
SectionEnd

Section "Uninstall"
    !include "${FILES}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
