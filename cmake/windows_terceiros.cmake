# The libraries the Windows build shares with the Linux one, taken from Debian's packages: the
# header-only ones through folders that hold nothing but a link to them (the Linux system's
# /usr/include itself never goes on the path), GoogleTest built from its sources.
set(terceiros ${PROJECT_BINARY_DIR}/terceiros)

function(tarvex_cabecalhos alvo pasta)
  set(raiz ${terceiros}/${alvo})
  file(MAKE_DIRECTORY ${raiz})
  get_filename_component(nome ${pasta} NAME)
  if(NOT EXISTS ${raiz}/${nome})
    file(CREATE_LINK ${pasta} ${raiz}/${nome} SYMBOLIC)
  endif()
  string(REPLACE "::" "_" interno ${alvo})
  add_library(${interno} INTERFACE)
  target_include_directories(${interno} SYSTEM INTERFACE ${raiz})
  add_library(${alvo} ALIAS ${interno})
endfunction()

tarvex_cabecalhos(nlohmann_json::nlohmann_json /usr/include/nlohmann)
tarvex_cabecalhos(Boost::headers /usr/include/boost)
# Boost 1.74 under C++20 uses std::exchange without including <utility> first.
target_compile_options(Boost_headers INTERFACE -include utility)
target_link_libraries(Boost_headers INTERFACE ws2_32 mswsock)

if(TARVEX_TESTS)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # GoogleTest's own build names its targets GTest::gtest and GTest::gtest_main too.
endif()
