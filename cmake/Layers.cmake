# The layers of the program, as the build enforces them. The engine, the
# catalogue library, the archive code and the publisher's writers know no
# window: nothing they link, directly or through another library, may be Qt
# Widgets or Gui. The catalogue and archive code, and the catalogue tool, link
# no Qt and no libcurl at all. A link added against these rules stops the
# configuration here, before anything is built.

# All libraries that target links, directly or through others, into out.
function(dorevid_link_closure target out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    foreach(l ${links})
      # Generator expressions such as $<LINK_ONLY:x> name x.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
      if(NOT l MATCHES "^\\$<" AND NOT l IN_LIST seen)
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_ITEM seen ${target})
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Fails the configuration when target links anything matching one of the
# regular expressions that follow.
function(dorevid_forbid_links target)
  if(NOT TARGET ${target})
    return()
  endif()
  dorevid_link_closure(${target} closure)
  foreach(pattern ${ARGN})
    foreach(l ${closure})
      if(l MATCHES "${pattern}")
        message(FATAL_ERROR "${target} must not link ${l} (it reaches it through: ${closure}). "
                            "The engine, the catalogue and the archive code know no window.")
      endif()
    endforeach()
  endforeach()
endfunction()

set(DOREVID_WINDOW_LIBS "^Qt6::Widgets$" "^Qt6::Gui$" "^dorevid_window$" "^dorevid_ui$" "^dorevid_app$")
set(DOREVID_ANY_QT_OR_CURL "^Qt6::" "^CURL::" "^dorevid_window$" "^dorevid_http$" "^dorevid_ui$" "^dorevid_app$")

foreach(t dorevid_engine dorevid_publish dorevid_job dorevid_cli cli_tests)
  dorevid_forbid_links(${t} ${DOREVID_WINDOW_LIBS})
endforeach()
foreach(t dorevid_checksum dorevid_catalogue dorevid_items dorevid_archive dorevid-catalogue dorevid-pak)
  dorevid_forbid_links(${t} ${DOREVID_ANY_QT_OR_CURL})
endforeach()
dorevid_forbid_links(engine_tests ${DOREVID_WINDOW_LIBS})
dorevid_forbid_links(fuzz_catalogue "^Qt6::" "^dorevid_window$" "^dorevid_ui$" "^dorevid_app$")
dorevid_forbid_links(fuzz_catalogue_replay "^Qt6::" "^dorevid_window$" "^dorevid_ui$" "^dorevid_app$")
foreach(t fuzz_manifest fuzz_manifest_replay)
  dorevid_forbid_links(${t} ${DOREVID_ANY_QT_OR_CURL})
endforeach()
