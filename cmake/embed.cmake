# Turns every file in a folder into a C++ source holding its bytes, so that
# built-in tables ship inside the executable. A file data/embed/NAME.EXT is
# reachable as quillory::embedded::NAME_EXT() (dots and dashes become '_').
function(quillory_embed_data target folder)
  file(GLOB embed_files CONFIGURE_DEPENDS ${folder}/*)
  set(out_dir ${CMAKE_BINARY_DIR}/embedded)
  file(MAKE_DIRECTORY ${out_dir})
  set(header ${out_dir}/quillory_embedded.h)
  set(header_text "// Generated from data/embed; do not edit.\n#pragma once\n#include <string_view>\nnamespace quillory::embedded {\n")
  foreach(f ${embed_files})
    get_filename_component(name ${f} NAME)
    if(name MATCHES "^\\.")
      continue()
    endif()
    string(MAKE_C_IDENTIFIER ${name} ident)
    set(src ${out_dir}/${ident}.cpp)
    add_custom_command(
      OUTPUT ${src}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${f} -DOUTPUT=${src} -DIDENT=${ident}
              -P ${CMAKE_SOURCE_DIR}/cmake/embed_one.cmake
      DEPENDS ${f} ${CMAKE_SOURCE_DIR}/cmake/embed_one.cmake
      VERBATIM)
    target_sources(${target} PRIVATE ${src})
    string(APPEND header_text "std::string_view ${ident}();\n")
  endforeach()
  string(APPEND header_text "}  // namespace quillory::embedded\n")
  file(WRITE ${header}.tmp "${header_text}")
  file(COPY_FILE ${header}.tmp ${header} ONLY_IF_DIFFERENT)
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
