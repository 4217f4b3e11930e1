# The Windows build's own tests and tools, beside the shared list in CMakeLists.txt; ctest runs
# them through Wine (the emulator set in cmake/mingw-w64.cmake).

target_link_libraries(apoio_testes PUBLIC crypt32 bcrypt)
target_link_libraries(testes_update PRIVATE crypt32 ws2_32)

# The v2 room derivation's timing with BCrypt (bench/derivacao_sala.cpp; run by hand).
add_executable(derivacao_sala ${PROJECT_SOURCE_DIR}/bench/derivacao_sala.cpp)
target_link_libraries(derivacao_sala PRIVATE room)

# The Windows probes on request, driven from the Linux build's lab (lab/sondas_windows_lab_test.cpp,
# TARVEX_SONDAS_CLI naming this program).
add_executable(sondas_cli monitor/sondas_cli_windows.cpp)
target_link_libraries(sondas_cli PRIVATE monitor)

# Its cases share the user's registry keys (the Run value, the older edition's settings).
tarvex_test(testes_sistema_windows core uuid TRAVA registro_do_usuario SOURCES
  core/sistema_windows_test.cpp)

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
