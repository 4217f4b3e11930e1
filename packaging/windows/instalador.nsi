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
!define CHAVE_UMA_VEZ "Software\Microsoft\Windows\CurrentVersion\RunOnce"

; The running program's hidden windows and the message that has it end through its normal
; shutdown, as the program names them (src/base/sair_windows.h): a running exe cannot be
; overwritten or deleted, so both the installer and the uninstaller close it first.
!define CLASSE_BANDEJA "TarvexBandeja"
!define CLASSE_ENERGIA "TarvexEnergia"
!define MENSAGEM_SAIR "Tarvex_sair"
; The shutdown takes about a second and a half (700 ms of it waiting for the monitor); a loaded
; computer, or a room still saying goodbye, takes several times that. After it, the program's
; file is renamed aside instead.
!define ESPERA_SAIDA_MS 20000
; One copy runs per user; the bound only keeps a window that never goes from looping.
!define MAX_COPIAS 4
; A copy in its first second holds its mark (the program's named mutex) before it has windows:
; looked for again every 250 ms, for 5 s at most.
!define MARCA "Tarvex_unico"
!define ESPERA_JANELA_MS 250
!define ESPERA_JANELA_VEZES 20
!define SYNCHRONIZE 0x00100000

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

; 1 when a running copy was closed: the new one takes its place once installed.
Var fechouTarvex

; Asks each running Tarvex of this session to end and waits for its process, within the bound.
!macro FECHA_TARVEX un
Function ${un}fechaTarvex
  StrCpy $fechouTarvex 0
  System::Call 'user32::RegisterWindowMessageW(w "${MENSAGEM_SAIR}") i .r1'
  StrCpy $2 0
  StrCpy $7 0
  proxima:
    IntCmp $2 ${MAX_COPIAS} fim 0 fim
    IntOp $2 $2 + 1
  procura:
    ; Early in its start only the power watcher's window exists.
    FindWindow $3 "${CLASSE_BANDEJA}"
    StrCmp $3 0 0 achou
    FindWindow $3 "${CLASSE_ENERGIA}"
    StrCmp $3 0 0 achou
    System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${MARCA}") p .r8'
    StrCmp $8 0 fim
    System::Call 'kernel32::CloseHandle(p r8)'
    IntCmp $7 ${ESPERA_JANELA_VEZES} fim 0 fim
    IntOp $7 $7 + 1
    Sleep ${ESPERA_JANELA_MS}
    Goto procura
  achou:
    System::Call 'user32::GetWindowThreadProcessId(p r3, *i .r4) i'
    System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i r4) p .r5'
    System::Call 'user32::PostMessageW(p r3, i r1, p 0, p 0) i'
    StrCpy $fechouTarvex 1
    StrCmp $5 0 fim
    System::Call 'kernel32::WaitForSingleObject(p r5, i ${ESPERA_SAIDA_MS}) i .r6'
    System::Call 'kernel32::CloseHandle(p r5)'
    ; WAIT_OBJECT_0: it ended, look for another; anything else: it holds on, stop asking.
    StrCmp $6 0 proxima
  fim:
FunctionEnd
!macroend
!insertmacro FECHA_TARVEX ""
!insertmacro FECHA_TARVEX "un."

; The last resort for a copy that did not end: Windows lets a running program's file be renamed,
; not replaced, so it goes aside and the next logon deletes it (then the command given).
!macro PROGRAMA_DE_LADO DEPOIS
  Delete "$INSTDIR\tarvex.exe.antigo"
  Delete "$INSTDIR\tarvex.exe"
  IfFileExists "$INSTDIR\tarvex.exe" 0 +3
    Rename "$INSTDIR\tarvex.exe" "$INSTDIR\tarvex.exe.antigo"
    WriteRegStr HKCU "${CHAVE_UMA_VEZ}" "TarvexLimpeza" \
      '"$SYSDIR\cmd.exe" /c del /f /q "$INSTDIR\tarvex.exe.antigo"${DEPOIS}'
!macroend

Section "Tarvex" SecPrograma
  SectionIn RO
  SetOutPath "$INSTDIR"
  Call fechaTarvex
  ; What an update left beside the program belongs to the old version.
  Delete "$INSTDIR\tarvex.exe.novo"
  !insertmacro PROGRAMA_DE_LADO ""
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

; The copy that was closed comes back as the new version, quiet as the start with Windows; the
; finish page's "Abrir o Tarvex agora" then only brings its window forward.
Section "-Reabrir"
  StrCmp $fechouTarvex 1 0 +3
    ; From the user's folder, as at logon: a working folder inside the program's would keep the
    ; uninstaller from removing it.
    SetOutPath "$PROFILE"
    Exec '"$INSTDIR\tarvex.exe" --login'
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPrograma} "O monitor da conexão."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecIniciar} "Abre o Tarvex quieto, perto do relógio, ao entrar no Windows."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
  ; The records (Documents\Tarvex) are the user's and stay.
  Call un.fechaTarvex
  !insertmacro PROGRAMA_DE_LADO ' & rmdir "$INSTDIR"'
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
