# tarvex_embed(<target> <file> <symbol>): compiles <file> into <target> as the bytes of
# `extern const std::string_view <symbol>` in namespace tarvex::embutido.
set(TARVEX_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_gerar.cmake)

function(tarvex_embed target file symbol)
  get_filename_component(entrada ${file} ABSOLUTE)
  set(saida ${CMAKE_CURRENT_BINARY_DIR}/embutido_${symbol}.cpp)
  add_custom_command(
    OUTPUT ${saida}
    COMMAND ${CMAKE_COMMAND} -DENTRADA=${entrada} -DSAIDA=${saida} -DSIMBOLO=${symbol}
            -P ${TARVEX_EMBED_SCRIPT}
    DEPENDS ${entrada} ${TARVEX_EMBED_SCRIPT}
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${saida})
endfunction()
