# talvion_embed(<target> <symbol> <file>): compiles <file> into <target> as
# `extern const std::string_view <symbol>` (in namespace talvion::embedded),
# declared in the generated header "embedded/<symbol>.h". The bytes live in a
# static array and are referred to in place.
function(talvion_embed target symbol file)
  set(out_dir ${PROJECT_BINARY_DIR}/generated/embedded)
  set(cpp ${out_dir}/${symbol}.cpp)
  set(hdr ${out_dir}/${symbol}.h)
  add_custom_command(OUTPUT ${cpp} ${hdr}
    COMMAND ${CMAKE_COMMAND} -DSYMBOL=${symbol} -DINPUT=${file} -DOUT_CPP=${cpp} -DOUT_H=${hdr}
      -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    COMMENT "Embedding ${file}" VERBATIM)
  target_sources(${target} PRIVATE ${cpp} ${hdr})
  target_include_directories(${target} PUBLIC ${PROJECT_BINARY_DIR}/generated)
endfunction()
