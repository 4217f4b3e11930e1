# The Windows build's tests: the portable tests of the Linux build and the Windows platform
# files' own, built with the same toolchain and run by ctest through Wine (the emulator set in
# cmake/mingw-w64.cmake).
add_library(apoio_testes STATIC apoio/assinador_windows.cpp apoio/certificados.cpp
  apoio/certificados_windows.cpp
  apoio/pasta_temporaria.cpp apoio/pasta_temporaria_windows.cpp apoio/processo_windows.cpp)
target_include_directories(apoio_testes PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(apoio_testes PUBLIC base GTest::gtest crypt32 bcrypt)

# tarvex_test(<name> <libraries...> [TRAVA <lock>] SOURCES <files...>): one gtest binary, each
# case a ctest test; cases holding the same lock never run at the same time.
function(tarvex_test nome)
  cmake_parse_arguments(T "" "ROTULO;TRAVA" "SOURCES" ${ARGN})
  add_executable(${nome} ${T_SOURCES})
  target_link_libraries(${nome} PRIVATE ${T_UNPARSED_ARGUMENTS} apoio_testes GTest::gtest_main)
  set(trava "")
  if(T_TRAVA)
    set(trava RESOURCE_LOCK ${T_TRAVA})
  endif()
  # Listing the cases runs the program, under Wine: at test time, inside the run's own Wine.
  gtest_discover_tests(${nome} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 LABELS windows ${trava})
endfunction()

tarvex_test(testes_base base SOURCES
  base/acesso_test.cpp
  base/arquivos_test.cpp
  base/hex_test.cpp
  base/instante_test.cpp
  base/json_resposta_test.cpp
  base/acesso_windows_test.cpp
  base/move_windows_test.cpp
  base/sinal_test.cpp)

tarvex_test(testes_records records SOURCES
  records/dados_test.cpp
  records/detalhe_test.cpp
  records/extrato_test.cpp
  records/historico_test.cpp
  records/planilha_windows_test.cpp
  records/relatorio_test.cpp
  records/resumo_test.cpp
  records/textos_test.cpp)

# Room: sealing with the pinned vectors, the WebSocket client against the python peer (a Linux
# program started through Wine) and our own scripted servers, TLS through Schannel with a test
# authority in the user's root store, the room connection against the scripted relay.
tarvex_test(testes_room room SOURCES
  room/alheio_test.cpp
  room/cripto_test.cpp
  room/sala_test.cpp
  room/ws_test.cpp
  room/conexao_test.cpp
  room/relay_roteirizado.cpp
  room/soquete_windows.cpp)

# The v2 room derivation's timing with BCrypt (bench/derivacao_sala.cpp; run by hand).
add_executable(derivacao_sala ${PROJECT_SOURCE_DIR}/bench/derivacao_sala.cpp)
target_link_libraries(derivacao_sala PRIVATE room)

# The monitor: its portable tests and the Windows probes' own (the lab's are Linux's).
tarvex_test(testes_monitor monitor SOURCES
  monitor/causas_test.cpp
  monitor/leitor_wifi_test.cpp
  monitor/monitor_test.cpp
  monitor/papeis_test.cpp
  monitor/sono_test.cpp
  monitor/vigia_dns_test.cpp
  monitor/sondas_test.cpp
  monitor/trilha_test.cpp
  monitor/sondas_windows_test.cpp)

# The Windows probes on request, driven from the Linux build's lab (lab/sondas_windows_lab_test.cpp,
# TARVEX_SONDAS_CLI naming this program).
add_executable(sondas_cli monitor/sondas_cli_windows.cpp)
target_link_libraries(sondas_cli PRIVATE monitor)

# The updater, and the core's Windows platform files: the running copy's swap and "--esperar"
# use both.
tarvex_test(testes_update update crypt32 ws2_32 SOURCES
  update/atualizacao_test.cpp
  update/atualizacao_windows_test.cpp
  update/cliente_http_windows_test.cpp
  update/servidor_teste_windows.cpp)
# The servers are a Python script of the source tree, run as a Linux program under Wine.
target_compile_definitions(testes_update PRIVATE TARVEX_FONTES="${PROJECT_SOURCE_DIR}")
# Its cases share the user's registry keys (the Run value, the older edition's settings).
tarvex_test(testes_sistema_windows core uuid TRAVA registro_do_usuario SOURCES
  core/sistema_windows_test.cpp)

# The application with fakes in place of the monitor and the room, its settings, and the state
# and action endpoints of the loopback server. Their home is the run's own Wine prefix.
tarvex_test(testes_core core SOURCES
  core/app_test.cpp
  core/config_test.cpp
  core/maquina_test.cpp
  core/maquina_windows_test.cpp)
tarvex_test(testes_web web SOURCES
  web/acao_test.cpp
  web/estado_test.cpp
  web/qualidade_test.cpp
  web/servidor_test.cpp)

# The shell: its portable parts, the private page that carries the interface's key.
tarvex_test(testes_shell shell SOURCES
  shell/icone_bandeja_test.cpp
  shell/shell_test.cpp
  shell/abrir_windows_test.cpp)

# The real Win32 tray on a display of its own; screenshots go to artefatos/bandeja-windows.
add_executable(bandeja_windows desktop/bandeja_windows.cpp)
target_link_libraries(bandeja_windows PRIVATE shell recursos_windows apoio_testes GTest::gtest_main)
target_include_directories(bandeja_windows PRIVATE ${PROJECT_SOURCE_DIR}/src)
add_test(NAME BandejaWindows
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/bandeja_windows.sh $<TARGET_FILE:bandeja_windows>
          ${PROJECT_BINARY_DIR}/artefatos/bandeja-windows)
set_tests_properties(BandejaWindows PROPERTIES TIMEOUT 180 LABELS windows)

# The program imports directly only KnownDLLs; a program that imports iphlpapi directly is the
# control that the check sees one.
add_executable(planta_controle wine/planta_controle_windows.cpp)
target_link_libraries(planta_controle PRIVATE -liphlpapi)
add_test(NAME ImportacoesWindows
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/pacote/importacoes_windows.sh ${CMAKE_OBJDUMP}
          $<TARGET_FILE:tarvex> $<TARGET_FILE:planta_controle>)
set_tests_properties(ImportacoesWindows PROPERTIES LABELS windows)
# A DLL that marks its loading, planted beside tarvex.exe under the system libraries' names by the
# Linux build's test of the program under Wine (wine/programa_wine_test.cpp).
add_library(planta SHARED wine/planta_windows.cpp)
set_target_properties(planta PROPERTIES PREFIX "")
