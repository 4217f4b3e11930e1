; The per-user installer of Tarvex for Windows: the program in the user's own programs folder
; (no administrator rights), a Start-menu entry, optionally the start with Windows, and an
; uninstaller that removes the program and never the records in Documents\Tarvex.
; makensis -DVERSAO=x.y.z -DPROGRAMA=path\to\tarvex.exe -DSAIDA=setup.exe instalador.nsi
; 64-bit like the program: a 32-bit installer would also need a 32-bit Wine to be tested.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"

; The uninstaller is signed as makensis writes it into the installer (the installer itself is
; signed afterwards, by instalador.sh); without a certificate assina.sh leaves it as it is.
!ifdef ASSINA
  !uninstfinalize '"${ASSINA}" "%1" desinstalar.exe' = 0
!endif

!define CHAVE_DESINSTALAR "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvex"
!define CHAVE_INICIAR "Software\Microsoft\Windows\CurrentVersion\Run"

Name "Tarvex"
OutFile "${SAIDA}"
InstallDir "$LOCALAPPDATA\Programs\Tarvex"
InstallDirRegKey HKCU "${CHAVE_DESINSTALAR}" "InstallLocation"
VIProductVersion "${VERSAO}.0"
VIAddVersionKey /LANG=1046 "ProductName" "Tarvex"
VIAddVersionKey /LANG=1046 "FileDescription" "Instalador do Tarvex"
VIAddVersionKey /LANG=1046 "FileVersion" "${VERSAO}"
VIAddVersionKey /LANG=1046 "ProductVersion" "${VERSAO}"
VIAddVersionKey /LANG=1046 "LegalCopyright" "Tarvex"

!define MUI_ICON "${ICONE}"
!define MUI_UNICON "${ICONE}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\tarvex.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir o Tarvex agora"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

Section "Tarvex" SecPrograma
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; What an update left beside the program belongs to the old version.
  Delete "$INSTDIR\tarvex.exe.antigo"
  Delete "$INSTDIR\tarvex.exe.novo"
  File "/oname=tarvex.exe" "${PROGRAMA}"
  WriteUninstaller "$INSTDIR\desinstalar.exe"
  CreateShortcut "$SMPROGRAMS\Tarvex.lnk" "$INSTDIR\tarvex.exe"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayName" "Tarvex"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayVersion" "${VERSAO}"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "Publisher" "Tarvex"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayIcon" "$INSTDIR\tarvex.exe"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "UninstallString" '"$INSTDIR\desinstalar.exe"'
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "QuietUninstallString" '"$INSTDIR\desinstalar.exe" /S'
  WriteRegDWORD HKCU "${CHAVE_DESINSTALAR}" "NoModify" 1
  WriteRegDWORD HKCU "${CHAVE_DESINSTALAR}" "NoRepair" 1
SectionEnd

; The same value the program's own setting writes, so either can turn it off again.
Section "Iniciar com o Windows" SecIniciar
  WriteRegStr HKCU "${CHAVE_INICIAR}" "Tarvex" '"$INSTDIR\tarvex.exe" --login'
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPrograma} "O monitor da conexão."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecIniciar} "Abre o Tarvex quieto, perto do relógio, ao entrar no Windows."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
  ; The records (Documents\Tarvex) are the user's and stay.
  Delete "$INSTDIR\tarvex.exe"
  Delete "$INSTDIR\tarvex.exe.antigo"
  Delete "$INSTDIR\tarvex.exe.novo"
  Delete "$INSTDIR\desinstalar.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Tarvex.lnk"
  ; Only our own entry: a value that names another path is another copy's.
  ReadRegStr $0 HKCU "${CHAVE_INICIAR}" "Tarvex"
  StrCmp $0 '"$INSTDIR\tarvex.exe" --login' 0 +2
    DeleteRegValue HKCU "${CHAVE_INICIAR}" "Tarvex"
  DeleteRegKey HKCU "${CHAVE_DESINSTALAR}"
SectionEnd
