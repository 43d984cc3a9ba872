# webshell_embed_assets(<target> FUNCTION <namespace::function> [DIRECTORY <dir>] [ENTRIES </url/path=file>...])
# A static library whose one function answers the files as a webshell::AssetTable. DIRECTORY embeds
# every file below it under its relative path; ENTRIES names files one by one (also generated ones).
function(webshell_embed_assets target)
  cmake_parse_arguments(E "" "FUNCTION;DIRECTORY" "ENTRIES" ${ARGN})
  set(entries ${E_ENTRIES})
  set(files)
  if(E_DIRECTORY)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS LIST_DIRECTORIES false "${E_DIRECTORY}/*")
    list(SORT found)
    foreach(file IN LISTS found)
      file(RELATIVE_PATH relative "${E_DIRECTORY}" "${file}")
      list(APPEND entries "/${relative}=${file}")
    endforeach()
  endif()
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^[^=]*=" "" file "${entry}")
    list(APPEND files "${file}")
  endforeach()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(OUTPUT "${output}"
    COMMAND webshell-embed "${output}" "${E_FUNCTION}" ${entries}
    DEPENDS webshell-embed ${files}
    COMMENT "Embedding the assets of ${target}"
    VERBATIM)
  add_library(${target} STATIC "${output}")
  target_link_libraries(${target} PUBLIC webshell_bridge)
endfunction()
