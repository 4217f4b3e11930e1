# The system libraries that are not among Windows' KnownDLLs. The loader resolves a program's
# static imports looking in the program's own folder first, so a copy run from Downloads would
# take any DLL of these names lying beside it. They are imported through delay-load libraries
# instead (made here by dlltool from the toolchain's own import libraries): each is loaded at its
# first call, by which time the program has limited the search to System32
# (src/core/carga_windows.cpp). A target that links one of these names gets the delay-load
# library, tests included.
set(TARVEX_DLLS_ADIADAS bcrypt crypt32 dnsapi iphlpapi mswsock secur32 winhttp winmm)

set(adiadas ${PROJECT_BINARY_DIR}/carga_adiada)
file(MAKE_DIRECTORY ${adiadas})
foreach(dll ${TARVEX_DLLS_ADIADAS})
  find_library(TARVEX_IMPORTACAO_${dll} NAMES ${dll} REQUIRED NO_CACHE)
  set(def ${adiadas}/${dll}.def)
  set(lib ${adiadas}/lib${dll}_adiada.a)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TARVEX_IMPORTACAO_${dll}})
  # Functions only: a function has its thunk beside its import slot, data has the slot alone and
  # cannot be delay-loaded (a use of it then fails to link instead of reading a thunk).
  execute_process(COMMAND ${CMAKE_NM} --defined-only ${TARVEX_IMPORTACAO_${dll}}
    OUTPUT_VARIABLE simbolos COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[^\n]+" linhas "${simbolos}")
  set(slots "")
  set(thunks "")
  foreach(linha ${linhas})
    if(linha MATCHES " I __imp_([A-Za-z0-9_@?$]+)$")
      list(APPEND slots ${CMAKE_MATCH_1})
    elseif(linha MATCHES " T ([A-Za-z0-9_@?$]+)$")
      list(APPEND thunks ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES slots)
  set(exportacoes "")
  foreach(nome ${slots})
    if(nome IN_LIST thunks)
      string(APPEND exportacoes "  ${nome}\n")
    endif()
  endforeach()
  if(exportacoes STREQUAL "")
    message(FATAL_ERROR "nenhuma função em ${TARVEX_IMPORTACAO_${dll}}")
  endif()
  file(WRITE ${def}.novo "LIBRARY ${dll}.dll\nEXPORTS\n${exportacoes}")
  file(COPY_FILE ${def}.novo ${def} ONLY_IF_DIFFERENT)
  if(NOT EXISTS ${lib} OR ${def} IS_NEWER_THAN ${lib})
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --dllname ${dll}.dll
      --output-delaylib ${lib} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  add_library(${dll} STATIC IMPORTED GLOBAL)
  set_target_properties(${dll} PROPERTIES IMPORTED_LOCATION ${lib})
endforeach()
