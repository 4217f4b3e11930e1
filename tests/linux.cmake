# The Linux build's own tests and tools, beside the shared list in CMakeLists.txt.

target_sources(apoio_testes PRIVATE apoio/casa.cpp apoio/conexao_crua.cpp apoio/relogio_fixo.cpp
  apoio/servidor_http.cpp)
# Some tests give the programs they start a clock of their choosing through libfaketime.
find_file(TARVEX_LIBFAKETIME libfaketime.so.1
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/faketime /usr/lib/faketime NO_DEFAULT_PATH REQUIRED)
target_compile_definitions(apoio_testes PRIVATE TARVEX_LIBFAKETIME="${TARVEX_LIBFAKETIME}")
# The tests' own HTTP servers and clients (the program no longer uses this library).
find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
find_package(OpenSSL 3 REQUIRED)
target_link_libraries(apoio_testes PUBLIC PkgConfig::HTTPLIB OpenSSL::Crypto)

# The lab of network namespaces, its tunnel and the Wine prefix its Windows programs run in, built
# once for the tests and benchmarks that use them.
add_library(lab_testes STATIC lab/lab.cpp lab/lab_ipv6.cpp lab/tunel.cpp wine/prefixo_wine.cpp)
target_link_libraries(lab_testes PUBLIC monitor apoio_testes GTest::gtest)
target_link_libraries(testes_monitor PRIVATE lab_testes)

# The relay that turns on its member, for the whole-program tests.
target_sources(relays_testes PRIVATE room/relay_hostil.cpp)

# The test binaries of the application get a home of their own before anything runs (a static
# initialiser: an object library, so that nothing drops it). On Windows their home is the run's
# own Wine prefix.
add_library(casa_propria OBJECT core/ambiente_teste.cpp)
target_link_libraries(testes_core PRIVATE casa_propria)
target_link_libraries(testes_web PRIVATE casa_propria)

# Writes a sample report into a folder, for looking at the page in a browser.
add_executable(relatorio_captura records/relatorio_captura.cpp records/exemplos_paginas.cpp)
target_link_libraries(relatorio_captura PRIVATE records apoio_testes)
# The same for a sample monthly statement.
add_executable(extrato_captura records/extrato_captura.cpp records/exemplos_paginas.cpp)
target_link_libraries(extrato_captura PRIVATE records apoio_testes)

# The room relay in-process on loopback: its protocol through our client and an outside one.
tarvex_test(testes_relay relay_lib ROTULO relay SOURCES
  relay/apoio_relay.cpp
  relay/bordas_test.cpp
  relay/config_test.cpp
  relay/conexao_e2e_test.cpp
  relay/escala_test.cpp
  relay/fios_test.cpp
  relay/fonte_test.cpp
  relay/abuso_test.cpp
  relay/mensagem_test.cpp
  relay/metricas_test.cpp
  relay/programa_test.cpp
  relay/protocolo_test.cpp
  relay/quadros_test.cpp
  relay/salas_test.cpp)
target_compile_definitions(testes_relay PRIVATE TARVEX_RELAY_BIN="$<TARGET_FILE:tarvex-relay>")
add_dependencies(testes_relay tarvex-relay)

# The real program, started in namespaces of its own and in the lab.
# Whole programs across namespaces: timing-dependent under a loaded machine, so the test command
# gives a failed case one more run.
tarvex_test(testes_programa web lab_testes relays_testes ROTULO programas SOURCES
  core/programa_test.cpp)
# The update's own test runs the build's variant that trusts its throwaway key, and signs with it.
set(TARVEX_CHAVE_TESTE "${PROJECT_BINARY_DIR}/src/core/chave-teste-privada.pem")
target_compile_definitions(testes_programa PRIVATE TARVEX_PROGRAMA="$<TARGET_FILE:tarvex>"
  TARVEX_PROGRAMA_TESTE="$<TARGET_FILE:tarvex-teste>" TARVEX_CHAVE_TESTE="${TARVEX_CHAVE_TESTE}"
  TARVEX_RELAY="$<TARGET_FILE:tarvex-relay>")
add_dependencies(testes_programa tarvex tarvex-teste tarvex-relay)

# The Windows build's program under Wine in the lab, beside the Linux one (the windows preset
# makes it; without it these tests skip, unless TARVEX_EXIGE_WINDOWS is set, as in CI).
set(TARVEX_CONSTRUCAO_WINDOWS "${PROJECT_SOURCE_DIR}/build/windows" CACHE PATH
    "The Windows build's folder, whose tarvex.exe and installer the tests run under Wine")
if(NOT TARVEX_SANITIZE)
  tarvex_test(testes_programa_wine web lab_testes relays_testes ROTULO programas SOURCES
    wine/programa_wine_test.cpp)
  target_compile_definitions(testes_programa_wine PRIVATE
    TARVEX_PROGRAMA_WINDOWS="${TARVEX_CONSTRUCAO_WINDOWS}/src/core/tarvex.exe"
    TARVEX_PROGRAMA_WINDOWS_TESTE="${TARVEX_CONSTRUCAO_WINDOWS}/src/core/tarvex-teste.exe"
    TARVEX_CHAVE_WINDOWS_TESTE="${TARVEX_CONSTRUCAO_WINDOWS}/src/core/chave-teste-privada.pem"
    TARVEX_INSTALADOR_WINDOWS="${TARVEX_CONSTRUCAO_WINDOWS}/distribuir/tarvex-${PROJECT_VERSION}-instalar.exe"
    TARVEX_PLANTA_WINDOWS="${TARVEX_CONSTRUCAO_WINDOWS}/tests/planta.dll"
    TARVEX_PLANTA_CONTROLE_WINDOWS="${TARVEX_CONSTRUCAO_WINDOWS}/tests/planta_controle.exe"
    TARVEX_PROGRAMA="$<TARGET_FILE:tarvex>"
    TARVEX_RELAY="$<TARGET_FILE:tarvex-relay>")
  add_dependencies(testes_programa_wine tarvex tarvex-relay)
endif()

# The report and the monthly statement as users see them, screenshotted into the artefacts
# folder (default build only).
if(NOT TARVEX_SANITIZE)
  foreach(pagina relatorio extrato)
    string(SUBSTRING ${pagina} 0 1 inicial)
    string(TOUPPER ${inicial} inicial)
    string(SUBSTRING ${pagina} 1 -1 resto)
    add_test(NAME ${inicial}${resto}Captura
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/records/captura_pagina.sh ${pagina}
              $<TARGET_FILE:${pagina}_captura> ${PROJECT_BINARY_DIR}/artefatos)
    set_tests_properties(${inicial}${resto}Captura PROPERTIES ENVIRONMENT "TZ=America/Sao_Paulo"
      TIMEOUT 180)
  endforeach()
endif()

# The two web pages in Debian's Chromium against a stand-in server, alone in a network namespace;
# screenshots go to artefatos/paginas (default build only).
if(NOT TARVEX_SANITIZE)
  add_test(NAME PaginasNoNavegador COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/web/paginas/executa.sh)
  set_tests_properties(PaginasNoNavegador PROPERTIES ENVIRONMENT "TZ=America/Sao_Paulo" TIMEOUT 300
    LABELS dias)
endif()

# The main page in Chromium against the real tarvex in the lab's home, with a prepared data
# folder and the real relay; screenshots go to artefatos/paginas-real (default build only).
if(NOT TARVEX_SANITIZE)
  add_executable(lab_pagina web/paginas/lab_pagina.cpp web/paginas/casa_navegador.cpp)
  target_link_libraries(lab_pagina PRIVATE web lab_testes)
  target_compile_definitions(lab_pagina PRIVATE TARVEX_PROGRAMA="$<TARGET_FILE:tarvex>"
    TARVEX_PROGRAMA_TESTE="$<TARGET_FILE:tarvex-teste>" TARVEX_CHAVE_TESTE="${TARVEX_CHAVE_TESTE}"
    TARVEX_RELAY="$<TARGET_FILE:tarvex-relay>")
  add_dependencies(lab_pagina tarvex tarvex-teste tarvex-relay)
  add_test(NAME PaginasNoProgramaReal
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/web/paginas/real.sh $<TARGET_FILE:lab_pagina>
            ${PROJECT_BINARY_DIR}/artefatos/paginas-real)
  set_tests_properties(PaginasNoProgramaReal PROPERTIES ENVIRONMENT "TZ=America/Sao_Paulo"
    TIMEOUT 300 LABELS programas)
  # The quality section against the real tarvex with 14 months of prepared data.
  add_executable(lab_qualidade web/paginas/lab_qualidade.cpp web/paginas/casa_navegador.cpp)
  target_link_libraries(lab_qualidade PRIVATE web lab_testes)
  target_compile_definitions(lab_qualidade PRIVATE TARVEX_PROGRAMA="$<TARGET_FILE:tarvex>")
  add_dependencies(lab_qualidade tarvex)
  add_test(NAME PaginaQualidadeReal
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/web/paginas/real.sh $<TARGET_FILE:lab_qualidade>
            ${PROJECT_BINARY_DIR}/artefatos/paginas-real qualidade_real.test.js)
  set_tests_properties(PaginaQualidadeReal PROPERTIES ENVIRONMENT "TZ=America/Sao_Paulo"
    TIMEOUT 300 LABELS programas)
endif()

# The desktop shell of the real tarvex under Xvfb, openbox and private buses with fake desktop
# services, in the lab's home with the real relay; screenshots go to artefatos (default build
# with the GTK shell only).
if(NOT TARVEX_SANITIZE AND TARVEX_SHELL_GTK)
  add_executable(lab_desktop desktop/lab_desktop.cpp)
  target_link_libraries(lab_desktop PRIVATE lab_testes)
  target_compile_definitions(lab_desktop PRIVATE TARVEX_PROGRAMA="$<TARGET_FILE:tarvex>"
    TARVEX_RELAY="$<TARGET_FILE:tarvex-relay>")
  add_dependencies(lab_desktop tarvex tarvex-relay)
  add_test(NAME DesktopNoLab
    COMMAND lab_desktop ${CMAKE_CURRENT_SOURCE_DIR}/desktop/desktop_test.py
            ${PROJECT_BINARY_DIR}/artefatos/desktop)
  set_tests_properties(DesktopNoLab PROPERTIES ENVIRONMENT "TZ=America/Sao_Paulo" TIMEOUT 600
    LABELS programas)
endif()

# The programs users run carry the usual hardening (optimised builds, where it is switched on).
if(NOT TARVEX_SANITIZE AND CMAKE_BUILD_TYPE MATCHES "Rel")
  add_test(NAME Endurecimento
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/pacote/endurecimento.sh $<TARGET_FILE:tarvex>
            $<TARGET_FILE:tarvex-ping> $<TARGET_FILE:tarvex-relay>)
endif()

# The Debian packages built from this tree, read back (default build only: the sanitizers'
# binaries are not what users install).
if(NOT TARVEX_SANITIZE)
  add_test(NAME Pacotes COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/pacote/pacotes.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(Pacotes PROPERTIES TIMEOUT 300)
endif()

# The Windows build's signing step with a throwaway certificate (the Windows build makes the exe;
# without it the test skips, unless TARVEX_EXIGE_WINDOWS is set, as in CI).
if(NOT TARVEX_SANITIZE)
  add_test(NAME AssinaturaWindows
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/pacote/assinatura.sh
            ${TARVEX_CONSTRUCAO_WINDOWS}/distribuir/tarvex.exe
            ${PROJECT_SOURCE_DIR}/packaging/windows/assina.sh
            ${PROJECT_SOURCE_DIR}/packaging/windows/instalador.sh
            ${PROJECT_SOURCE_DIR}/scripts/wine-sessao)
  set_tests_properties(AssinaturaWindows PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()

# The same packages installed by apt-get into a clean Debian 12 root (debootstrap, kept under the
# build folder) and run from there by an ordinary user in the lab (default build only).
# A cold run downloads about 200 MB from Debian's mirror (debootstrap, apt-get).
if(NOT TARVEX_SANITIZE)
  add_executable(instalacao_lab pacote/instalacao_lab.cpp)
  target_link_libraries(instalacao_lab PRIVATE lab_testes)
  add_test(NAME InstalacaoLimpa
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/pacote/instalacao_limpa.sh ${PROJECT_BINARY_DIR}
            $<TARGET_FILE:instalacao_lab>)
  set_tests_properties(InstalacaoLimpa PROPERTIES TIMEOUT 1200 SKIP_RETURN_CODE 77
    LABELS programas)
endif()
