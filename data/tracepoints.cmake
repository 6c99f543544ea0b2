# The tracepoint list is compiled into the program: a source generated from
# data/tracepoints.txt at build time, so the server reads no file for it at run time.
set(OLVEX_TRACEPOINTS_TXT ${CMAKE_SOURCE_DIR}/data/tracepoints.txt)
set(OLVEX_TRACEPOINTS_CPP ${CMAKE_BINARY_DIR}/generated/tracepoint_catalog_data.cpp)
add_custom_command(
  OUTPUT ${OLVEX_TRACEPOINTS_CPP}
  COMMAND ${CMAKE_COMMAND}
          -DINPUT=${OLVEX_TRACEPOINTS_TXT}
          -DOUTPUT=${OLVEX_TRACEPOINTS_CPP}
          -DNAMESPACE=olvex::lsp::tracepoint_catalog
          -DSYMBOL=TRACEPOINT_CATALOG
          -P ${CMAKE_SOURCE_DIR}/tools/embed_text.cmake
  DEPENDS ${OLVEX_TRACEPOINTS_TXT} ${CMAKE_SOURCE_DIR}/tools/embed_text.cmake
  COMMENT "Embedding data/tracepoints.txt"
  VERBATIM)
list(APPEND OLVEX_DATA_SOURCES ${OLVEX_TRACEPOINTS_CPP})
